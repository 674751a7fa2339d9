#pragma once
// FlashCommands: the main window's handlers of Flash Erase (32789), Flash
// Load (32791), Erase && Load Flash (32792) and System Reset (32877). Each
// runs the core operation with the main window's ServiceFrame and the GUI's
// ServiceUi, taking the download file from the flash bar's list and the
// options from the profile at the moment of the command.
//
// A flash command that the user cancels, or whose board goes away, ends
// with one message saying so (FlashOperationUi keeps the failures that
// follow from it unseen).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/flash/board_request.h"
#include "core/flash/flash_operations.h"
#include "core/results/board_record.h"
#include "gui/flash/flash_operation_ui.h"

class QWidget;

namespace qel {
namespace results {
class Recorder;
}

class CFlashFileList;
class GuiServiceUi;
class Profile;
class ServiceFrame;

class FlashCommands {
 public:
  // All references must outlive this object; `dialogParent` (the main
  // window) parents the reset dialog.
  FlashCommands(ServiceFrame& frame, GuiServiceUi& ui, Profile& profile, CFlashFileList& files,
                QWidget* dialogParent);
  ~FlashCommands();

  ServiceResult FlashErase();
  ServiceResult FlashLoad();
  ServiceResult EraseAndLoad();
  ServiceResult SystemReset();

  // The board's power switch offered in the reset dialog. Unless set, the
  // open port's own switch is offered when it has one.
  void SetPowerCycle(std::function<void()> powerCycle);

 private:
  // Runs one flash operation of the board request with the current file
  // and the profile's secure download.
  ServiceResult RunRequest(BoardOperation operation);
  // Runs one flash command, and ends it with the one message a Cancel or
  // the loss of the line calls for: after a Cancel, how to get the board
  // out of block mode; after the loss, the device, that it went away and how
  // far the load had come.
  template <typename Command>
  ServiceResult RunFlash(const char* name, bool erases, Command command);
  // The message after the loss: the device, the system's reason, the
  // command `name` and how far the load had come (for a command that
  // `erases`, that the flash may be partly erased).
  std::string LineLostText(const char* name, bool erases) const;
  std::function<void()> PowerCycle() const;
  // Each command's board operation goes on record (the profile's
  // [Results] section says where, or that it does not).
  results::RecordStart StartRecord(const BoardRequest& request) const;
  void Record(const results::RecordStart& start, const BoardRequest& request,
              const BoardOutcome& outcome);

  ServiceFrame& frame_;
  GuiServiceUi& ui_;
  FlashOperationUi flashUi_;
  Profile& profile_;
  CFlashFileList& files_;
  QWidget* dialogParent_;
  std::function<void()> powerCycle_;
  // Kept between commands: a plain erase erases what the last Erase and Load
  // made room for.
  uint32_t eraseLength_ = 0;
  std::unique_ptr<results::Recorder> recorder_;
};

}  // namespace qel
