#include "cli/upload_command.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "cli/cancel_watch.h"
#include "cli/cli_ui.h"
#include "cli/command_line.h"
#include "cli/port_open.h"
#include "cli/recording.h"
#include "core/app/profile.h"
#include "core/image/dib_buffer.h"
#include "core/serial/open_error.h"
#include "core/serial/qel_comm.h"
#include "core/serial/wake_signal.h"
#include "core/service/service_frame.h"
#include "core/upload/upload_options.h"
#include "core/upload/upload_range.h"
#include "core/upload/upload_run.h"
#include "core/upload/upload_transfer.h"

namespace qel::cli {
namespace {

// The transfer's user interface on the terminal: messages on stderr, a
// progress bar per window, the saved names on stdout. Every answer of the
// board starts the time limit afresh, so the limit bounds a silent wait.
class TerminalUploadUi : public UploadUi {
 public:
  TerminalUploadUi(CliUi& ui, bool quiet) : ui_(ui), quiet_(quiet) {}

  void SetWatch(CancelWatch* watch) { watch_ = watch; }
  // The window whose information came last; -1 while one is being asked for.
  int Window() const { return window_.load(); }

  void Message(std::string_view text) override { ui_.Tell(text, Icon::Exclamation); }
  void ShowWindowInfo(const WindowInfo& w) override {
    window_.store(w.window);
    if (quiet_) return;
    char line[96];
    std::snprintf(line, sizeof line, "Window %d: %d X %d, format %d", w.window, w.width, w.height,
                  w.format);
    ui_.Tell(line, Icon::None);
  }
  void SetTransferUi(bool transferring) override {
    if (!transferring) return;
    window_.store(-1);
    Answered();
  }
  void ProgressRange(int lower, int upper) override { ui_.ProgressRange(lower, upper); }
  void ProgressPosition(int position) override { ui_.ProgressPosition(position); }
  void ProgressStep() override { ui_.ProgressStep(); }
  void BoardAnswered() override { Answered(); }
  void Saved(const std::string& path) override {
    ui_.ProgressEnd();
    ui_.Tell(path, Icon::Information);
  }
  void SavedIncomplete(const std::string& path, int missingRows) override {
    ui_.ProgressEnd();
    ui_.Tell(path + " (incomplete: " + std::to_string(missingRows) +
                 (missingRows == 1 ? " row" : " rows") + " missing)",
             Icon::Information);
  }
  void TransferEnded() override {
    ui_.ProgressEnd();
    ended_.Post();
  }
  bool WaitForEnd(const std::function<bool()>& ended, int maxMs) override {
    const auto deadline = maxMs < 0 ? WakeSignal::Clock::time_point::max()
                                    : WakeSignal::Clock::now() + std::chrono::milliseconds(maxMs);
    while (!ended()) {
      if (!ended_.WaitUntil(deadline) && !ended()) return false;
    }
    return true;
  }

 private:
  void Answered() {
    if (watch_ != nullptr) watch_->Arm(true);
  }

