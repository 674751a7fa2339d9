#include "gui/frame/frame_service.h"

#include <QCoreApplication>

#include "core/terminal/display_loop.h"
#include "gui/frame/main_frame.h"
#include "gui/terminal/termi_edit.h"

namespace qel {

void CFrameService::SetTerminalPaused(bool paused) {
  ServiceFrame::SetTerminalPaused(paused);
  if (DisplayLoop* display = frame_.Display()) display->SetPaused(paused);
}

void CFrameService::EnableMainWindow(bool enable) {
  frame_.setEnabled(enable);
}

void CFrameService::FocusTerminal() {
  if (CTermiEdit* edit = frame_.TermiEdit()) edit->setFocus();
}

void CFrameService::PumpMessagesUntilCancel() {
  // One pass over what waits now; a Cancel press in it raises the flag and
  // ends the pumping.
  if (!Cancelled()) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace qel
