/*
 * Builds the settings dialog from the profile and the channel's current port, settings and flow
 * control, and routes port choices and OK back to the frame.
 */
#include "gui/frame/frame_comm_settings_dialog.h"

#include "gui/frame/main_frame.h"

namespace qel {

FrameCommSettingsDialog::FrameCommSettingsDialog(CMainFrame& frame, QWidget* parent)
    : CCommSettingsDialog(
          frame.GetProfile(), InUse(frame), [&frame] { return frame.Comm().DevicePath(); },
          parent) {
  // Each port choice reaches the frame at once, before any OK.
  connect(this, &CCommSettingsDialog::PortChosen, &frame,
          [&frame](int port) { frame.SelectPort(port); });
  connect(this, &QDialog::accepted, &frame, [this, &frame] { frame.Apply(Result()); });
}

CommSettings FrameCommSettingsDialog::InUse(CMainFrame& frame) {
  CQELCOMM& comm = frame.Comm();
  return CommSettings{
      comm.GetPortNumber(), comm.GetPortSettings(), comm.GetFlowControl(), false, {}};
}

}  // namespace qel
