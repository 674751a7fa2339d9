#pragma once
// `qelterm-cli term`: what is typed goes to the port as typed keys, what the
// board sends comes out on stdout through the display path.
//
// On a terminal (stdin is a tty) the session is interactive: the terminal
// is in raw mode, so every key goes to the board at once (Ctrl+C too, as
// 0x03), with the local echo of the terminal window when it is on. The
// escape key (Ctrl+T unless --escape says otherwise) followed by one key
// runs a command of the terminal: quit, help, hex view, local echo, the
// key-code catcher, a log file, a flash load or a system reset (run as the
// `load` and `reset` commands run them, then the terminal goes on), a break,
// timestamps and a Lua script (run as --script runs one). A status line at
// the start names the device, its settings and the escape key; a line at the
// end says why the session ended. The terminal's settings come back on every
// way out: quit, error, SIGTERM, SIGHUP or SIGQUIT, end of input, and loss of
// the board's line; and while the program is stopped (SIGTSTP). A question
// inside is answered by the one key it names.
//
// From a pipe the session is a plain filter for scripts: stdin is sent as
// typed keys, and the session ends at the end of input once the board has
// been quiet for 300 ms (at most 10 s after the end of input), on SIGINT,
// SIGTERM, SIGHUP or SIGQUIT, or when the port or stdout fails.
//
// Ended by a signal, the session's status is 128 plus its number, as a shell
// shows for a program the signal ended.
//
// While the terminal shows the board's text one thread runs it: it waits on
// the keyboard, its wake-ups and the port together and shows what the board
// sends itself (see DirectReceiver). A question, a flash load or reset and a
// script hand the port back to the channel's reader thread while they run;
// a device with nothing to wait on (the demo board) has the reader and the
// display loop's thread all the time.
//
// Line settings the device does not take (a serial server that refuses one)
// end the session with status 1, unless --yes asks to go on at the device's
// own settings; said either way.
//
// When the device goes away (the read ends with its fatal error) the
// session ends with status 1, or with --reconnect closes the port, says the
// device is lost, waits for it to come back and goes on. With --reconnect on
// a terminal, a device that is not there at the start is waited for too.
// A serial server that closes the connection itself (as ser2net does for
// the older client when another one takes the port) is not taken back at
// once: the tries pause 2 s, then twice as long each time the server closes
// the line again soon after, up to 32 s. While it is away, keys are not sent and the commands that
// need the board (flash load, reset, break, script) say so and do nothing.
//
// The parts: TermRun is the running session (the open port, the view, the
// display loop, the log) that the others hold by reference; TermCommands
// runs the escape key's commands, LinePrompt asks for a file, TermReconnect
// watches the line and brings the device back. This file opens the port,
// makes the running session and runs the piped filter or the interactive
// terminal's loop.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "cli/command_line.h"

namespace qel {
class CQELCOMM;
class Profile;
}  // namespace qel

namespace qel::cli {

class CliUi;

class TermSession {
 public:
  static constexpr std::chrono::milliseconds kQuiet{300};
  static constexpr std::chrono::milliseconds kDrainLimit{10000};

  TermSession(CQELCOMM& comm, Profile& profile, CliUi& ui, const CommandLine& commandLine, int inFd,
              int outFd, int errFd);
  ~TermSession();
  TermSession(const TermSession&) = delete;
  TermSession& operator=(const TermSession&) = delete;

  // Runs the session; returns the exit status (0 ended normally, 1 failed,
  // 128 + n ended by signal n).
  int Run();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qel::cli
