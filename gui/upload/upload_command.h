#pragma once
// UploadCommand: the main window's Upload command (32887). Puts the board
// into block mode behind the busy window, runs the upload dialog modally,
// and leaves block mode afterwards (with a reset when "Reset after Upload"
// is set).

#include <functional>

#include "core/flash/flash_operations.h"

class QWidget;

namespace qel {

class CUploadDialog;
class Profile;
class ServiceFrame;
class ServiceUi;

class UploadCommand {
 public:
  // How the dialog is run; tests replace the modal run.
  using DialogRunner = std::function<void(CUploadDialog&)>;

  // `resetAfter` is asked each time the command runs; `dialogParent`
  // parents the dialog.
  UploadCommand(ServiceFrame& frame, ServiceUi& ui, Profile& profile,
                std::function<bool()> resetAfter, QWidget* dialogParent);

  ServiceResult Run();
  void SetDialogRunner(DialogRunner runner) { runner_ = std::move(runner); }

 private:
  ServiceFrame& frame_;
  ServiceUi& ui_;
  Profile& profile_;
  std::function<bool()> resetAfter_;
  QWidget* dialogParent_;
  DialogRunner runner_;
};

}  // namespace qel
