#pragma once
// The main window's commands, in one table: for each command its id, menu
// text, prompt, enable rule, keys, what it does and, for the bar toggles,
// when it is ticked. A new command is one row here (plus its place in a menu
// or on a bar); nothing else registers commands.

#include <QKeyCombination>
#include <QKeySequence>
#include <QList>
#include <QString>
#include <array>
#include <span>
#include <string_view>

namespace qel {

namespace cmd {
inline constexpr int kOpenLog = 32771;
inline constexpr int kCloseLog = 32772;
inline constexpr int kTransmit = 32773;
inline constexpr int kFlashErase = 32789;
inline constexpr int kFlashSelectFile = 32881;
inline constexpr int kFlashFileList = 32882;
inline constexpr int kFlashLoad = 32791;
inline constexpr int kFlashEraseLoad = 32792;
inline constexpr int kUpload = 32887;
inline constexpr int kSystemReset = 32877;
inline constexpr int kExit = 57665;
inline constexpr int kViewToolbar = 59392;
inline constexpr int kViewFlashBar = 32883;
inline constexpr int kViewStatusBar = 59393;
inline constexpr int kClearAll = 32886;
inline constexpr int kOptions = 32884;
inline constexpr int kPortOpen = 32874;
inline constexpr int kPortClose = 32875;
inline constexpr int kPortSettings = 32876;
inline constexpr int kHelpContents = 57667;
inline constexpr int kAbout = 57664;
inline constexpr int kContextHelp = 57669;
inline constexpr int kHelp = 57670;
// Ids that only hold keys: nothing runs, but the keys never reach the
// terminal window.
inline constexpr int kEditCopy = 57634;
inline constexpr int kEditPaste = 57637;
inline constexpr int kEditCut = 57635;
inline constexpr int kEditUndo = 57643;
inline constexpr int kFileNew = 57600;
inline constexpr int kFileOpen = 57601;
inline constexpr int kFileSave = 57603;
inline constexpr int kNextPane = 57680;
inline constexpr int kPrevPane = 57681;
// The power switch of a board whose supply the program switches (the
// simulated board); its menu shows while such a port is open.
inline constexpr int kDemoPowerCycle = 33001;
// A Lua script on the open port, and timestamps on received lines.
inline constexpr int kRunScript = 33010;
inline constexpr int kTimestamps = 33011;
// The station window: one operation on many boards at once.
inline constexpr int kProduction = 33020;
}  // namespace cmd

// When a command is enabled.
enum class EnableRule {
  Always,
  PortOpen,     // only while the serial port is open
  PortClosed,   // only while it is closed
  NoLog,        // while no log file is open
  LogOpen,      // while a log file is open
  PowerSwitch,  // while the open port can switch the board's supply
};

class CMainFrame;

struct CommandInfo {
  int id;
  std::string_view menuText;  // empty: not in a menu
  std::string_view prompt;    // "status-bar prompt\ntool tip", or empty
  EnableRule rule;
  // The command's keys (accelerators); unused places hold Qt::Key_unknown.
  std::array<QKeyCombination, 2> keys;
  // What the command does. Null for an id that only holds keys: it never
  // runs and stays enabled, so that its keys are always taken.
  void (*run)(CMainFrame&);
  // For a command ticked while its bar is shown: whether it is. Else null.
  bool (*checked)(const CMainFrame&);
};

// Every command of the frame, in menu order within each menu, then the ids
// that only hold keys.
std::span<const CommandInfo> Commands();
// The entry of one id, or null.
const CommandInfo* FindCommand(int id);
// The keys of a command that are set, in table order.
QList<QKeySequence> KeysOf(const CommandInfo& info);

// The status-bar prompt (text before the newline) and the tool tip (after
// it; the prompt itself when there is no newline) of a prompt string.
QString PromptOf(std::string_view prompt);
QString ToolTipOf(std::string_view prompt);

// True when the key combination is one of the commands' keys (the terminal
// window must never see it).
bool IsAccelerator(const QKeySequence& keys);

// Object name of a command's action: "id" followed by the decimal id.
QString CommandObjectName(int id);

}  // namespace qel
