#include "gui/terminal/transmit_command.h"

#include "core/terminal/text_transmit.h"
#include "gui/app/qt_text.h"

namespace qel {

TransmitCommand::TransmitCommand(QWidget* window, ServiceFrame& frame, ServiceUi& ui)
    : window_(window), frame_(frame), ui_(ui), chooser_(&FileChooser::Ask) {}

OpenFileRequest TransmitCommand::Request() {
  return {QStringLiteral("Text Files (*.txt);;Log Files (*.log);;All Files (*)"),
          QStringLiteral("txt"), true};
}

ServiceResult TransmitCommand::Run() {
  const QString path = chooser_ ? chooser_(window_, Request()) : QString();
  if (path.isEmpty()) return ServiceResult::Cancelled;
  return TextTransmit(frame_, ui_).Run(ToStdString(path));
}

}  // namespace qel
