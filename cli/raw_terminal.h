#pragma once
// Raw keys on a terminal for the life of the object: no line editing, no
// echo by the terminal, no signal keys (Ctrl+C is a key like any other), no
// flow-control keys, Enter as CR. Output processing stays as it was, so our
// own lines still end where they should. The saved settings come back when
// the object goes, on every way out of the scope, and while Suspend() lasts
// (for questions and progress during a flash load).
//
// A stop (SIGTSTP, Ctrl+Z while the settings are the user's) gives the
// terminal its saved settings before the program stops; when it goes on
// (SIGCONT) in the foreground, raw mode comes back if it was on. One object
// at a time.

#include <termios.h>

namespace qel::cli {

class RawTerminal {
 public:
  explicit RawTerminal(int fd);
  ~RawTerminal();
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  // True when the terminal is in raw mode now.
  bool Active() const { return active_; }
  // Back to the saved settings until Resume().
  void Suspend();
  void Resume();
  // Gives the terminal of the object that lives now its saved settings;
  // safe in a signal handler (for an exit at once). Does nothing without one.
  static void RestoreNow();

 private:
  int fd_;
  termios saved_{};
  termios raw_{};
  bool saved_ok_ = false;
  bool active_ = false;
  bool handlers_ = false;  // the stop and continue handlers are installed
};

}  // namespace qel::cli