  CliUi& ui_;
  bool quiet_;
  WakeSignal ended_;
  CancelWatch* watch_ = nullptr;
  std::atomic<int> window_{-1};
};

// A name that ends in a separator or names a folder: the pictures go into
// that folder under the default name.
std::string InFolder(const std::string& name) {
  const bool separator = name.back() == '/'
#ifdef _WIN32
                         || name.back() == '\\' || name.back() == ':'
#endif
      ;
  std::error_code ec;
  if (!separator && !std::filesystem::is_directory(name, ec)) return name;
  return (std::filesystem::path(name) / UploadCommand::kDefaultFileName).string();
}

// The windows and the file name of the upload: from the command line and,
// where it is silent, the profile. False (with the reason on stderr) when
// the range is empty.
bool ReadRequest(const CommandLine& cl, const UploadOptions& options,
                 UploadRange::Request& request) {
  request.first = cl.from.value_or(options.startWindow);
  request.last = cl.to.value_or(options.endWindow);
  // As the dialog's range fields do when one of them is left: the other
  // follows so that the range is not empty.
  if (cl.from && !cl.to && request.last < request.first) request.last = request.first;
  if (cl.to && !cl.from && request.first > request.last) request.first = request.last;
  if (request.first > request.last) {
    std::fprintf(stderr,
                 "qelterm-cli: the profile's range is empty (StartWindow=%d is above "
                 "EndWindow=%d): give --from and --to\n",
                 request.first, request.last);
    return false;
  }
  request.save = true;
  request.fileName = cl.out.value_or(options.fileName);
  if (request.fileName.empty()) request.fileName = UploadCommand::kDefaultFileName;
  request.fileName = InFolder(request.fileName);
  request.cmdOutput = cl.cmdOutput || options.cmdOutput;
  request.viewCursor = cl.cursor || options.viewCursor;
  return true;
}

void IgnoreFileSizeSignal() {
#ifdef SIGXFSZ
  // A file size limit makes the picture's write fail with its reason
  // instead of ending the program with the temporary file left behind.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
}

void SetUpTransfer(UploadTransfer& transfer, const CommandLine& cl, const UploadOptions& options,
                   ServiceFrame& frame) {
  transfer.SetPaletteScaling(cl.palette.value_or(options.palette));
  transfer.SetInvert(cl.invert || options.invertBW);
  transfer.SetCancelCheck([&frame] { return frame.Cancelled(); });
}

// What the board left unanswered when the transfer stood where it stands
// now, for the time limit's message; empty when nothing was waited for.
std::string WaitedFor(const UploadTransfer& transfer, int window) {
  const int row = transfer.CurrentRow();
  if (!transfer.Busy() && window < 0) return "the window information";
  if (transfer.Busy() && row >= 0) {
    return "row " + std::to_string(row) + " of window " + std::to_string(window);
  }
  if (transfer.Busy()) return "the palette of window " + std::to_string(window);
  return {};
}

// What a stopped exchange left on the line would be read as the answer to
// the block-mode exit.
void DropWhatIsLeft(CQELCOMM& comm) {
  while (comm.ReadBytes(1, false)) {
  }
}

// How the upload ended, for its exit status.
struct Ending {
  ServiceResult entered = ServiceResult::Done;  // the block mode's round
  bool ranRange = false;                        // the range was asked for
  UploadRange::Outcome outcome;
  bool timedOut = false;  // the time limit stopped it
};

// The windows' part of the exit status: a failure when any window missed
// its information, its rows or was not read at all.
int OutcomeStatus(const UploadRange::Outcome& outcome) {
  switch (outcome.result) {
    case TransferResult::Cancelled:
      return kExitCancelled;
    case TransferResult::LineLost:
    case TransferResult::SaveFailed:
      return kExitFailed;
    default:
      break;
  }
  if (outcome.noWindowInfo || outcome.failed > 0 || outcome.rowErrors > 0 ||
      !outcome.unread.empty()) {
    return kExitFailed;
  }
  return kExitOk;
}

// The time limit and Ctrl+C count first when they stopped the range, then
// the block mode's round, then the windows.
int ExitStatus(const Ending& ending, int limitSeconds, const std::string& waitedFor) {
  const UploadRange::Outcome& outcome = ending.outcome;
  const bool stopped =
      !ending.ranRange || outcome.result == TransferResult::Cancelled || outcome.noWindowInfo;
  if (ending.timedOut && stopped) {
    std::fprintf(stderr, "qelterm-cli: no answer from the board within %d s%s%s (--timeout)\n",
                 limitSeconds, waitedFor.empty() ? "" : ": ", waitedFor.c_str());
    return kExitFailed;
  }
  if (CliUi::Interrupted() && stopped) return kExitCancelled;
  if (ending.entered != ServiceResult::Done) {
    return ending.entered == ServiceResult::Cancelled ? kExitCancelled : kExitFailed;
  }
  return OutcomeStatus(outcome);
}

}  // namespace

UploadCommand::UploadCommand(const CommandLine& commandLine, CQELCOMM& comm, Profile& profile,
                             CliUi& ui)
    : cl_(commandLine), comm_(comm), profile_(profile), ui_(ui) {}

int UploadCommand::Run() {
  const results::RecordStart start = StartOf("upload", comm_);
  if (!OpenCommandPort(comm_)) {
    results::ResultRecord record = results::EndRecord(start, ServiceResult::Failed, kExitFailed);
    record.failureKind = "port";
    record.reason = DescribeOpenError(comm_.DevicePath(), comm_.OpenError());
    Record(std::move(record));
    return kExitFailed;
  }
  // What the board said in terminal mode is dropped before block mode is
  // asked for.
  comm_.Channel().DropUntilQuiet();

  const int status = RunOnOpenPort();
  comm_.SetPortOpen(false);
  results::ResultRecord record =
      results::EndRecord(start,
                         status == kExitOk          ? ServiceResult::Done
                         : status == kExitCancelled ? ServiceResult::Cancelled
                                                    : ServiceResult::Failed,
                         status);
  record.file = cl_.out.value_or("");
  Record(std::move(record));
  return status;
}

int UploadCommand::RunOnOpenPort() {
  IgnoreFileSizeSignal();

  const UploadOptions options = UploadOptions::Read(profile_);
  UploadRange::Request request;
  if (!ReadRequest(cl_, options, request)) return kExitFailed;
  const bool resetAfter = cl_.resetAfter || profile_.GetProfileIntA("UpLoad", "Reset", 0) != 0;
  const int limitSeconds = cl_.timeoutSeconds.value_or(kDefaultTimeoutSeconds);

  ServiceFrame frame(comm_);
  TerminalUploadUi uploadUi(ui_, cl_.quiet);
  CDibBuffer picture;
  UploadTransfer transfer(comm_, uploadUi, picture);
  SetUpTransfer(transfer, cl_, options, frame);

  // What the board left unanswered when the limit ran out.
  std::string waitedFor;
  UploadRange range(comm_, uploadUi, transfer);
  CancelWatch watch(frame, limitSeconds, [&] {
    range.Stop();
    waitedFor = WaitedFor(transfer, uploadUi.Window());
  });
  uploadUi.SetWatch(&watch);

  Ending ending;
  const auto runRange = [&] {
    ending.ranRange = true;
    ending.outcome = range.Run(request);
    DropWhatIsLeft(comm_);
  };
  // After Ctrl+C or the time limit the board is still asked to leave block
  // mode; its answer is waited for only briefly (UploadRun).
  ending.entered = UploadRun(frame, ui_).Run(runRange, resetAfter);
  watch.Stop();
  uploadUi.SetWatch(nullptr);
  ending.timedOut = watch.TimedOut();
  return ExitStatus(ending, limitSeconds, waitedFor);
}

}  // namespace qel::cli
