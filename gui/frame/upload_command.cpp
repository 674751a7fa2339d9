/*
 * Registers the main window's Upload command and runs it. The table entry builds an UploadCommand
 * from the frame's service, UI and profile, with a callback that reads "Reset after Upload" from
 * the frame's settings. Run reads that flag once and hands UploadRun a step that builds the upload
 * dialog on the port and reads the board. It then either passes the dialog to the set runner or
 * runs it modally.
 */
#include "gui/frame/upload_command.h"

#include <memory>

#include "core/service/service_frame.h"
#include "core/upload/upload_run.h"
#include "gui/frame/command_table.h"
#include "gui/frame/frame_command.h"
#include "gui/frame/main_frame.h"
#include "gui/upload/upload_dialog.h"

namespace qel {
namespace {

// "&Upload" (32887) of the main window; "Reset after Upload" as the window
// holds it when the command runs.
const FrameCommand kUpload(cmd::kUpload, [](CMainFrame& frame) {
  // The shared pointer lets the returned closure keep the command alive for as long as the closure
  // itself lives.
  auto command = std::make_shared<UploadCommand>(
      frame.Service(), frame.Ui(), frame.GetProfile(),
      [&frame] { return frame.Settings().resetAfterUpload != 0; }, &frame);
  return [command] { command->Run(); };
});

}  // namespace

UploadCommand::UploadCommand(ServiceFrame& frame, ServiceUi& ui, Profile& profile,
                             std::function<bool()> resetAfter, QWidget* dialogParent)
    : frame_(frame),
      ui_(ui),
      profile_(profile),
      resetAfter_(std::move(resetAfter)),
      dialogParent_(dialogParent) {}

ServiceResult UploadCommand::Run() {
  // The setting is read once, when Run starts; with no callback there is no reset.
  const bool reset = resetAfter_ && resetAfter_();
  return UploadRun(frame_, ui_)
      .Run(
          [this] {
            CUploadDialog dialog(frame_.Comm(), profile_, dialogParent_);
            dialog.ReadBoard();
            // When a runner is set, it gets the dialog instead of exec.
            if (runner_) {
              runner_(dialog);
            } else {
              dialog.exec();
            }
          },
          reset);
}

}  // namespace qel
