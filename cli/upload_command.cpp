#include "cli/upload_command.h"

#include <cstdio>
#include <string>

#include "cli/cancel_watch.h"
#include "cli/cli_ui.h"
#include "cli/command_line.h"
#include "core/app/profile.h"
#include "core/app/service_frame.h"
#include "core/image/dib_buffer.h"
#include "core/serial/qel_comm.h"
#include "core/serial/wake_signal.h"
#include "core/upload/upload_options.h"
#include "core/upload/upload_range.h"
#include "core/upload/upload_run.h"
#include "core/upload/upload_transfer.h"

namespace qel::cli {
namespace {

// The line is quiet after this many empty polls in a row; what the board
// said in terminal mode is dropped before block mode is asked for.
constexpr int kQuietPolls = 10;
constexpr int kMaxDropped = 64 * 1024;

// The transfer's user interface on the terminal: messages on stderr, a
// progress bar per window, the saved names on stdout.
class TerminalUploadUi : public UploadUi {
 public:
  TerminalUploadUi(CliUi& ui, bool quiet) : ui_(ui), quiet_(quiet) {}

  void Message(std::string_view text) override { ui_.Tell(text, Icon::Exclamation); }
  void ShowWindowInfo(const WindowInfo& w) override {
    if (quiet_) return;
    char line[96];
    std::snprintf(line, sizeof line, "Window %d: %d X %d, format %d", w.window, w.width, w.height,
                  w.format);
    ui_.Tell(line, Icon::None);
  }
  void SetTransferUi(bool) override {}
  void ProgressRange(int lower, int upper) override { ui_.ProgressRange(lower, upper); }
  void ProgressPosition(int position) override { ui_.ProgressPosition(position); }
  void ProgressStep() override { ui_.ProgressStep(); }
  void Saved(const std::string& path) override {
    ui_.ProgressEnd();
    ui_.Tell(path, Icon::Information);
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
  CliUi& ui_;
  bool quiet_;
  WakeSignal ended_;
};

}  // namespace

UploadCommand::UploadCommand(const CommandLine& commandLine, CQELCOMM& comm, Profile& profile,
                             CliUi& ui)
    : cl_(commandLine), comm_(comm), profile_(profile), ui_(ui) {}

int UploadCommand::Run() {
  comm_.SetPortOpen(true);
  if (!comm_.IsPortOpen()) return kExitFailed;  // the channel has said why
  int quiet = 0;
  for (int dropped = 0; quiet < kQuietPolls && dropped < kMaxDropped;) {
    if (comm_.ReadBytes(1, false)) {
      ++dropped;
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  const int status = RunOnOpenPort();
  comm_.SetPortOpen(false);
  return status;
}

int UploadCommand::RunOnOpenPort() {
  const UploadOptions options = UploadOptions::Read(profile_);
  UploadRange::Request request;
  request.first = cl_.from.value_or(options.startWindow);
  request.last = cl_.to.value_or(options.endWindow);
  request.save = true;
  request.fileName = cl_.out.value_or(options.fileName);
  if (request.fileName.empty()) request.fileName = kDefaultFileName;
  request.cmdOutput = cl_.cmdOutput || options.cmdOutput;
  request.viewCursor = cl_.cursor || options.viewCursor;
  const bool resetAfter = cl_.resetAfter || profile_.GetProfileIntA("UpLoad", "Reset", 0) != 0;
  const int rowSeconds = cl_.timeoutSeconds.value_or(kDefaultRowTimeoutSeconds);

  ServiceFrame frame(comm_);
  TerminalUploadUi uploadUi(ui_, cl_.quiet);
  CDibBuffer picture;
  UploadTransfer transfer(comm_, uploadUi, picture);
  transfer.SetPaletteScaling(cl_.palette.value_or(options.palette));
  transfer.SetInvert(cl_.invert || options.invertBW);
  transfer.SetCancelCheck([&frame] { return frame.Cancelled(); });
  transfer.SetRowTimeLimit(std::chrono::seconds(rowSeconds));

  UploadRange::Outcome outcome;
  CancelWatch watch(frame, 0);
  const ServiceResult entered = UploadRun(frame, ui_)
                                    .Run(
                                        [&] {
                                          // Entering ended with the busy window's cancel action;
                                          // from here on the flag stands for Ctrl+C.
                                          frame.ClearCancel();
                                          comm_.SetAbortRequest(false);
                                          outcome =
                                              UploadRange(comm_, uploadUi, transfer).Run(request);
                                          // What a stopped exchange left on the line would be
                                          // read as the answer to the block-mode exit.
                                          while (comm_.ReadBytes(1, false)) {
                                          }
                                        },
                                        resetAfter);
  watch.Stop();

  if (entered != ServiceResult::Done) {
    return entered == ServiceResult::Cancelled ? kExitCancelled : kExitFailed;
  }
  switch (outcome.result) {
    case TransferResult::Cancelled:
      return kExitCancelled;
    case TransferResult::GaveUp:
      std::fprintf(stderr, "qelterm-cli: a row of the window got no answer within %d s\n",
                   rowSeconds);
      return kExitFailed;
    case TransferResult::LineLost:
      return kExitFailed;
    default:
      break;
  }
  if (outcome.noWindowInfo || outcome.failed > 0 || outcome.rowErrors > 0) return kExitFailed;
  return kExitOk;
}

}  // namespace qel::cli
