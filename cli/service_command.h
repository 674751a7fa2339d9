#pragma once
// The flash and reset commands of qelterm-cli (erase, load, erase-load,
// reset): opens the port, runs the operation the GUI runs, closes the port
// and turns the outcome into the exit status. Ctrl+C and --timeout stop the
// operation like its Cancel button.

#include <string>

namespace qel {
class CQELCOMM;
class Profile;
}  // namespace qel

namespace qel::cli {

struct CommandLine;
class CliUi;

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
  // A flash command's file can be read: false (after saying why) when it is
  // missing, unreadable or no regular file, before the board is touched.
  bool CheckDownloadFile();

  const CommandLine& cl_;
  CQELCOMM& comm_;
  Profile& profile_;
  CliUi& ui_;
};

}  // namespace qel::cli
