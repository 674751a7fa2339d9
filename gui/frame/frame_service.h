#pragma once
// CFrameService: what the main window lends a service operation. The
// terminal-paused flag also pauses the display thread, enabling the window
// enables the main window, the focus goes to the terminal window and the
// pump serves waiting window events while the operation waits.

#include "core/service/service_frame.h"

namespace qel {

class CMainFrame;

class CFrameService : public ServiceFrame {
 public:
  CFrameService(CMainFrame& frame, CQELCOMM& comm) : ServiceFrame(comm), frame_(frame) {}

  // Returns once the display thread has finished a batch it was taking, so
  // the operation is then the receive ring's only reader.
  void SetTerminalPaused(bool paused) override;
  void EnableMainWindow(bool enable) override;
  void FocusTerminal() override;
  void PumpMessagesUntilCancel() override;

 private:
  CMainFrame& frame_;
};

}  // namespace qel
