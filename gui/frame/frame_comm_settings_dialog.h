#pragma once
// FrameCommSettingsDialog: the communication settings dialog wired to a main
// window. The dialog starts from a copy of the channel's settings; the window
// follows the port list at once and applies the dialog's result on OK
// (CMainFrame::Apply), the one place it takes that result over.

#include "gui/dialogs/comm_settings_dialog.h"

namespace qel {

class CMainFrame;

class FrameCommSettingsDialog : public CCommSettingsDialog {
 public:
  explicit FrameCommSettingsDialog(CMainFrame& frame, QWidget* parent = nullptr);

  // The channel's settings now, as the dialog starts from them.
  static CommSettings InUse(CMainFrame& frame);
};

}  // namespace qel
