/*
 * Holds the one static table of the main window's commands and the helpers that read it. Each row
 * gives an id, a menu text, a prompt that is split at its newline into status tip and tool tip, an
 * enable rule and up to two keys. It also holds capture-free lambdas that convert to the plain
 * function pointers run and checked. FrameCommandTable::Rows builds the array on its first call.
 * Commands, FindCommand and IsAccelerator all walk that same array, so the pointers FindCommand
 * returns stay valid for the program's life.
 */
#include "gui/frame/command_table.h"

#include <QApplication>
#include <QStatusBar>
#include <QToolBar>

#include "gui/app/qt_text.h"
#include "gui/flash/flash_commands.h"
#include "gui/flash/flash_file_list.h"
#include "gui/frame/flash_bar.h"
#include "gui/frame/help_commands.h"
#include "gui/frame/main_frame.h"
#include "gui/frame/script_command.h"
#include "gui/frame/settings_commands.h"
#include "gui/terminal/log_commands.h"
#include "gui/terminal/termi_edit.h"
#include "gui/terminal/transmit_command.h"
#include "gui/upload/upload_command.h"

namespace qel {

// The rows reach into the window's parts, so the table is the window's friend.
struct FrameCommandTable {
  // Returns the same static array on every call.
  static std::span<const CommandInfo> Rows();
};

namespace {

using R = EnableRule;
using Keys = std::array<QKeyCombination, 2>;

// Uses the bar's own hidden flag, not its visibility, so the toggle flips the bar even while the
// main window is not on screen; a null bar is ignored.
void ToggleBar(QWidget* bar) {
  if (bar) bar->setVisible(bar->isHidden());
}

// Ticked exactly when ToggleBar would hide the bar next; a null bar is never ticked.
bool Shown(const QWidget* bar) {
  return bar && !bar->isHidden();
}

// Precondition for the help rows: HelpCommands::Of must return a helper for this frame, since its
// result is dereferenced at once.
HelpCommands& Help(CMainFrame& frame) {
  return *HelpCommands::Of(frame);
}

}  // namespace

std::span<const CommandInfo> FrameCommandTable::Rows() {
  // A function-local static, built once and never moved. In rows written with Keys{} or with one
  // key, the unset places are default QKeyCombinations, whose key is Qt::Key_unknown, and KeysOf
  // and IsAccelerator skip them.
  static const CommandInfo kRows[] = {
      // File
      {cmd::kOpenLog, "&Open Log File...", "Open a communications log file\nOpen Log", R::NoLog,
       Keys{}, [](CMainFrame& f) { f.log_->OpenLog(); }, nullptr},
      {cmd::kCloseLog, "&Close Log File", "Close communications log file\nClose Log", R::LogOpen,
       Keys{}, [](CMainFrame& f) { f.log_->CloseLog(); }, nullptr},
      {cmd::kTransmit, "&Transmit Text File...", "Transmit a text file\nTransmit Text", R::PortOpen,
       Keys{}, [](CMainFrame& f) { f.transmit_->Run(); }, nullptr},
      {cmd::kRunScript, "Ru&n Script...", "Run a Lua script on the open port\nRun Script",
       R::PortOpen, Keys{}, [](CMainFrame& f) { f.script_->Run(); }, nullptr},
      {cmd::kFlashErase, "Flash &Erase", "Erase the flash on the QEL-Nx\nFlash Erase", R::PortOpen,
       Keys{}, [](CMainFrame& f) { f.flash_->FlashErase(); }, nullptr},
      {cmd::kFlashSelectFile, "Flash &Select File...",
       "Select the file for the download\nSelect file", R::Always, Keys{},
       [](CMainFrame& f) { f.flashBar_->FileList()->SelectFile(); }, nullptr},
      {cmd::kFlashLoad, "Flash &Load...", "Programm the flash memory on the QEL-Nx\nFlash Load",
       R::PortOpen, Keys{}, [](CMainFrame& f) { f.flash_->FlashLoad(); }, nullptr},
      {cmd::kFlashEraseLoad, "&Flash Erase && Load...",
       "Erase the flash and load the file into the flash memory\nErase && Load Flash", R::PortOpen,
       Keys{}, [](CMainFrame& f) { f.flash_->EraseAndLoad(); }, nullptr},
      {cmd::kUpload, "&Upload", "Upload window and save to BMP file\nUpload", R::PortOpen, Keys{},
       [](CMainFrame& f) {
         // "Reset after Upload" as the window holds it when the command runs.
         UploadCommand(
             f.service_, f.ui_, f.profile_, [&f] { return f.settings_.resetAfterUpload != 0; }, &f)
             .Run();
       },
       nullptr},
      {cmd::kSystemReset, "System &Reset",
       "Erase the Flash memory on QEL-Nx and reset\nSystem reset", R::PortOpen, Keys{},
       [](CMainFrame& f) { f.flash_->SystemReset(); }, nullptr},
      {cmd::kProduction, "&Production...", "Run an operation on many boards at once\nProduction",
       R::Always, Keys{}, [](CMainFrame& f) { f.ShowStation(); }, nullptr},
      {cmd::kExit, "E&xit", "Quit the application\nExit", R::Always, Keys{},
       [](CMainFrame& f) { f.close(); }, nullptr},
      // View
      {cmd::kViewToolbar, "&Toolbar", "Show or hide the toolbar\nToggle ToolBar", R::Always, Keys{},
       [](CMainFrame& f) { ToggleBar(f.mainBar_); },
       [](const CMainFrame& f) { return Shown(f.mainBar_); }},
      {cmd::kViewFlashBar, "&Flash Bar", "Show or hide the flash toolbar\nToggle Flash ToolBar",
       R::Always, Keys{}, [](CMainFrame& f) { ToggleBar(f.flashBar_); },
       [](const CMainFrame& f) { return Shown(f.flashBar_); }},
      {cmd::kViewStatusBar, "&Status Bar", "Show or hide the status bar\nToggle StatusBar",
       R::Always, Keys{}, [](CMainFrame& f) { ToggleBar(f.statusBar()); },
       [](const CMainFrame& f) { return Shown(f.statusBar()); }},
      {cmd::kTimestamps, "Time&stamps",
       "Start each received line with the time it began\nTimestamps", R::Always, Keys{},
       [](CMainFrame& f) { f.SetTimestamps(!f.Timestamps()); },
       [](const CMainFrame& f) { return f.Timestamps(); }},
      {cmd::kClearAll, "&Clear All", "Erase window", R::Always, Keys{},
       [](CMainFrame& f) { f.edit_->Clear(); }, nullptr},
      {cmd::kOptions, "&Options", "", R::Always, Keys{}, &SettingsCommands::Options, nullptr},
      // Port
      {cmd::kPortOpen, "Port &Open", "Open the serial port\nOpen Port", R::PortClosed,
       Keys{Qt::SHIFT | Qt::Key_PageUp}, [](CMainFrame& f) { f.OpenPort(); }, nullptr},
      {cmd::kPortClose, "Port &Close", "Close the serial port\nClose Port", R::PortOpen,
       Keys{Qt::SHIFT | Qt::Key_PageDown}, [](CMainFrame& f) { f.comm_.SetPortOpen(false); },
       nullptr},
      {cmd::kPortSettings, "&Settings...", "Set various serial port settings\nSettings",
       R::PortClosed, Keys{}, &SettingsCommands::CommSettings, nullptr},
      // Help
      {cmd::kHelpContents, "&Contents",
       "Displays the table of contents for the online documentation.\nHelp contents", R::Always,
       Keys{}, [](CMainFrame& f) { Help(f).OpenContents(); }, nullptr},
      {cmd::kAbout, "&About QELTermi...", "", R::Always, Keys{}, &SettingsCommands::About, nullptr},
      {cmd::kContextHelp, "", "Display help for clicked on buttons, menus and windows\nHelp",
       R::Always, Keys{Qt::SHIFT | Qt::Key_F1}, [](CMainFrame& f) { Help(f).EnterContextHelp(); },
       nullptr},
      {cmd::kHelp, "", "", R::Always, Keys{QKeyCombination(Qt::Key_F1)},
       [](CMainFrame& f) { Help(f).HelpFor(QApplication::focusWidget()); }, nullptr},
      // Demo board
      {cmd::kDemoPowerCycle, "&Power cycle", "Switch the board off and on again", R::PowerSwitch,
       Keys{},
       [](CMainFrame& f) {
         // The rule only governs whether the command is enabled; the switch is fetched again when
         // the command runs, and nothing happens when the port has none.
         if (PowerSwitch* power = f.comm_.GetPowerSwitch()) power->PowerCycle();
       },
       nullptr},
      // Keys only
      {cmd::kEditCopy, "", "", R::Always, Keys{Qt::CTRL | Qt::Key_C, Qt::CTRL | Qt::Key_Insert},
       nullptr, nullptr},
      {cmd::kEditPaste, "", "", R::Always, Keys{Qt::CTRL | Qt::Key_V, Qt::SHIFT | Qt::Key_Insert},
       nullptr, nullptr},
      {cmd::kEditCut, "", "", R::Always, Keys{Qt::CTRL | Qt::Key_X, Qt::SHIFT | Qt::Key_Delete},
       nullptr, nullptr},
      {cmd::kEditUndo, "", "", R::Always, Keys{Qt::CTRL | Qt::Key_Z, Qt::ALT | Qt::Key_Backspace},
       nullptr, nullptr},
      {cmd::kFileNew, "", "", R::Always, Keys{Qt::CTRL | Qt::Key_N}, nullptr, nullptr},
      {cmd::kFileOpen, "", "", R::Always, Keys{Qt::CTRL | Qt::Key_O}, nullptr, nullptr},
      {cmd::kFileSave, "", "", R::Always, Keys{Qt::CTRL | Qt::Key_S}, nullptr, nullptr},
      {cmd::kNextPane, "", "", R::Always, Keys{QKeyCombination(Qt::Key_F6)}, nullptr, nullptr},
      {cmd::kPrevPane, "", "", R::Always, Keys{Qt::SHIFT | Qt::Key_F6}, nullptr, nullptr},
  };
  // The span covers the whole array, one element per row.
  return kRows;
}

std::span<const CommandInfo> Commands() {
  return FrameCommandTable::Rows();
}

// Linear search in table order; with a duplicate id the first row wins.
const CommandInfo* FindCommand(int id) {
  for (const CommandInfo& c : Commands()) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

// Unset places are dropped, so Keys{} gives an empty list and a row with one key gives a single
// sequence.
QList<QKeySequence> KeysOf(const CommandInfo& info) {
  QList<QKeySequence> keys;
  for (QKeyCombination k : info.keys) {
    if (k.key() != Qt::Key_unknown) keys.append(QKeySequence(k));
  }
  return keys;
}

QString PromptOf(std::string_view prompt) {
  // For "Open the serial port\nOpen Port" the prompt is "Open the serial port"; with no newline,
  // npos makes substr keep the whole string.
  size_t nl = prompt.find('\n');
  return ToQString(prompt.substr(0, nl));
}

QString ToolTipOf(std::string_view prompt) {
  size_t nl = prompt.find('\n');
  // Without a newline the whole prompt is the tool tip; with one, only the text after it, so
  // "...\nErase && Load Flash" becomes "Erase & Load Flash" below.
  std::string_view tip = nl == std::string_view::npos ? prompt : prompt.substr(nl + 1);
  QString text = ToQString(tip);
  // "&&" stands for one ampersand, as in menu texts.
  text.replace(QStringLiteral("&&"), QStringLiteral("&"));
  return text;
}

bool IsAccelerator(const QKeySequence& keys) {
  // Only a sequence of exactly one key combination can match; an empty or multi-chord sequence is
  // never an accelerator.
  if (keys.count() != 1) return false;
  for (const CommandInfo& info : Commands()) {
    for (QKeyCombination k : info.keys) {
      // Key and modifiers are compared together, so Ctrl+C matches but plain C does not. Rows
      // without a run function count too, which keeps the copy, paste and other key-only
      // combinations from the terminal window.
      if (k.key() != Qt::Key_unknown && k == keys[0]) return true;
    }
  }
  return false;
}

// The same "id%1" form the windows use for their controls, so 32874 gives "id32874".
QString CommandObjectName(int id) {
  return QStringLiteral("id%1").arg(id);
}

}  // namespace qel
