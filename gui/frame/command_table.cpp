#include "gui/frame/command_table.h"

#include <algorithm>
#include <array>
#include "gui/app/qt_text.h"

namespace qel {
namespace {

using R = EnableRule;

constexpr CommandInfo kCommands[] = {
    {cmd::kOpenLog, "&Open Log File...", "Open a communications log file\nOpen Log", R::NoLog,
     false},
    {cmd::kCloseLog, "&Close Log File", "Close communications log file\nClose Log", R::LogOpen,
     false},
    {cmd::kTransmit, "&Transmit Text File...", "Transmit a text file\nTransmit Text", R::PortOpen,
     false},
    {cmd::kFlashErase, "Flash &Erase", "Erase the flash on the QEL-Nx\nFlash Erase", R::PortOpen,
     false},
    {cmd::kFlashSelectFile, "Flash &Select File...",
     "Select the file for the download\nSelect file", R::Always, false},
    {cmd::kFlashLoad, "Flash &Load...", "Programm the flash memory on the QEL-Nx\nFlash Load",
     R::PortOpen, false},
    {cmd::kFlashEraseLoad, "&Flash Erase && Load...",
     "Erase the flash and load the file into the flash memory\nErase && Load Flash", R::PortOpen,
     false},
    {cmd::kUpload, "&Upload", "Upload window and save to BMP file\nUpload", R::PortOpen, false},
    {cmd::kSystemReset, "System &Reset", "Erase the Flash memory on QEL-Nx and reset\nSystem reset",
     R::PortOpen, false},
    {cmd::kExit, "E&xit", "Quit the application\nExit", R::Always, false},
    {cmd::kViewToolbar, "&Toolbar", "Show or hide the toolbar\nToggle ToolBar", R::Always, true},
    {cmd::kViewFlashBar, "&Flash Bar", "Show or hide the flash toolbar\nToggle Flash ToolBar",
     R::Always, true},
    {cmd::kViewStatusBar, "&Status Bar", "Show or hide the status bar\nToggle StatusBar", R::Always,
     true},
    {cmd::kClearAll, "&Clear All", "Erase window", R::Always, false},
    {cmd::kOptions, "&Options", "", R::Always, false},
    {cmd::kPortOpen, "Port &Open", "Open the serial port\nOpen Port", R::PortClosed, false},
    {cmd::kPortClose, "Port &Close", "Close the serial port\nClose Port", R::PortOpen, false},
    {cmd::kPortSettings, "&Settings...", "Set various serial port settings\nSettings",
     R::PortClosed, false},
    {cmd::kHelpContents, "&Contents",
     "Displays the table of contents for the online documentation.\nHelp contents", R::Always,
     false},
    {cmd::kAbout, "&About QELTermi...", "", R::Always, false},
    {cmd::kContextHelp, "", "Display help for clicked on buttons, menus and windows\nHelp",
     R::Always, false},
    {cmd::kHelp, "", "", R::Always, false},
    {cmd::kDemoPowerCycle, "&Power cycle", "Switch the board off and on again", R::PowerSwitch,
     false},
};

const std::array<Accelerator, 17>& AcceleratorTable() {
  static const std::array<Accelerator, 17> table = {{
      {QKeySequence(Qt::SHIFT | Qt::Key_PageUp), cmd::kPortOpen},
      {QKeySequence(Qt::SHIFT | Qt::Key_PageDown), cmd::kPortClose},
      {QKeySequence(Qt::Key_F1), cmd::kHelp},
      {QKeySequence(Qt::SHIFT | Qt::Key_F1), cmd::kContextHelp},
      {QKeySequence(Qt::CTRL | Qt::Key_C), cmd::kEditCopy},
      {QKeySequence(Qt::CTRL | Qt::Key_Insert), cmd::kEditCopy},
      {QKeySequence(Qt::CTRL | Qt::Key_V), cmd::kEditPaste},
      {QKeySequence(Qt::SHIFT | Qt::Key_Insert), cmd::kEditPaste},
      {QKeySequence(Qt::CTRL | Qt::Key_X), cmd::kEditCut},
      {QKeySequence(Qt::SHIFT | Qt::Key_Delete), cmd::kEditCut},
      {QKeySequence(Qt::CTRL | Qt::Key_Z), cmd::kEditUndo},
      {QKeySequence(Qt::ALT | Qt::Key_Backspace), cmd::kEditUndo},
      {QKeySequence(Qt::CTRL | Qt::Key_N), cmd::kFileNew},
      {QKeySequence(Qt::CTRL | Qt::Key_O), cmd::kFileOpen},
      {QKeySequence(Qt::CTRL | Qt::Key_S), cmd::kFileSave},
      {QKeySequence(Qt::Key_F6), cmd::kNextPane},
      {QKeySequence(Qt::SHIFT | Qt::Key_F6), cmd::kPrevPane},
  }};
  return table;
}

}  // namespace

std::span<const CommandInfo> Commands() {
  return kCommands;
}

const CommandInfo* FindCommand(int id) {
  for (const CommandInfo& c : kCommands) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

QString PromptOf(std::string_view prompt) {
  size_t nl = prompt.find('\n');
  return ToQString(prompt.substr(0, nl));
}

QString ToolTipOf(std::string_view prompt) {
  size_t nl = prompt.find('\n');
  std::string_view tip = nl == std::string_view::npos ? prompt : prompt.substr(nl + 1);
  QString text = ToQString(tip);
  // "&&" stands for one ampersand, as in menu texts.
  text.replace(QStringLiteral("&&"), QStringLiteral("&"));
  return text;
}

std::span<const Accelerator> Accelerators() {
  return AcceleratorTable();
}

bool IsAccelerator(const QKeySequence& keys) {
  for (const Accelerator& a : AcceleratorTable()) {
    if (a.keys == keys) return true;
  }
  return false;
}

QString CommandObjectName(int id) {
  return QStringLiteral("id%1").arg(id);
}

}  // namespace qel
