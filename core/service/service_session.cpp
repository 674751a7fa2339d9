#include "core/service/service_session.h"

#include "core/app/service_ui.h"
#include "core/serial/qel_comm.h"
#include "core/service/service_frame.h"

namespace qel {

// Each step below marks itself done before it calls out, so a step whose
// call throws is not repeated and the steps after it still run.

ServiceSession::ServiceSession(ServiceFrame& frame, ServiceUi& ui) : frame_(frame), ui_(ui) {
  disabled_ = true;
  focusOwed_ = true;
  frame_.EnableMainWindow(false);
  // Each operation starts with a fresh cancel state: an abort request left
  // by the closing step of the one before must not end its first read.
  frame_.ClearCancel();
  frame_.Comm().SetAbortRequest(false);
}

ServiceSession::~ServiceSession() {
  // Leave may throw (a user interface call); what it had not reached yet is
  // still given back.
  for (;;) {
    try {
      Leave();
      return;
    } catch (...) {
    }
  }
}

void ServiceSession::HoldNoTimeout() {
  if (noTimeout_) return;
  noTimeout_ = true;
  frame_.Comm().SetNoTimeout(true);
}

void ServiceSession::ReleaseNoTimeout() {
  if (!noTimeout_) return;
  noTimeout_ = false;
  frame_.Comm().SetNoTimeout(false);
}

void ServiceSession::ShowBusy(std::string_view text) {
  CloseServiceWindow();
  window_ = Window::Busy;
  ui_.BusyBegin(text);
}

void ServiceSession::ShowProgress(int captionStringId) {
  CloseServiceWindow();
  window_ = Window::Progress;
  ui_.ProgressBegin(captionStringId);
}

void ServiceSession::CloseServiceWindow() {
  const Window open = window_;
  window_ = Window::None;
  if (open == Window::Busy) ui_.BusyEnd();
  if (open == Window::Progress) ui_.ProgressEnd();
}

void ServiceSession::PauseTerminal() {
  if (paused_) return;
  paused_ = true;
  frame_.SetTerminalPaused(true);
}

void ServiceSession::ResumeTerminal() {
  if (!paused_) return;
  paused_ = false;
  frame_.SetTerminalPaused(false);
}

void ServiceSession::EnableWindow() {
  if (!disabled_) return;
  disabled_ = false;
  frame_.EnableMainWindow(true);
}

void ServiceSession::StopUnlessCancelled() {
  if (!frame_.Cancelled()) frame_.StopService();
}

void ServiceSession::Leave() {
  CloseServiceWindow();
  EnableWindow();
  if (focusOwed_) {
    focusOwed_ = false;
    frame_.FocusTerminal();
  }
  ResumeTerminal();
  ReleaseNoTimeout();
}

}  // namespace qel
