#pragma once
// Transmit Text File...: the file dialog, then the transmit of the chosen
// file to the board (core's TextTransmit) with the busy window showing
// "Transmitting File..." and its Cancel.
//
// Wiring: Run() is the command's handler (enabled while the port is open).
// The frame lends its ServiceFrame, whose SetTerminalPaused must reach the
// display thread (DisplayLoop::SetPaused), and the GUI's ServiceUi, whose
// BusyBegin / BusyEnd show and remove the busy window.

#include <QString>

#include "core/flash/flash_operations.h"
#include "gui/terminal/file_chooser.h"

class QWidget;

namespace qel {

class ServiceFrame;
class ServiceUi;

class TransmitCommand {
 public:
  TransmitCommand(QWidget* window, ServiceFrame& frame, ServiceUi& ui);

  // Runs the command; Cancelled when the dialog was cancelled (nothing sent).
  ServiceResult Run();

  // Replaces the file dialog (tests).
  void SetChooser(FileChooser::Function chooser) { chooser_ = std::move(chooser); }

  static OpenFileRequest Request();

 private:
  QWidget* window_;
  ServiceFrame& frame_;
  ServiceUi& ui_;
  FileChooser::Function chooser_;
};

}  // namespace qel
