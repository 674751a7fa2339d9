#pragma once
// erase, load, erase-load, reset and run (a script) on many boards: every --device at once
// (one progress line each, a summary table), or a station that runs the
// command on each device matching --watch as it appears (core/line/station.h
// runs both; this prints them). Both can write a JSON report. Ctrl+C
// cancels every running board.

#include <optional>
#include <string>
#include <vector>

#include "core/line/board_state.h"
#include "core/line/line_report.h"
#include "core/line/station.h"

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
  class Printer;
  // What to run, from the options and the profile's port; false after
  // saying why.
  bool FillRequest(line::StationRequest* request) const;
  std::optional<std::string> ProfileDevice() const;
  // What each board runs, as the station names it: "erase-load", "run FILE".
  std::string WhatRuns() const;
  // --report names a new or regular file in an existing folder, and not the
  // download file.
  bool CheckReportPath() const;
  void WriteReport(const std::vector<line::BoardState>& boards, bool last);

  const CommandLine& cl_;
  Profile& profile_;
  BoardOperation operation_ = BoardOperation::EraseLoad;
  std::string file_;  // the download file, once the station read it
  line::ReportHeader header_;
  bool reportFailed_ = false;
};

}  // namespace qel::cli
