#include "gui/terminal/transmit_command.h"

#include "core/terminal/log_file.h"
#include "core/terminal/text_transmit.h"
#include "gui/app/qt_text.h"

namespace qel {

TransmitCommand::TransmitCommand(QWidget* window, ServiceFrame& frame, ServiceUi& ui)
    : window_(window), frame_(frame), ui_(ui), chooser_(&FileChooser::Ask) {}

OpenFileRequest TransmitCommand::Request() {
  // The name comes back as typed: the dialog's own suffix rule would turn
  // an existing file or device typed without an extension into a name that
  // does not exist. Run adds the extension only where no such file is.
  return {QStringLiteral("Text Files (*.txt);;Log Files (*.log);;All Files (*)"),
          QStringLiteral("txt"), false};
}

ServiceResult TransmitCommand::Run() {
  const OpenFileRequest request = Request();
  const QString typed = chooser_ ? chooser_(window_, request) : QString();
  if (typed.isEmpty()) return ServiceResult::Cancelled;
  // "notes" sends notes.txt when there is no file "notes"; a file that does
  // not exist either way is named by the transmit as typed plus ".txt".
  return TextTransmit(frame_, ui_)
      .Run(WithDefaultExtension(ToStdString(typed), ToStdString(request.defaultSuffix)));
}

}  // namespace qel
