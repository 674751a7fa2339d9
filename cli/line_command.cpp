#include "cli/line_command.h"

#ifndef _WIN32
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>

#include "cli/cli_ui.h"
#include "cli/command_line.h"
#include "cli/interrupt_watch.h"
#include "cli/line_display.h"
#include "cli/recording.h"
#ifdef QEL_HAVE_LUA
#include "cli/line_script.h"
#include "cli/script_command.h"
#endif
#include "core/app/board_limits.h"
#include "core/app/file_kind.h"
#include "core/app/profile.h"
#include "core/app/profile_keys.h"
#include "core/app/service_ui.h"
#include "core/serial/qel_comm.h"

namespace qel::cli {
namespace {

using line::BoardState;
using line::Outcome;

// Device and file names may hold control bytes: they are shown escaped.
void Say(const std::string& text) {
  std::fprintf(stderr, "qelterm-cli: %s\n", LineDisplay::Printable(text).c_str());
  std::fflush(stderr);
}

bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
  (void)stream;
  return false;
#else
  return ::isatty(::fileno(stream)) != 0;
#endif
}

// The width of the terminal on stderr, 0 when unknown.
size_t Columns() {
#ifdef _WIN32
  return 0;
#else
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
#endif
}

}  // namespace

// What the command line shows of the run: for a list of boards a progress
// line each and the summary table; for a station a line for each board that
// starts and ends. The report is written after each board of a station and
// at the end.
class LineCommand::Printer : public line::StationObserver {
 public:
  Printer(LineCommand& command, bool station)
      : command_(command),
        station_(station),
        quiet_(command.cl_.quiet),
        terminal_(IsTerminal(stderr)),
        display_(stderr, terminal_, quiet_, Columns()) {}

  void Watching(const std::string& pattern, const std::vector<std::string>& present) override {
    if (quiet_) return;
    std::string names;
    for (const std::string& p : present) names += " " + LineDisplay::Printable(p);
    Say("watching " + LineDisplay::Printable(pattern) + " for new devices (Ctrl+C ends)");
    if (!names.empty()) {
      Say(command_.cl_.watchPresent ? "present at the start, run too:" + names
                                    : "present at the start, left alone:" + names);
    }
  }
  void FolderChanged(const std::string& folder, bool present) override {
    display_.Clear();
    // Said even with --quiet: a station that flashes nothing must say why.
    Say(present ? "the folder " + LineDisplay::Printable(folder) + " is back; watching it again"
                : "the folder " + LineDisplay::Printable(folder) +
                      " went away; waiting for it to come back");
  }
  void BoardStarted(int, const std::string& device) override {
    if (station_ && !quiet_) {
      display_.Clear();
      Say(LineDisplay::Printable(device) + ": " + command_.WhatRuns());
    }
  }
  void Progress(const std::vector<BoardState>& boards) override {
    // A station's boards come and go all day: their progress is drawn in
    // place on a terminal only; its lines are the start and the end.
    if (!station_ || terminal_) display_.Update(boards);
  }
  void BoardEnded(const BoardState& board) override {
    if (!station_) return;
    display_.Clear();
    finished_.push_back(board);
    std::fputs(LineDisplay::EndLine(board).c_str(), stdout);
    std::fflush(stdout);
    // After Ctrl+C the boards still waiting end all at once: the report is
    // written once, at the end, not again for each of them.
    if (!CliUi::Interrupted()) command_.WriteReport(finished_, false);
  }
  void Finished(const std::vector<BoardState>& boards, const line::StationTotals& totals) override {
    if (station_) {
      display_.Clear();
      // Also after Ctrl+C: what the station got done.
      std::fprintf(stdout, "totals: %d done, %d failed, %d cancelled\n", totals.done, totals.failed,
                   totals.cancelled);
      std::fflush(stdout);
      command_.WriteReport(finished_, true);
      return;
    }
    display_.Update(boards);
    std::fputs(LineDisplay::Summary(boards).c_str(), stdout);
    std::fflush(stdout);
    command_.WriteReport(boards, true);
  }

 private:
  LineCommand& command_;
  const bool station_;
  const bool quiet_;
  const bool terminal_;
  LineDisplay display_;
  std::vector<BoardState> finished_;  // a station's boards, in the order they ended
};

LineCommand::LineCommand(const CommandLine& commandLine, Profile& profile)
    : cl_(commandLine), profile_(profile) {
  operation_ = BoardOperationOf(cl_.command).value_or(BoardOperation::EraseLoad);
}

bool LineCommand::Handles(const CommandLine& cl) {
  return kManyBoardCommands.Has(cl.command) && (cl.devices.size() > 1 || cl.watch || cl.report);
}

