#pragma once
// The commands of `qelterm-cli term`'s escape key, one each: help, hex view,
// local echo, the key-code catcher, timestamps, a log file, a flash load, a
// system reset, a break and a Lua script. Those that need the board say so
// and do nothing while the device is away; those with a file ask for it on
// the line prompt. A flash load or reset runs as the `load` and `reset`
// commands run them, a script as --script runs one; then the terminal goes
// on.

#include <string>

#include "cli/escape_keys.h"
#include "cli/term_run.h"
#include "core/flash/board_request.h"

namespace qel::cli {

class LinePrompt;
class RawTerminal;
class TermReconnect;

class TermCommands {
 public:
  TermCommands(TermRun& run, RawTerminal& raw, LinePrompt& prompt, TermReconnect& reconnect)
      : run_(run), raw_(raw), prompt_(prompt), reconnect_(reconnect) {}

  // Runs the command of the escape key; Quit when the terminal ends.
  TermNext Run(TermCommand command);

 private:
  void ToggleHex();
  void ToggleEcho();
  void ToggleKeyCodes();
  void ToggleTimestamps();
  void ToggleLog();  // closes the open log, or asks for a file to open
  void LoadFlash();
  void ResetBoard();
  void SendBreak();
  TermNext RunScript();
  void RunService(BoardOperation operation, const std::string& file);

  TermRun& run_;
  RawTerminal& raw_;
  LinePrompt& prompt_;
  TermReconnect& reconnect_;
};

// Runs a Lua script with the display held (the script shows the board's
// text); `keys`: the keyboard is watched for Ctrl+C and quit. Quit when a
// quit was asked meanwhile.
TermNext RunTermScript(TermRun& run, const std::string& path, bool keys);

}  // namespace qel::cli
