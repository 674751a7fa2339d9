#pragma once
// The flash and reset commands of qelterm-cli (erase, load, erase-load,
// reset): opens the port, runs the operation the GUI runs, closes the port
// and turns the outcome into the exit status. Ctrl+C and --timeout stop the
// operation like its Cancel button.

#include <optional>
#include <string>

#include "core/flash/board_request.h"

namespace qel {
class CQELCOMM;
class Profile;
}  // namespace qel

namespace qel::cli {

struct CommandLine;
class CliUi;

// How a board operation runs from the command line: its time limit
// (--timeout; none takes the operation's default) and whether the reset's
// steps are listed.
struct BoardRunOptions {
  std::optional<int> timeoutSeconds;
  bool quiet = false;
};

// Runs `request` on the port the caller holds open (the caller has stopped
// reading the line): Ctrl+C and the time limit stop it like its Cancel
// button, and the last lines on stderr say why it did not succeed. Returns
// the exit status; `outcome`, when given, receives what came of it, and
// `reason` the text that says why it did not succeed (as the last line on
// stderr says it; empty after a success).
int RunBoardOnOpenPort(CQELCOMM& comm, CliUi& ui, const BoardRequest& request,
                       const BoardRunOptions& options, BoardOutcome* outcome = nullptr,
                       std::string* reason = nullptr);

class ServiceCommand {
 public:
  ServiceCommand(const CommandLine& commandLine, CQELCOMM& comm, Profile& profile, CliUi& ui);

  // Runs the command (one of kServiceCommands); returns the exit status.
  int Run();
  // Runs the operation on the port the caller holds open (the terminal's
  // flash load and reset); the caller has stopped reading the line.
  int RunOnOpenPort();

 private:
  // Reads and drops what arrives until the line has been quiet for a moment.
  void DropTerminalText();
  // The download file the command sends or erases over ("" for none).
  std::string DownloadFileName() const;
  // The command as a board request, with the profile's values for what the
  // command line leaves open.
  BoardRequest Request() const;
  // A flash command's file can be read: false (after saying why) when it is
  // missing, unreadable or no regular file, before the board is touched.
  bool CheckDownloadFile();

  const CommandLine& cl_;
  CQELCOMM& comm_;
  Profile& profile_;
  CliUi& ui_;
};

}  // namespace qel::cli
