#include "core/flash/flash_operations.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/app/service_frame.h"
#include "core/app/service_ui.h"
#include "core/app/strings.h"
#include "core/flash/download_file.h"
#include "core/flash/thread_priority.h"
#include "core/serial/qel_comm.h"

namespace qel {
namespace {

constexpr int kRetryBudget = -4;
constexpr size_t kBlockSize = 1024;
constexpr std::string_view kFlashEraseText = "Flash erase ...";
constexpr std::string_view kConnectText = "Connect to QEL-Nx";
constexpr std::string_view kPossiblyNotClear = "Flash-Memory possibly not clear";
constexpr std::string_view kNotEnoughMemory = "Not enough memory";

// Progress range of a download: one step per block, at least one.
long ProgressBlocks(size_t length) {
  long blocks = std::max<long>(static_cast<long>(length / kBlockSize), 1);
  if (length % kBlockSize != 0) ++blocks;
  return blocks;
}

}  // namespace

FlashOperations::FlashOperations(ServiceFrame& frame, ServiceUi& ui)
    : frame_(frame), comm_(frame.Comm()), ui_(ui) {}

bool FlashOperations::AskRetry(int stringId, Icon icon) {
  return ui_.Ask(LoadString(stringId), Buttons::RetryCancel, icon) == Answer::Retry;
}

bool FlashOperations::LoadFile(const std::string& path, std::vector<uint8_t>* image) {
  if (path.empty()) {
    ui_.Tell(LoadString(ids::kNoFileToDownload), Icon::Exclamation);
    return false;
  }
  switch (ReadDownloadFile(path, image)) {
    case DownloadRead::Ok:
      return true;
    case DownloadRead::NoMemory:
      ui_.Tell(kNotEnoughMemory, Icon::Exclamation);
      return false;
    case DownloadRead::OpenFailed:
      break;
  }
  ui_.Tell(LoadString(ids::kFailedToOpenFile), Icon::Exclamation);
  return false;
}

void FlashOperations::LeaveBlockModeIfNotCancelled() {
  if (frame_.Cancelled()) return;
  ui_.Status(ids::kLeaveBlockMode);
  comm_.LeaveBlockMode(true);
}

ServiceResult FlashOperations::Outcome(bool succeeded) const {
  if (succeeded) return ServiceResult::Done;
  return frame_.Cancelled() ? ServiceResult::Cancelled : ServiceResult::Failed;
}

FlashOperations::Phase FlashOperations::EraseAndVerify() {
  constexpr Icon exclamation = Icon::Exclamation;
  for (int budget = kRetryBudget; budget < 0; ++budget) {
    if (frame_.Cancelled()) return Phase::Failed;
    if (comm_.EraseFlashMem(eraseLength_) != 0) {
      if (!AskRetry(ids::kCommunicationError, exclamation)) return Phase::Failed;
      continue;
    }
    int status = 0;
    if (comm_.GetFlashMemStatus(&status) != 0) {
      if (frame_.Cancelled()) {
        ui_.Tell(kPossiblyNotClear, Icon::Exclamation);
        return Phase::Failed;
      }
      if (!AskRetry(ids::kCommunicationError, exclamation)) return Phase::Failed;
      continue;
    }
    if (status != 0) {
      if (!AskRetry(ids::kFlashNotClear, exclamation)) return Phase::Failed;
      continue;
    }
    return Phase::Ok;
  }
  return Phase::Failed;
}

int FlashOperations::AfterRejectedBlock(int result, int budget) {
  switch (result) {
    case -1:
      return AskRetry(ids::kProgrammingError, Icon::Exclamation) ? budget + 1 : 0;
    case -2:
      // Whatever the user presses, an address error ends the download.
      ui_.Ask(LoadString(ids::kAddressError), Buttons::RetryCancel, Icon::Stop);
      return 0;
    case -3:
      ui_.Tell(LoadString(ids::kFlashNotClear), Icon::Stop);
      return 0;
    default:
      ui_.Tell(LoadString(ids::kError), Icon::Stop);
      return 0;
  }
}

FlashOperations::Phase FlashOperations::Download(const std::vector<uint8_t>& image,
                                                 const std::string& name, bool secure) {
  ScopedHighPriority priority;
  const size_t length = image.size();
  constexpr Icon exclamation = Icon::Exclamation;

  char info[64];
  std::snprintf(info, sizeof info, "\n%li Byte", static_cast<long>(length));
  ui_.ProgressInfo(name + info);
  ui_.ProgressPosition(0);
  ui_.ProgressRange(0, ProgressBlocks(length));

  int budget = kRetryBudget;
  size_t offset = 0;
  size_t blockLength = 0;
  int blockNumber = 0;
  while (offset < length && budget < 0 && !frame_.Cancelled()) {
    blockLength = std::min(kBlockSize, length - offset);
    const uint8_t* block = image.data() + offset;
    const int len = static_cast<int>(blockLength);
    const int sent = (secure && blockNumber == 0) ? comm_.ProgramFirstBlock(0, len, block)
                                                  : comm_.ProgramBlock(blockNumber, len, block);
    int result = 0;
    if (sent != 0 || comm_.ReadProgramResult(&result) != 0) {
      budget = AskRetry(ids::kCommandFormatError, exclamation) ? budget + 1 : 0;
      continue;
    }
    if (result == 0) {
      offset += blockLength;
      ui_.ProgressStep();
      ++blockNumber;
      --budget;
    } else {
      budget = AfterRejectedBlock(result, budget);
    }
  }

  if (secure) {
    // The finish repeats the last block's bytes; an empty file sends none.
    // (When the blocks did not all go through, the loop below does not run.)
    const uint8_t* last = image.data() + (offset >= blockLength ? offset - blockLength : 0);
    bool accepted = false;
    while (budget < 0 && !frame_.Cancelled() && !accepted) {
      int result = 0;
      if (comm_.FinishSecureDownload(blockNumber, static_cast<int>(blockLength), last) != 0 ||
          comm_.ReadProgramResult(&result) != 0) {
        budget = AskRetry(ids::kCommandFormatError, exclamation) ? budget + 1 : 0;
        continue;
      }
      if (result == 0) {
        accepted = true;
        --budget;
      } else {
        budget = AfterRejectedBlock(result, budget);
      }
    }
  }

  if (budget != 0 && !frame_.Cancelled()) {
    ui_.Tell(LoadString(ids::kDownloadSuccessful), Icon::Information);
    return Phase::Ok;
  }
  return Phase::Failed;
}

ServiceResult FlashOperations::FlashErase(const std::string& downloadFile) {
  if (eraseLength_ == 0) {
    // No Erase && Load has set the length yet: make room for the selected file.
    if (downloadFile.empty()) {
      ui_.Tell(LoadString(ids::kNoFileToDownload), Icon::Exclamation);
      return ServiceResult::Failed;
    }
    std::error_code error;
    const auto size = std::filesystem::file_size(downloadFile, error);
    if (error) {
      ui_.Tell(LoadString(ids::kFailedToOpenFile), Icon::Exclamation);
      return ServiceResult::Failed;
    }
    eraseLength_ = EraseLengthFor(size);
  }

  frame_.EnableMainWindow(false);
  frame_.ClearCancel();
  comm_.SetNoTimeout(true);
  ui_.BusyBegin(kFlashEraseText);
  frame_.SetTerminalPaused(true);
  ui_.Status(ids::kEnterBlockMode);

  bool erased = false;
  if (comm_.EnterBlockMode() != 0) {
    ui_.Tell(LoadString(ids::kCantStartBlockMode), Icon::Exclamation);
  } else if (EraseAndVerify() == Phase::Ok) {
    erased = true;
    ui_.Tell(LoadString(ids::kEraseSuccessful), Icon::Information);
  }
  frame_.EnableMainWindow(true);
  LeaveBlockModeIfNotCancelled();
  const ServiceResult result = Outcome(erased);
  // The closing step every busy-window operation shares: stop the service
  // (which leaves an abort request for the next read), then drop the window.
  if (!frame_.Cancelled()) frame_.StopService();
  ui_.BusyEnd();
  frame_.FocusTerminal();
  frame_.SetTerminalPaused(false);
  comm_.SetNoTimeout(false);
  return result;
}

ServiceResult FlashOperations::FlashLoad(const std::string& downloadFile, bool secureDownload) {
  std::vector<uint8_t> image;
  if (!LoadFile(downloadFile, &image)) return ServiceResult::Failed;

  frame_.EnableMainWindow(false);
  frame_.ClearCancel();
  ui_.ProgressBegin(ids::kLoadFlashMemory);
  frame_.SetTerminalPaused(true);
  ui_.Status(ids::kEnterBlockMode);
  ui_.ProgressInfo(kConnectText);

  bool loaded = false;
  if (comm_.EnterBlockMode() != 0) {
    frame_.EnableMainWindow(true);
    ui_.ProgressEnd();
    ui_.Tell(LoadString(ids::kCantStartBlockMode), Icon::Exclamation);
  } else {
    loaded = Download(image, downloadFile, secureDownload) == Phase::Ok;
    frame_.EnableMainWindow(true);
    ui_.ProgressEnd();
  }
  LeaveBlockModeIfNotCancelled();
  frame_.FocusTerminal();
  frame_.SetTerminalPaused(false);
  return Outcome(loaded);
}

ServiceResult FlashOperations::EraseAndLoad(const std::string& downloadFile, bool secureDownload) {
  std::vector<uint8_t> image;
  if (!LoadFile(downloadFile, &image)) return ServiceResult::Failed;
  eraseLength_ = EraseLengthFor(image.size());

  comm_.SetNoTimeout(true);
  frame_.EnableMainWindow(false);
  frame_.ClearCancel();
  ui_.BusyBegin(kFlashEraseText);
  frame_.SetTerminalPaused(true);
  ui_.Status(ids::kEnterBlockMode);

  bool loaded = false;
  if (comm_.EnterBlockMode() != 0) {
    comm_.SetNoTimeout(false);
    frame_.EnableMainWindow(true);
    ui_.BusyEnd();
    ui_.Tell(LoadString(ids::kCantStartBlockMode), Icon::Exclamation);
  } else if (EraseAndVerify() == Phase::Ok && !frame_.Cancelled()) {
    comm_.SetNoTimeout(false);
    ui_.BusyEnd();
    ui_.ProgressBegin(ids::kLoadFlashMemory);
    loaded = Download(image, downloadFile, secureDownload) == Phase::Ok;
    frame_.EnableMainWindow(true);
    ui_.ProgressEnd();
  } else {
    comm_.SetNoTimeout(false);
    ui_.BusyEnd();
  }
  LeaveBlockModeIfNotCancelled();
  frame_.EnableMainWindow(true);
  frame_.FocusTerminal();
  frame_.SetTerminalPaused(false);
  return Outcome(loaded);
}

}  // namespace qel
