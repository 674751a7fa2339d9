#pragma once
// SIGTERM, SIGHUP and SIGQUIT end the interactive terminal in order (the
// terminal's settings are restored, the port closed); the exit status is
// then 128 plus the signal's number. The handler raises a flag, makes a pipe
// readable for poll loops and then runs the handler that was there before
// for SIGTERM (the command line's Ctrl+C cancel), so a flash load in
// progress is cancelled as by Ctrl+C, whichever of them came.

namespace qel::cli {

class QuitSignal {
 public:
  static void Install();
  // The signal that asked to quit, 0 when none did.
  static int Received();
  // Readable once a quit signal came (-1 when the pipe could not be made).
  static int Fd();
  // "SIGTERM", "SIGHUP", "SIGQUIT" or "SIGINT" for those numbers.
  static const char* Name(int signal);
};

}  // namespace qel::cli
