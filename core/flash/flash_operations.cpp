#include "core/flash/flash_operations.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

#include "core/app/service_ui.h"
#include "core/app/strings.h"
#include "core/flash/download_file.h"
#include "core/flash/thread_priority.h"
#include "core/protocol/protocol_error.h"
#include "core/serial/qel_comm.h"
#include "core/service/block_mode_exit.h"
#include "core/service/service_frame.h"
#include "core/service/service_session.h"

namespace qel {
namespace {

constexpr int kRetryBudget = -4;
constexpr size_t kBlockSize = 1024;
constexpr std::string_view kFlashEraseText = "Flash erase ...";
constexpr std::string_view kConnectText = "Connect to QEL-Nx";
constexpr std::string_view kPossiblyNotClear = "Flash-Memory possibly not clear";

// Progress range of a download: one step per block, at least one.
long ProgressBlocks(size_t length) {
  long blocks = std::max<long>(static_cast<long>(length / kBlockSize), 1);
  if (length % kBlockSize != 0) ++blocks;
  return blocks;
}

// What an address error refused: the block, its address in the flash and
// where its bytes lie in the file. The board's flash size is not known here;
// the board is the one to tell that the file goes beyond it.
std::string RefusedBlockText(int block, size_t offset, const std::string& name) {
  char where[128];
  std::snprintf(where, sizeof where,
                "The board refused block %d at address 0x%08zX (from byte %zu of ", block, offset,
                offset);
  return where + name + "): the file may be larger than the board's flash memory.";
}

// The closing request of a secure download writes the held-back block 0.
std::string RefusedFinishText(int blocks, const std::string& name) {
  return "The board refused the closing request of the secure download of " + name + " (" +
         std::to_string(blocks) + " blocks), which writes block 0 at address 0x00000000.";
}

}  // namespace

FlashOperations::FlashOperations(ServiceFrame& frame, ServiceUi& ui)
    : frame_(frame), comm_(frame.Comm()), ui_(ui) {}

bool FlashOperations::AskRetry(int stringId, Icon icon) {
  // A board whose line is gone (unplugged, its server's connection closed)
  // answers no retry: the operation ends at once.
  if (comm_.PortLost()) return false;
  return ui_.Ask(LoadString(stringId), Buttons::RetryCancel, icon) == Answer::Retry;
}

std::string FlashOperations::NoAnswerText(const std::string& waitingFor, int seconds) {
  return "no answer to " + waitingFor + " within " + std::to_string(seconds) + " s";
}

bool FlashOperations::AskRetryUnanswered() {
  if (comm_.PortLost()) return false;
  if (comm_.Protocol().LastError() != ProtocolError::TimedOut) {
    return AskRetry(ids::kCommandFormatError, Icon::Exclamation);
  }
  constexpr int kReadSeconds = SerialChannel::kEmptyPollBudget * SerialChannel::kPollMs / 1000;
  const std::string text = NoAnswerText(waitingFor_, kReadSeconds);
  // The budget grows with every block accepted; a board that has stopped
  // answering is still given up after as many tries in a row as the
  // budget starts with, not minutes later.
  if (++unansweredInARow_ >= -kRetryBudget) {
    ui_.Tell(text + " (" + std::to_string(unansweredInARow_) + " tries)", Icon::Exclamation);
    return false;
  }
  return ui_.Ask(text, Buttons::RetryCancel, Icon::Exclamation) == Answer::Retry;
}

bool FlashOperations::OpenFile(const std::string& path, DownloadFile* file, bool load) {
  fileFailed_ = true;  // until the file is found usable
  if (path.empty()) {
    ui_.Tell(LoadString(ids::kNoFileToDownload), Icon::Exclamation);
    return false;
  }
  switch (image_ ? file->Use(image_) : file->Open(path)) {
    case DownloadFile::Opened::Ok:
      fileFailed_ = false;
      return true;
    case DownloadFile::Opened::Empty:
      // An erase makes room for it; a load of nothing is refused.
      if (!load) return (fileFailed_ = false, true);
      ui_.Tell(EmptyFileText(path), Icon::Exclamation);
      return false;
    case DownloadFile::Opened::TooLarge:
      ui_.Tell(TooLargeText(path, file->Size()), Icon::Exclamation);
      return false;
    case DownloadFile::Opened::Failed:
      break;
  }
  ui_.Tell(FailedToOpenText(path, file->Error()), Icon::Exclamation);
  return false;
}

template <typename Step>
bool FlashOperations::Guarded(Step step) {
  try {
    return step();
  } catch (const std::exception& e) {
    TellUnexpected(e.what());
  } catch (...) {
    TellUnexpected("unknown failure");
  }
  return false;
}

void FlashOperations::TellUnexpected(const char* what) {
  try {
    ui_.Tell(std::string(LoadString(ids::kError)) + ": " + what, Icon::Stop);
  } catch (...) {
    // The user interface itself failed; the operation still ends in order.
  }
}

bool FlashOperations::EnterBlockMode() {
  waitingFor_ = "the block-mode request";
  return Guarded([this] { return comm_.EnterBlockMode() == 0; });
}

void FlashOperations::LeaveBlockModeIfNotCancelled() {
  if (frame_.Cancelled()) return;
  // A Cancel from here on (even one whose abort request the exit request
  // clears before it goes out) still ends the wait for the answer soon.
  BlockModeExit exit(frame_);
  waitingFor_ = "the exit request";
  const bool left = Guarded([this, &exit] {
    ui_.Status(ids::kLeaveBlockMode);
    return exit.Leave(true) == 0;
  });
  if (left) waitingFor_.clear();
  if (!left && !frame_.Cancelled()) {
    Guarded([this] {
      ui_.Tell(kStillInBlockModeText, Icon::Exclamation);
      return true;
    });
  }
}

ServiceResult FlashOperations::Outcome(bool succeeded) const {
  if (succeeded) return ServiceResult::Done;
  return frame_.Cancelled() ? ServiceResult::Cancelled : ServiceResult::Failed;
}

FlashOperations::Phase FlashOperations::EraseAndVerify() {
  constexpr Icon exclamation = Icon::Exclamation;
  for (int budget = kRetryBudget; budget < 0; ++budget) {
    if (frame_.Cancelled()) return Phase::Failed;
    waitingFor_ = "the erase";
    if (comm_.EraseFlashMem(eraseLength_) != 0) {
      if (!AskRetry(ids::kCommunicationError, exclamation)) return Phase::Failed;
      continue;
    }
    int status = 0;
    waitingFor_ = "the erase status";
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

int FlashOperations::AfterRejectedBlock(int result, int budget, const std::string& refused) {
  switch (result) {
    case -1:
      return AskRetry(ids::kProgrammingError, Icon::Exclamation) ? budget + 1 : 0;
    case -2:
      // Whatever the user presses, an address error ends the download.
      ui_.Ask(std::string(LoadString(ids::kAddressError)) + "\n" + refused, Buttons::RetryCancel,
              Icon::Stop);
      return 0;
    case -3:
      ui_.Tell(LoadString(ids::kFlashNotClear), Icon::Stop);
      return 0;
    default:
      ui_.Tell(LoadString(ids::kError), Icon::Stop);
      return 0;
  }
}

FlashOperations::Phase FlashOperations::Download(DownloadFile& file, const std::string& name,
                                                 bool secure) {
  ScopedHighPriority priority;
  const size_t length = static_cast<size_t>(file.Size());
  // The block being sent; after the loop, the last one accepted.
  uint8_t block[kBlockSize] = {};

  char info[64];
  std::snprintf(info, sizeof info, "\n%li Byte", static_cast<long>(length));
  ui_.ProgressInfo(name + info);
  ui_.ProgressPosition(0);
  const long blocks = ProgressBlocks(length);
  ui_.ProgressRange(0, blocks);
  bytesDone_ = 0;
  unansweredInARow_ = 0;

  int budget = kRetryBudget;
  size_t offset = 0;
  size_t blockLength = 0;
  int blockNumber = 0;
  while (offset < length && budget < 0 && !frame_.Cancelled()) {
    blockLength = std::min(kBlockSize, length - offset);
    if (!file.Read(offset, blockLength, block)) {
      // The file changed or became unreadable while it was being sent.
      ui_.Tell(FailedToOpenText(name, file.Error()), Icon::Exclamation);
      fileFailed_ = true;
      budget = 0;
      break;
    }
    const int len = static_cast<int>(blockLength);
    waitingFor_ = "block " + std::to_string(blockNumber + 1) + " of " + std::to_string(blocks);
    const int sent = (secure && blockNumber == 0) ? comm_.ProgramFirstBlock(0, len, block)
                                                  : comm_.ProgramBlock(blockNumber, len, block);
    int result = 0;
    if (sent != 0 || comm_.ReadProgramResult(&result) != 0) {
      budget = AskRetryUnanswered() ? budget + 1 : 0;
      continue;
    }
    if (result == 0) {
      offset += blockLength;
      bytesDone_ = offset;
      unansweredInARow_ = 0;
      ui_.ProgressStep();
      ++blockNumber;
      --budget;
    } else {
      budget = AfterRejectedBlock(result, budget, RefusedBlockText(blockNumber, offset, name));
    }
  }

  if (secure) {
    // The finish repeats the last block's bytes; an empty file sends none.
    // (When the blocks did not all go through, the loop below does not run.)
    const uint8_t* last = block;
    bool accepted = false;
    while (budget < 0 && !frame_.Cancelled() && !accepted) {
      int result = 0;
      waitingFor_ = "the end of the secure download";
      if (comm_.FinishSecureDownload(blockNumber, static_cast<int>(blockLength), last) != 0 ||
          comm_.ReadProgramResult(&result) != 0) {
        budget = AskRetryUnanswered() ? budget + 1 : 0;
        continue;
      }
      if (result == 0) {
        accepted = true;
        --budget;
      } else {
        budget = AfterRejectedBlock(result, budget, RefusedFinishText(blockNumber, name));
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
  fileFailed_ = false;
  if (eraseLength_ == 0) {
    // No Erase && Load has set the length yet: make room for the selected file.
    if (downloadFile.empty()) {
      ui_.Tell(LoadString(ids::kNoFileToDownload), Icon::Exclamation);
      fileFailed_ = true;
      return ServiceResult::Failed;
    }
    DownloadFile file;
    if (!OpenFile(downloadFile, &file, false)) return ServiceResult::Failed;
    eraseLength_ = EraseLengthFor(file.Size());
  }

  ServiceSession session(frame_, ui_);
  session.HoldNoTimeout();
  session.ShowBusy(kFlashEraseText);
  session.PauseTerminal();
  ui_.Status(ids::kEnterBlockMode);

  bool erased = false;
  if (!EnterBlockMode()) {
    ui_.Tell(LoadString(ids::kCantStartBlockMode), Icon::Exclamation);
  } else if (Guarded([this] { return EraseAndVerify() == Phase::Ok; })) {
    erased = true;
    ui_.Tell(LoadString(ids::kEraseSuccessful), Icon::Information);
  }
  session.EnableWindow();
  LeaveBlockModeIfNotCancelled();
  const ServiceResult result = Outcome(erased);
  session.StopUnlessCancelled();
  session.Leave();
  return result;
}

ServiceResult FlashOperations::FlashLoad(const std::string& downloadFile, bool secureDownload) {
  DownloadFile file;
  if (!OpenFile(downloadFile, &file, true)) return ServiceResult::Failed;

  ServiceSession session(frame_, ui_);
  session.ShowProgress(ids::kLoadFlashMemory);
  session.PauseTerminal();
  ui_.Status(ids::kEnterBlockMode);
  ui_.ProgressInfo(kConnectText);

  bool loaded = false;
  if (!EnterBlockMode()) {
    session.EnableWindow();
    session.CloseServiceWindow();
    ui_.Tell(LoadString(ids::kCantStartBlockMode), Icon::Exclamation);
  } else {
    loaded = Guarded([&] { return Download(file, downloadFile, secureDownload) == Phase::Ok; });
    session.EnableWindow();
    session.CloseServiceWindow();
  }
  LeaveBlockModeIfNotCancelled();
  session.Leave();
  return Outcome(loaded);
}

ServiceResult FlashOperations::EraseAndLoad(const std::string& downloadFile, bool secureDownload) {
  DownloadFile file;
  if (!OpenFile(downloadFile, &file, true)) return ServiceResult::Failed;
  eraseLength_ = EraseLengthFor(file.Size());

  ServiceSession session(frame_, ui_);
  session.HoldNoTimeout();
  session.ShowBusy(kFlashEraseText);
  session.PauseTerminal();
  ui_.Status(ids::kEnterBlockMode);

  const bool entered = EnterBlockMode();
  const bool erased =
      entered && Guarded([this] { return EraseAndVerify() == Phase::Ok; }) && !frame_.Cancelled();
  // Only the erase waits without a time-out.
  session.ReleaseNoTimeout();
  bool loaded = false;
  if (!entered) {
    session.EnableWindow();
    session.CloseServiceWindow();
    ui_.Tell(LoadString(ids::kCantStartBlockMode), Icon::Exclamation);
  } else if (erased) {
    session.CloseServiceWindow();
    session.ShowProgress(ids::kLoadFlashMemory);
    loaded = Guarded([&] { return Download(file, downloadFile, secureDownload) == Phase::Ok; });
    session.EnableWindow();
    session.CloseServiceWindow();
  } else {
    session.CloseServiceWindow();
  }
  LeaveBlockModeIfNotCancelled();
  session.Leave();
  return Outcome(loaded);
}

}  // namespace qel
