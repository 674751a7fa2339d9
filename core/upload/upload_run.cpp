#include "core/upload/upload_run.h"

#include "core/app/service_ui.h"
#include "core/app/strings.h"
#include "core/protocol/protocol_error.h"
#include "core/serial/qel_comm.h"
#include "core/service/block_mode_exit.h"
#include "core/service/service_frame.h"
#include "core/service/service_session.h"
#include "core/upload/upload_texts.h"

namespace qel {

UploadRun::UploadRun(ServiceFrame& frame, ServiceUi& ui) : frame_(frame), ui_(ui) {}

ServiceResult UploadRun::Run(const std::function<void()>& inBlockMode, bool resetAfter) {
  CQELCOMM& comm = frame_.Comm();
  ServiceSession session(frame_, ui_);
  session.ShowBusy(texts::kConnect);
  session.PauseTerminal();
  ui_.Status(ids::kEnterBlockMode);

  if (comm.EnterBlockMode() != 0) {
    // A Cancel on the busy window ends the wait with its own cause; any
    // other cause is a board that could not be reached.
    const bool cancelled =
        frame_.Cancelled() || comm.LastProtocolError() == ProtocolError::Cancelled;
    session.EnableWindow();
    session.CloseServiceWindow();
    ui_.Tell(LoadString(ids::kCantStartBlockMode), Icon::Exclamation);
    session.Leave();
    return cancelled ? ServiceResult::Cancelled : ServiceResult::Failed;
  }

  // The busy window's own Cancel action ends its part; the cancel flag and
  // the abort request it leaves are cleared before the dialog's first
  // request, so that from here on they stand for a stop of the dialog.
  session.StopUnlessCancelled();
  frame_.ClearCancel();
  comm.SetAbortRequest(false);
  session.EnableWindow();
  session.CloseServiceWindow();
  // After a stop inside the dialog (Cancel, Close, Ctrl+C, a time limit) the
  // board may have gone silent: its answer to the exit is waited for only
  // briefly.
  BlockModeExit exit(frame_);
  try {
    inBlockMode();
  } catch (...) {
    // The board is not left in block mode behind a failed dialog.
    exit.Leave(resetAfter);
    throw;
  }
  ui_.Status(ids::kLeaveBlockMode);
  exit.Leave(resetAfter);
  session.Leave();
  return ServiceResult::Done;
}

}  // namespace qel
