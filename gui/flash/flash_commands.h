#pragma once
// FlashCommands: the main window's handlers of Flash Erase (32789), Flash
// Load (32791), Erase && Load Flash (32792) and System Reset (32877). Each
// runs the core operation with the main window's ServiceFrame and the GUI's
// ServiceUi, taking the download file from the flash bar's list and the
// options from the profile at the moment of the command.

#include <functional>

#include "core/flash/flash_operations.h"

class QWidget;

namespace qel {

class CFlashFileList;
class Profile;
class ServiceFrame;
class ServiceUi;

class FlashCommands {
 public:
  // All references must outlive this object; `dialogParent` (the main
  // window) parents the reset dialog.
  FlashCommands(ServiceFrame& frame, ServiceUi& ui, Profile& profile, CFlashFileList& files,
                QWidget* dialogParent);

  ServiceResult FlashErase();
  ServiceResult FlashLoad();
  ServiceResult EraseAndLoad();
  ServiceResult SystemReset();

  // The board's power switch offered in the reset dialog. Unless set, the
  // open port's own switch is offered when it has one.
  void SetPowerCycle(std::function<void()> powerCycle);

 private:
  bool SecureDownload() const;
  // After a cancelled flash command the user learns how to get the board
  // out of block mode.
  ServiceResult AfterFlash(ServiceResult result);
  std::function<void()> PowerCycle() const;

  ServiceFrame& frame_;
  ServiceUi& ui_;
  Profile& profile_;
  CFlashFileList& files_;
  QWidget* dialogParent_;
  std::function<void()> powerCycle_;
  // One for the window's lifetime: it keeps the erase length between commands.
  FlashOperations flash_;
};

}  // namespace qel
