#include "cli/service_command.h"

#include <cstdio>
#include <string>

#include "cli/cancel_watch.h"
#include "cli/cli_ui.h"
#include "cli/command_line.h"
#include "cli/port_open.h"
#include "cli/step_printer.h"
#include "core/app/board_limits.h"
#include "core/app/profile.h"
#include "core/app/profile_keys.h"
#include "core/app/strings.h"
#include "core/flash/download_file.h"
#include "core/flash/flash_operations.h"
#include "core/flash/recent_files.h"
#include "core/flash/system_reset.h"
#include "core/serial/qel_comm.h"
#include "core/service/block_mode_run.h"
#include "core/service/service_frame.h"

namespace qel::cli {
namespace {

// The time limit of the reset unless --timeout gives one, counted from the
// request to switch the board off and on: a board that never announces
// itself does not hold the command for ever.
constexpr int kResetTimeLimitSeconds = 120;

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
    RecentFiles recent(profile_);
    recent.Load();
    file = recent.Current();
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
  if (!OpenCommandPort(comm_)) return kExitFailed;
  if (cl_.command != Command::Reset) DropTerminalText();
  const int status = RunOnOpenPort();
  comm_.SetPortOpen(false);
  return status;
}

int ServiceCommand::RunOnOpenPort() {
  const bool secure =
      cl_.secure.value_or(profile_.GetProfileIntA(keys::kTermi, keys::kSecureDownload,
                                                  keys::kSecureDownloadDefault) != 0);
  const std::string file = DownloadFileName();

  const bool flashCommand = cl_.command == Command::Erase || cl_.command == Command::Load ||
                            cl_.command == Command::EraseLoad;
  // Nobody may be watching a command line: an erase that never ends is
  // cancelled after its time limit, and so is a reset whose board never
  // announces itself. The restart's requests have the protocol's own limits.
  const int limit = cl_.command == Command::Restart ? 0
                    : flashCommand ? cl_.timeoutSeconds.value_or(kEraseTimeLimitSeconds)
                                   : cl_.timeoutSeconds.value_or(kResetTimeLimitSeconds);
  ServiceFrame frame(comm_);
  // The flash commands' limit bounds the erase, the wait without a time-out
  // (while the busy window is up), and in a download the retries after a
  // block went unanswered or was refused (from the question on, until a
  // block is accepted); a load has the limit only when --timeout gives one.
  // The reset's starts when the board is to be switched off, not while its
  // question waits for the user.
  const int watchLimit = cl_.command == Command::Load ? cl_.timeoutSeconds.value_or(0) : limit;
  CancelWatch watch(
      frame, watchLimit, [this] { ui_.Mute(); }, /*armed=*/false);
  if (flashCommand) ui_.OnBusy([&watch](bool busy) { watch.Arm(busy); });
  // The waiting thread itself also turns a Ctrl+C into the stop-service
  // action, at the next pass of its wait (every wait for the board pumps the
  // channel's user interface), so a wait ends even when the watch is late.
  ui_.OnCancel([this, &frame] {
    ui_.Mute();
    frame.StopService();
  });
  ServiceResult result = ServiceResult::Failed;
  FlashOperations flash(frame, ui_);
  ui_.ClearCause();
  if (cl_.command == Command::Erase) {
    if (cl_.length) flash.SetEraseLength(*cl_.length);
    result = flash.FlashErase(file);
  } else if (cl_.command == Command::Load) {
    result = flash.FlashLoad(file, secure);
  } else if (cl_.command == Command::EraseLoad) {
    result = flash.EraseAndLoad(file, secure);
  } else if (cl_.command == Command::Restart) {
    result = RestartBoard(frame, ui_);
  } else {
    StepPrinter steps(cl_.quiet);
    PowerSwitch* const power = comm_.GetPowerSwitch();
    steps.AfterStep([power, limit, &watch](std::string_view step) {
      if (step == kPowerOffStep) watch.Arm(true);
      if (step != kPowerOnStep) return;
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
    const std::string resetString = cl_.resetString.value_or(
        profile_.GetProfileStringA(keys::kTermi, keys::kResetStr, keys::kResetStrDefault));
    result = SystemReset(frame, ui_, steps).Run(resetString, cl_.yes);
  }
  watch.Stop();
  ui_.OnBusy(nullptr);
  ui_.OnCancel(nullptr);

  if (result == ServiceResult::Done) return kExitOk;
  if (comm_.PortLost()) {
    std::fprintf(stderr, "qelterm-cli: %s: the board's line is gone\n", comm_.DevicePath().c_str());
  }
  const bool timedOut = watch.TimedOut();
  const std::string name(CommandName(cl_.command));
  if (timedOut || CliUi::Interrupted()) {
    if (flashCommand) {
      // A cancelled flash command sends no exit request. Said first: the
      // last line says why the command ended.
      std::fprintf(stderr, "qelterm-cli: %s\n", kStillInBlockModeText);
    }
    if (timedOut) {
      const std::string waitingFor = flashCommand ? flash.WaitingFor() : "";
      const std::string what = waitingFor.empty() ? "from the board" : "to " + waitingFor;
      std::fprintf(stderr, "qelterm-cli: no answer %s within %d s: %s cancelled (--timeout)\n",
                   what.c_str(), watchLimit, name.c_str());
    } else {
      std::fprintf(stderr, "qelterm-cli: %s cancelled\n", name.c_str());
    }
    return timedOut ? kExitFailed : kExitCancelled;
  }
  if (const std::string cause = ui_.Cause(); result == ServiceResult::Failed && !comm_.PortLost() &&
                                             !cause.empty() && ui_.LastMessage() != cause) {
    // The last line says why the command failed, when a warning that
    // followed the cause came after it.
    std::fprintf(stderr, "qelterm-cli: %s failed: %s\n", name.c_str(), cause.c_str());
  }
  return ExitStatus(result);
}

void ServiceCommand::DropTerminalText() {
  // What the board sent as terminal text (a banner when the port opened)
  // would be taken for the answer to the block-mode request; in the GUI the
  // terminal window has shown and consumed it by then.
  comm_.Channel().DropUntilQuiet();
}

}  // namespace qel::cli
