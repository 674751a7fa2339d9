/*
 * Runs one board request by wrapping the caller's user interface in ReasonKeeper, sending the
 * operation to FlashOperations, SystemReset or RestartBoard, and then filling BoardOutcome from
 * the flash object, the channel and what the keeper saw. The keeper must sit between the operation
 * and the user interface, because the outcome's reason and information come only from the texts
 * that pass through it.
 */
#include "core/flash/board_request.h"

#include <string_view>

#include "core/app/forwarding_service_ui.h"
#include "core/app/profile.h"
#include "core/app/profile_keys.h"
#include "core/app/service_ui.h"
#include "core/flash/flash_operations.h"
#include "core/flash/recent_files.h"
#include "core/flash/system_reset.h"
#include "core/serial/open_error.h"
#include "core/serial/qel_comm.h"
#include "core/service/block_mode_run.h"
#include "core/service/service_frame.h"

namespace qel {
namespace {

// Passes everything on to the caller's user interface and keeps what says
// why the operation ended: the first question it refused, the first
// warning or stop, the last question and the last information.
class ReasonKeeper : public ForwardingServiceUi {
 public:
  explicit ReasonKeeper(ServiceUi& ui) : ForwardingServiceUi(ui) {}

  Answer Ask(std::string_view text, Buttons buttons, Icon icon) override {
    const Answer answer = Inner().Ask(text, buttons, icon);
    // Ok-only prompts are notices rather than questions, so they count neither as the last
    // question nor as a refusal.
    if (buttons != Buttons::Ok) {
      lastQuestion = text;
      // Only the first Cancel or No is kept, so a later refusal does not replace it.
      if (refused.empty() && (answer == Answer::Cancel || answer == Answer::No)) refused = text;
    }
    return answer;
  }
  void Tell(std::string_view text, Icon icon) override {
    Keep(text, icon);
    Inner().Tell(text, icon);
  }
  void Post(std::string_view text, Icon icon) override {
    Keep(text, icon);
    Inner().Post(text, icon);
  }

  std::string refused, lastQuestion, problem, information;
  bool blockModeWarned = false;

 private:
  void Keep(std::string_view text, Icon icon) {
    if (text == kStillInBlockModeText) {
      // A consequence of the failure, not its cause.
      blockModeWarned = true;
    } else if (icon == Icon::Information || icon == Icon::None) {
      information = text;
    } else if (problem.empty()) {
      problem = text;
    }
  }
};

}  // namespace

const char* BoardOperationName(BoardOperation operation) {
  switch (operation) {
    case BoardOperation::Erase:
      return "erase";
    case BoardOperation::Load:
      return "load";
    case BoardOperation::EraseLoad:
      return "erase-load";
    case BoardOperation::Restart:
      return "restart";
    case BoardOperation::Reset:
      // Reset reaches the return after the switch, so a value outside the enumeration also gives
      // "reset".
      break;
  }
  return "reset";
}

ProfileDefaults ReadProfileDefaults(Profile& profile) {
  ProfileDefaults defaults;
  defaults.secure = profile.GetProfileIntA(keys::kTermi, keys::kSecureDownload,
                                           keys::kSecureDownloadDefault) != 0;
  defaults.resetString =
      profile.GetProfileStringA(keys::kTermi, keys::kResetStr, keys::kResetStrDefault);
  RecentFiles recent(profile);
  recent.Load();
  defaults.currentFile = recent.Current();
  return defaults;
}

BoardOutcome RunBoardRequest(ServiceFrame& frame, ServiceUi& ui, ResetDialog& steps,
                             const BoardRequest& request) {
  ReasonKeeper keeper(ui);
  FlashOperations flash(frame, keeper);
  flash.SetImage(request.image);
  BoardOutcome outcome;
  switch (request.operation) {
    case BoardOperation::Erase:
      // A zero length leaves the flash object's own erase length in place, and FlashErase derives
      // that length from the file while it is zero.
      if (request.eraseLength != 0) flash.SetEraseLength(request.eraseLength);
      outcome.result = flash.FlashErase(request.file);
      break;
    case BoardOperation::Load:
      outcome.result = flash.FlashLoad(request.file, request.secure);
      break;
    case BoardOperation::EraseLoad:
      outcome.result = flash.EraseAndLoad(request.file, request.secure);
      break;
    case BoardOperation::Reset:
      outcome.result =
          SystemReset(frame, keeper, steps).Run(request.resetString, request.confirmed);
      break;
    case BoardOperation::Restart:
      outcome.result = RestartBoard(frame, keeper);
      break;
  }
  // These fields are read after every operation, including reset and restart, for which flash has
  // run nothing.
  outcome.waitingFor = flash.WaitingFor();
  outcome.bytesDone = flash.BytesDone();
  outcome.eraseLength = flash.GetEraseLength();
  outcome.lineLost = frame.Comm().PortLost();
  if (outcome.lineLost) outcome.lineLostCause = LineLostCause(frame.Comm().ReadError());
  outcome.information = keeper.information;
  outcome.blockModeWarned = keeper.blockModeWarned;
  // Priority: a refused question comes first, then the first warning or stop, then the last
  // question shown.
  outcome.reason = !keeper.refused.empty()   ? keeper.refused
                   : !keeper.problem.empty() ? keeper.problem
                                             : keeper.lastQuestion;
  if (outcome.result == ServiceResult::Done) {
    outcome.kind = FailureKind::None;
  } else if (outcome.result == ServiceResult::Cancelled || frame.Cancelled()) {
    outcome.kind = FailureKind::Cancelled;
  } else if (outcome.lineLost) {
    outcome.kind = FailureKind::LineLost;
  } else if (flash.FileFailed()) {
    outcome.kind = FailureKind::File;
  } else if (!outcome.waitingFor.empty()) {
    outcome.kind = FailureKind::NoAnswer;
  } else {
    outcome.kind = FailureKind::BoardAnswer;
  }
  return outcome;
}

}  // namespace qel