std::string LineCommand::WhatRuns() const {
  if (cl_.command == Command::Run) {
    return "run " + LineDisplay::Printable(cl_.script.value_or(""));
  }
  return BoardOperationName(operation_);
}

bool LineCommand::FillRequest(line::StationRequest* request) const {
  const Command c = cl_.command;
  request->operation = operation_;
  request->devices = cl_.devices;
  if (request->devices.empty() && !cl_.watch) {
    const std::optional<std::string> device = ProfileDevice();
    if (!device) return false;
    request->devices.push_back(*device);
  }
  if (cl_.watch) request->watches = cl_.watches;
  request->count = cl_.watchCount.value_or(0);
  request->file = cl_.file.value_or("");
  if (c == Command::Erase && cl_.length) request->eraseLength = *cl_.length;
  request->secure = cl_.secure;
  request->resetString = cl_.resetString;
  request->portSettings = cl_.settings;
  request->flowControl = cl_.flow;
  request->maxRunning = cl_.maxBoards;
  request->timeLimitSeconds = cl_.timeoutSeconds;
  request->yes = cl_.yes;
  request->includePresent = cl_.watchPresent;
  // The report names the station as the records do (--station, else the
  // profile's [Results] Station=, else the host name).
  request->station = cl_.station.value_or("");
  if (request->station.empty()) {
    if (results::Recorder* recorder = ProgramRecorder()) request->station = recorder->Station();
  }
  if (c == Command::Run) {
#ifdef QEL_HAVE_LUA
    // Named before any board is touched.
    if (!ScriptCommand::CheckScriptFile(cl_.script.value_or(""))) return false;
    request->step = MakeScriptStep(cl_, profile_);
#else
    Say("'run' is not available: this build of qelterm-cli has no Lua scripting");
    return false;
#endif
  }
  return true;
}

std::optional<std::string> LineCommand::ProfileDevice() const {
  // One board named by its COM number (--port or the profile's), mapped
  // as a single board's run maps it.
  const int port = cl_.port.value_or(
      profile_.GetProfileIntA(keys::kTermi, keys::kComPort, keys::kComPortDefault));
  if (port < 1 || port > 255) {
    Say("the profile's COM port number " + std::to_string(port) +
        " is not valid; give --port or --device");
    return std::nullopt;
  }
  SilentUi silent;
  CQELCOMM comm(profile_, silent);
  comm.SetPortNumber(static_cast<short>(port));
  return comm.DevicePath();
}

bool LineCommand::CheckReportPath() const {
  if (!cl_.report) return true;
  if (const auto problem =
          OutputFileProblem(*cl_.report, "the report", file_, "the download file")) {
    Say(*problem);
    return false;
  }
  return true;
}

void LineCommand::WriteReport(const std::vector<BoardState>& boards, bool last) {
  if (!cl_.report) return;
  std::string error;
  if (!line::LineReport::Write(*cl_.report, header_, boards, &error)) {
    // Said once; the final write is tried all the same.
    if (!reportFailed_ || last) Say(error);
    reportFailed_ = true;
  } else if (last) {
    reportFailed_ = false;
  }
}

int LineCommand::Run() {
  if (cl_.report && !line::LineReport::Available()) {
    Say("--report is not available in this build (it was made without nlohmann-json)");
    return kExitUsage;
  }
  line::StationRequest request;
  if (!FillRequest(&request)) return kExitUsage;
  Printer printer(*this, cl_.watch.has_value());
  line::Station station(std::move(request), profile_, printer);
  station.SetRecorder(ProgramRecorder());
  // A file that cannot be sent and a report that cannot be written are bad
  // input: said before any board is touched.
  std::string error;
  if (!station.Prepare(&error)) {
    Say(error);
    return kExitUsage;
  }
  file_ = station.Settings().file;
  header_ = station.Header();
  if (!CheckReportPath()) return kExitUsage;

  InterruptWatch interrupt([&station] { station.CancelAll(); });
  line::StationTotals totals;
  if (!station.Run(&totals, &error)) {
    Say(error);
    return kExitUsage;
  }
  if (cl_.watch) {
    if (totals.failed > 0 || reportFailed_) return kExitFailed;
    // A board cut off by Ctrl+C was not done.
    return totals.cancelled > 0 ? kExitCancelled : kExitOk;
  }
  if (totals.cancelledAll) return kExitCancelled;
  if (totals.failed > 0 || totals.cancelled > 0) return kExitFailed;
  return reportFailed_ ? kExitFailed : kExitOk;
}

}  // namespace qel::cli
