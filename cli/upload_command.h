#pragma once
// qelterm-cli upload: puts the board into block mode, reads the windows of
// the range with the transfer the upload dialog uses, saves each as
// FILE<window>.bmp (the numbers in three digits) and prints the saved
// names (one that misses rows is marked incomplete). Ctrl+C stops it like
// the dialog's Cancel; so does a board that gives no useful answer for
// --timeout seconds, which counts as a failure. --out may name a folder:
// the pictures then go into it under the default name.

namespace qel {
class CQELCOMM;
class Profile;
}  // namespace qel

namespace qel::cli {

struct CommandLine;
class CliUi;

class UploadCommand {
 public:
  static constexpr int kDefaultTimeoutSeconds = 120;
  static constexpr const char* kDefaultFileName = "upload.bmp";

  UploadCommand(const CommandLine& commandLine, CQELCOMM& comm, Profile& profile, CliUi& ui);

  // Returns the exit status.
  int Run();
  // Runs the transfer on the port the caller holds open (a script); the
  // caller has taken what the board sent before.
  int RunOnOpenPort();

 private:
  const CommandLine& cl_;
  CQELCOMM& comm_;
  Profile& profile_;
  CliUi& ui_;
};

}  // namespace qel::cli
