#include "core/upload/upload_run.h"

#include "core/app/service_frame.h"
#include "core/app/service_ui.h"
#include "core/app/strings.h"
#include "core/serial/qel_comm.h"
#include "core/upload/upload_texts.h"

namespace qel {

UploadRun::UploadRun(ServiceFrame& frame, ServiceUi& ui) : frame_(frame), ui_(ui) {}

ServiceResult UploadRun::Run(const std::function<void()>& inBlockMode, bool resetAfter) {
  CQELCOMM& comm = frame_.Comm();
  frame_.EnableMainWindow(false);
  frame_.ClearCancel();
  ui_.BusyBegin(texts::kConnect);
  frame_.SetTerminalPaused(true);
  ui_.Status(ids::kEnterBlockMode);

  ServiceResult result = ServiceResult::Done;
  if (comm.EnterBlockMode() != 0) {
    result = frame_.Cancelled() ? ServiceResult::Cancelled : ServiceResult::Failed;
    frame_.EnableMainWindow(true);
    ui_.BusyEnd();
    ui_.Tell(LoadString(ids::kCantStartBlockMode), Icon::Exclamation);
  } else {
    // The busy window's own Cancel action ends its part; the abort request
    // it leaves is cleared before the dialog's first request.
    frame_.StopService();
    frame_.EnableMainWindow(true);
    ui_.BusyEnd();
    inBlockMode();
    ui_.Status(ids::kLeaveBlockMode);
    comm.LeaveBlockMode(resetAfter);
  }
  frame_.FocusTerminal();
  frame_.SetTerminalPaused(false);
  return result;
}

}  // namespace qel
