/*
 * Runs the upload command: UploadRun is given the reset choice and a callback that builds the
 * upload dialog on the frame's channel, reads the board into it, then runs it through the set
 * runner or else modally.
 */
#include "gui/upload/upload_command.h"

#include "core/service/service_frame.h"
#include "core/upload/upload_run.h"
#include "gui/upload/upload_dialog.h"

namespace qel {

UploadCommand::UploadCommand(ServiceFrame& frame, ServiceUi& ui, Profile& profile,
                             std::function<bool()> resetAfter, QWidget* dialogParent)
    : frame_(frame),
      ui_(ui),
      profile_(profile),
      resetAfter_(std::move(resetAfter)),
      dialogParent_(dialogParent) {}

ServiceResult UploadCommand::Run() {
  // An empty resetAfter_ means no reset; the setting is read once, before the dialog opens.
  const bool reset = resetAfter_ && resetAfter_();
  return UploadRun(frame_, ui_)
      .Run(
          [this] {
            CUploadDialog dialog(frame_.Comm(), profile_, dialogParent_);
            dialog.ReadBoard();
            if (runner_) {
              runner_(dialog);
            } else {
              dialog.exec();
            }
          },
          reset);
}

}  // namespace qel
