#pragma once
// SIGTERM and SIGHUP end the interactive terminal in order (the terminal's
// settings are restored, the port closed). The handler raises a flag, makes
// a pipe readable for poll loops and then runs the handler that was there
// before, so a flash load in progress is cancelled as by Ctrl+C.

namespace qel::cli {

class QuitSignal {
 public:
  static void Install();
  // The signal that asked to quit, 0 when none did.
  static int Received();
  // Readable once a quit signal came (-1 when the pipe could not be made).
  static int Fd();
};

}  // namespace qel::cli
