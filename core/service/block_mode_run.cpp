#include "core/service/block_mode_run.h"

#include <string>

#include "core/app/service_ui.h"
#include "core/app/strings.h"
#include "core/protocol/protocol_error.h"
#include "core/serial/qel_comm.h"
#include "core/service/block_mode_exit.h"
#include "core/service/service_frame.h"

namespace qel {
namespace {

// Why the exit request of the restart got no confirmation.
std::string_view NotConfirmedCause(ProtocolError cause) {
  switch (cause) {
    case ProtocolError::TimedOut:
      return "no answer to the exit request";
    case ProtocolError::PortLost:
      return "the board's line is gone";
    case ProtocolError::Checksum:
    case ProtocolError::Oversized:
    case ProtocolError::WrongReply:
      return "its answer to the exit request was not valid";
    default:
      return ProtocolErrorText(cause);
  }
}

}  // namespace

ServiceResult RunInBlockMode(ServiceFrame& frame, ServiceUi& ui, std::string_view busyText,
                             const std::function<void()>& inBlockMode, bool reset,
                             int* leaveResult) {
  if (leaveResult != nullptr) *leaveResult = 1;
  CQELCOMM& comm = frame.Comm();
  ServiceSession session(frame, ui);
  session.ShowBusy(busyText);
  session.PauseTerminal();
  ui.Status(ids::kEnterBlockMode);

  if (comm.EnterBlockMode() != 0) {
    // A Cancel on the busy window ends the wait with its own cause; any
    // other cause is a board that could not be reached.
    const bool cancelled =
        frame.Cancelled() || comm.LastProtocolError() == ProtocolError::Cancelled;
    session.EnableWindow();
    session.CloseServiceWindow();
    ui.Tell(LoadString(ids::kCantStartBlockMode), Icon::Exclamation);
    session.Leave();
    return cancelled ? ServiceResult::Cancelled : ServiceResult::Failed;
  }

  // The busy window's own Cancel action ends its part; the cancel flag and
  // the abort request it leaves are cleared before the body's first
  // request, so that from here on they stand for a stop of the body.
  session.StopUnlessCancelled();
  frame.ClearCancel();
  comm.SetAbortRequest(false);
  session.EnableWindow();
  session.CloseServiceWindow();
  // After a stop inside the body (Cancel, Close, Ctrl+C, a time limit) the
  // board may have gone silent: its answer to the exit is waited for only
  // briefly.
  BlockModeExit exit(frame);
  try {
    inBlockMode();
  } catch (...) {
    // The board is not left in block mode behind a failed body.
    exit.Leave(reset);
    throw;
  }
  ui.Status(ids::kLeaveBlockMode);
  const int left = exit.Leave(reset);
  if (leaveResult != nullptr) *leaveResult = left;
  session.Leave();
  return ServiceResult::Done;
}

ServiceResult RestartBoard(ServiceFrame& frame, ServiceUi& ui) {
  int left = 1;
  const ServiceResult entered = RunInBlockMode(
      frame, ui, kRestartBusyText, [] {}, true, &left);
  if (entered != ServiceResult::Done) return entered;
  if (left == 0) return ServiceResult::Done;
  const ProtocolError cause = frame.Comm().LastProtocolError();
  if (frame.Cancelled() || cause == ProtocolError::Cancelled) return ServiceResult::Cancelled;
  std::string text(kRestartNotConfirmedText);
  const std::string_view why = NotConfirmedCause(cause);
  if (!why.empty()) text.append(": ").append(why);
  ui.Tell(text, Icon::Exclamation);
  return ServiceResult::Failed;
}

}  // namespace qel
