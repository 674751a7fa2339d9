#include "cli/service_command.h"

#include <cstdio>
#include <string>

#include "cli/cancel_watch.h"
#include "cli/cli_ui.h"
#include "cli/command_line.h"
#include "cli/port_open.h"
#include "cli/recording.h"
#include "cli/step_printer.h"
#include "core/app/board_limits.h"
#include "core/app/profile.h"
#include "core/app/profile_keys.h"
#include "core/app/strings.h"
#include "core/flash/download_file.h"
#include "core/flash/flash_operations.h"
#include "core/flash/system_reset.h"
#include "core/serial/open_error.h"
#include "core/serial/qel_comm.h"
#include "core/service/service_frame.h"

namespace qel::cli {
namespace {

int ExitStatus(ServiceResult result) {
  switch (result) {
    case ServiceResult::Done:
      return kExitOk;
    case ServiceResult::Cancelled:
      return kExitCancelled;
    case ServiceResult::Failed:
      break;
  }
  return kExitFailed;
}

}  // namespace

ServiceCommand::ServiceCommand(const CommandLine& commandLine, CQELCOMM& comm, Profile& profile,
                               CliUi& ui)
    : cl_(commandLine), comm_(comm), profile_(profile), ui_(ui) {}

std::string ServiceCommand::DownloadFileName() const {
  std::string file = cl_.file.value_or("");
  if (cl_.command == Command::Erase && !cl_.length && file.empty()) {
    // Like the flash bar: the current download file of the profile's list.
    file = ReadProfileDefaults(profile_).currentFile;
  }
  return file;
}

bool ServiceCommand::CheckDownloadFile() {
  const Command c = cl_.command;
  if (c == Command::Reset || c == Command::Restart || (c == Command::Erase && cl_.length)) {
    return true;
  }
  const std::string file = DownloadFileName();
  if (file.empty()) {
    ui_.Tell(LoadString(ids::kNoFileToDownload), Icon::Exclamation);
    return false;
  }
  DownloadFile download;
  switch (download.Open(file)) {
    case DownloadFile::Opened::Ok:
      return true;
    case DownloadFile::Opened::Empty:
      // An erase of an empty file erases the least length; a load of
      // nothing is refused.
      if (c == Command::Erase) return true;
      ui_.Tell(EmptyFileText(file), Icon::Exclamation);
      return false;
    case DownloadFile::Opened::TooLarge:
      ui_.Tell(TooLargeText(file, download.Size()), Icon::Exclamation);
      return false;
    case DownloadFile::Opened::Failed:
      break;
  }
  ui_.Tell(FailedToOpenText(file, download.Error()), Icon::Exclamation);
  return false;
}

int ServiceCommand::Run() {
  // A file that cannot be sent is bad input: said before the port opens.
  if (!CheckDownloadFile()) return kExitUsage;
  const results::RecordStart start = StartOf(BoardOperationName(Request().operation), comm_);
  if (!OpenCommandPort(comm_)) {
    // The board was not reached: on record all the same.
    const BoardRequest request = Request();
    results::ResultRecord record = results::RecordOf(start, request, BoardOutcome{}, kExitFailed);
    record.failureKind = "port";
    record.reason = DescribeOpenError(comm_.DevicePath(), comm_.OpenError());
    Record(std::move(record));
    return kExitFailed;
  }
  if (cl_.command != Command::Reset) DropTerminalText();
  const int status = RunOnOpenPort();
  comm_.SetPortOpen(false);
  return status;
}

BoardRequest ServiceCommand::Request() const {
  const ProfileDefaults defaults = ReadProfileDefaults(profile_);
  BoardRequest request;
  request.operation = BoardOperationOf(cl_.command).value_or(BoardOperation::Reset);
  request.file = cl_.file.value_or("");
  if (request.operation == BoardOperation::Erase && !cl_.length && request.file.empty()) {
    request.file = defaults.currentFile;
  }
  request.eraseLength = cl_.length.value_or(0);
  request.secure = cl_.secure.value_or(defaults.secure);
  request.resetString = cl_.resetString.value_or(defaults.resetString);
  request.confirmed = cl_.yes;
  return request;
}

int ServiceCommand::RunOnOpenPort() {
  return RunBoardOnOpenPort(comm_, ui_, Request(), {cl_.timeoutSeconds, cl_.quiet});
}

namespace {
int RunAndTell(CQELCOMM& comm, CliUi& ui, const BoardRequest& request,
               const BoardRunOptions& options, BoardOutcome* outcomeOut, std::string* reasonOut);
}  // namespace

int RunBoardOnOpenPort(CQELCOMM& comm, CliUi& ui, const BoardRequest& request,
                       const BoardRunOptions& options, BoardOutcome* outcomeOut,
                       std::string* reasonOut) {
  // Every board operation of the command line (one board, the terminal's
  // keys, a script's calls) goes on record here, from its outcome.
  const results::RecordStart start = StartOf(BoardOperationName(request.operation), comm);
  BoardOutcome outcome;
  std::string reason;
  const int status = RunAndTell(comm, ui, request, options, &outcome, &reason);
  results::ResultRecord record = results::RecordOf(start, request, outcome, status);
  if (status == kExitFailed && outcome.result == ServiceResult::Cancelled) {
    // Ended by its time limit: no answer, not the user's cancel.
    record.result = "failed";
    record.failureKind = "no-answer";
  }
  // The record says why in the words the user was told.
  if (status != kExitOk && !reason.empty()) record.reason = reason;
  Record(std::move(record));
  if (outcomeOut != nullptr) *outcomeOut = outcome;
  if (reasonOut != nullptr) *reasonOut = std::move(reason);
  return status;
}

namespace {
int RunAndTell(CQELCOMM& comm, CliUi& ui, const BoardRequest& request,
               const BoardRunOptions& options, BoardOutcome* outcomeOut, std::string* reasonOut) {
  std::string& reason = *reasonOut;
  reason.clear();
  const BoardOperation op = request.operation;
  const bool flashCommand =
      op == BoardOperation::Erase || op == BoardOperation::Load || op == BoardOperation::EraseLoad;
  // Nobody may be watching a command line: an erase that never ends is
  // cancelled after its time limit, and so is a reset whose board never
  // announces itself. The restart's requests have the protocol's own limits.
  const int limit = op == BoardOperation::Restart ? 0
                    : flashCommand ? options.timeoutSeconds.value_or(kEraseTimeLimitSeconds)
                                   : options.timeoutSeconds.value_or(kResetTimeLimitSeconds);
  ServiceFrame frame(comm);
  // The flash commands' limit bounds the erase, the wait without a time-out
  // (while the busy window is up), and in a download the retries after a
  // block went unanswered or was refused (from the question on, until a
  // block is accepted); a load has the limit only when --timeout gives one.
  // The reset's starts when the board is to be switched off, not while its
  // question waits for the user.
  const int watchLimit = op == BoardOperation::Load ? options.timeoutSeconds.value_or(0) : limit;
  CancelWatch watch(
      frame, watchLimit, [&ui] { ui.Mute(); }, /*armed=*/false);
  if (flashCommand) ui.OnBusy([&watch](bool busy) { watch.Arm(busy); });
  // The waiting thread itself also turns a Ctrl+C into the stop-service
  // action, at the next pass of its wait (every wait for the board pumps the
  // channel's user interface), so a wait ends even when the watch is late.
  ui.OnCancel([&ui, &frame] {
    ui.Mute();
    frame.StopService();
  });
  StepPrinter steps(options.quiet);
  PowerSwitch* const power = comm.GetPowerSwitch();
  steps.OnPowerOff([&watch] { watch.Arm(true); });
  steps.OnPowerOn([power, limit] {
    if (power != nullptr) {
      // A board whose supply the program switches (the simulated one) is
      // powered off and on by the program itself.
      power->PowerCycle();
      return;
    }
    // What the board sent before this moment is not its answer: the
    // user has to switch it now, quiet run or not.
    std::fprintf(stderr,
                 "Switch QEL-Nx off and on now: waiting up to %d s for it to announce itself "
                 "(--timeout)\n",
                 limit);
    std::fflush(stderr);
  });
  ui.ClearCause();
  const BoardOutcome outcome = RunBoardRequest(frame, ui, steps, request);
  if (outcomeOut != nullptr) *outcomeOut = outcome;
  const ServiceResult result = outcome.result;
  watch.Stop();
  ui.OnBusy(nullptr);
  ui.OnCancel(nullptr);

  if (result == ServiceResult::Done) return kExitOk;
  reason =
      outcome.reason.empty() ? std::string(BoardOperationName(op)) + " failed" : outcome.reason;
  if (outcome.lineLost) {
    reason = LineLostCause(comm.ReadError());
    std::fprintf(stderr, "qelterm-cli: %s: %s\n", comm.DevicePath().c_str(), reason.c_str());
  }
  const bool timedOut = watch.TimedOut();
  const std::string name = BoardOperationName(op);
  if (timedOut || CliUi::Interrupted()) {
    if (flashCommand) {
      // A cancelled flash command sends no exit request. Said first: the
      // last line says why the command ended.
      std::fprintf(stderr, "qelterm-cli: %s\n", kStillInBlockModeText);
    }
    if (timedOut) {
      const std::string waitingFor = flashCommand ? outcome.waitingFor : "";
      const std::string what = waitingFor.empty() ? "from the board" : "to " + waitingFor;
      reason = "no answer " + what + " within " + std::to_string(watchLimit) + " s: " + name +
               " cancelled";
      std::fprintf(stderr, "qelterm-cli: %s (--timeout)\n", reason.c_str());
    } else {
      reason = name + " cancelled";
      std::fprintf(stderr, "qelterm-cli: %s\n", reason.c_str());
    }
    return timedOut ? kExitFailed : kExitCancelled;
  }
  if (const std::string cause = ui.Cause(); result == ServiceResult::Failed && !outcome.lineLost &&
                                            !cause.empty() && ui.LastMessage() != cause) {
    // The last line says why the command failed, when a warning that
    // followed the cause came after it.
    std::fprintf(stderr, "qelterm-cli: %s failed: %s\n", name.c_str(), cause.c_str());
    reason = cause;
  }
  return ExitStatus(result);
}
}  // namespace

void ServiceCommand::DropTerminalText() {
  // What the board sent as terminal text (a banner when the port opened)
  // would be taken for the answer to the block-mode request; in the GUI the
  // terminal window has shown and consumed it by then.
  comm_.Channel().DropUntilQuiet();
}

}  // namespace qel::cli
