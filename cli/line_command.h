#pragma once
// erase, load, erase-load and reset on many boards: every --device at once
// (one progress line each, a summary table), or a station that runs the
// command on each device matching --watch as it appears. Both can write a
// JSON report. Ctrl+C cancels every running board.

#include <optional>
#include <string>
#include <vector>

#include "core/line/board_state.h"
#include "core/line/line_report.h"

namespace qel {
class Profile;
}

namespace qel::cli {

struct CommandLine;

class LineCommand {
 public:
  LineCommand(const CommandLine& commandLine, Profile& profile);

  // True for the runs this class takes: one of its commands with more than
  // one device, --watch or --report.
  static bool Handles(const CommandLine& commandLine);
  // Runs; returns the exit status.
  int Run();

 private:
  // Fills devices_, settings_ and header_; false (after saying why) with
  // *status set.
  bool Prepare(int* status);
  // Its steps; those that return false have said why.
  // The --device list (or the board of --port or the profile), no board twice.
  bool ListDevices();
  std::optional<std::string> ProfileDevice() const;
  // What every board's run is given, and the report's header.
  void FillSettings();
  // The file to send (or to erase over), read once for every board; an
  // empty file to load sets *status to the bad-input status.
  bool ReadImage(int* status);
  // --report names a new or regular file in an existing folder, and not the
  // download file.
  bool CheckReportPath() const;
  int RunDevices();
  int RunStation();
  void WriteReport(const std::vector<line::BoardState>& boards, bool last);

  const CommandLine& cl_;
  Profile& profile_;
  std::vector<std::string> devices_;  // the boards of a run without --watch
  line::LineSettings settings_;
  line::ReportHeader header_;
  bool reportFailed_ = false;
};

}  // namespace qel::cli
