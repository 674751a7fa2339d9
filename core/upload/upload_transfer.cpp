/*
 * Uploads one window as a chain of steps (colour table, picture creation, bottom-up row reads,
 * optional save), each returning Done to go on or the result that ends the window. Work wraps that
 * chain both for the thread StartTransfer launches and for the synchronous TransferWindow,
 * publishing the result and clearing busy_ before telling the interface. running_ is the stop
 * request, busy_ says a chain is under way, and aborted_ records that the channel's abort request
 * was raised, so that Join can clear it and drain stale bytes. Each start first joins any earlier
 * worker.
 */
#include "core/upload/upload_transfer.h"

#include <cstdio>
#include <cstring>

#include "core/flash/thread_priority.h"
#include "core/image/dib_buffer.h"
#include "core/serial/qel_comm.h"
#include "core/upload/upload_format.h"
#include "core/upload/upload_texts.h"

namespace qel {
namespace {

// A responsive board answers the row in progress well within this; only then
// is the pending read cut short.
constexpr int kPoliteStopMs = 200;

}  // namespace

UploadTransfer::UploadTransfer(CQELCOMM& comm, UploadUi& ui, CDibBuffer& picture)
    : comm_(comm), ui_(ui), picture_(picture) {}

UploadTransfer::~UploadTransfer() {
  // Raises every stop at once, without StopTransfer's polite wait, and releases any Message the
  // worker waits in, so that Join does not wait on the user.
  if (worker_.joinable()) {
    running_.store(false);
    aborted_.store(true);
    comm_.SetAbortRequest(true);
    ui_.ReleaseWorker();
  }
  Join();
}

void UploadTransfer::Join() {
  if (worker_.joinable()) worker_.join();
  // exchange clears the flag, so the abort is undone and the line drained once per raised abort,
  // however often Join runs.
  if (aborted_.exchange(false)) {
    // The stop cut an exchange short: what the board still sends of it
    // would be read as the answer to the next request.
    comm_.SetAbortRequest(false);
    DrainLine(false);
  }
}

void UploadTransfer::StartTransfer(const WindowInfo& info, std::string outputPath) {
  Join();
  // Both flags are set before the thread exists, so a WaitForEnd or StopTransfer right after this
  // call already sees a transfer under way.
  running_.store(true);
  busy_.store(true);
  worker_ = std::thread([this, info, path = std::move(outputPath)] {
    ScopedHighPriority priority;
    Work(info, path);
  });
}

TransferResult UploadTransfer::WaitForEnd() {
  // -1 means no time limit; the Join afterwards only collects a thread whose work has finished.
  ui_.WaitForEnd([this] { return !busy_.load(); }, -1);
  Join();
  return result_.load();
}

// Two stages: first only running_ is cleared and the worker gets 200 ms to notice it between
// requests; only then is the pending read aborted and any Message released, with the remaining
// 9800 ms to end.
bool UploadTransfer::StopTransfer() {
  running_.store(false);
  if (!busy_.load()) {
    Join();
    return true;
  }
  bool ended = ui_.WaitForEnd([this] { return !busy_.load(); }, kPoliteStopMs);
  if (!ended) {
    aborted_.store(true);
    comm_.SetAbortRequest(true);
    ui_.ReleaseWorker();
    ended = ui_.WaitForEnd([this] { return !busy_.load(); }, kStopWaitMs - kPoliteStopMs);
  }
  // On a timeout the thread stays unjoined, and false tells the caller it still runs.
  if (ended) Join();
  return ended;
}

bool UploadTransfer::KeepGoing() {
  // Once the cancel check says yes, running_ stays false, so the check is not called again for
  // this transfer.
  if (running_.load() && cancelCheck_ && cancelCheck_()) running_.store(false);
  return running_.load();
}

void UploadTransfer::Tell(std::string_view text) {
  // Messages are dropped after a stop, so a cancelled transfer does not show the failure the stop
  // caused.
  if (KeepGoing()) ui_.Message(text);
}

bool UploadTransfer::LineLost() {
  // A closed port counts as lost as well as one the channel reports lost.
  if (comm_.IsPortOpen() && !comm_.PortLost()) return false;
  Tell(texts::kLineLost);
  return true;
}

void UploadTransfer::DrainLine(bool wait) {
  while (comm_.ReadBytes(1, wait)) {
  }
}

TransferResult UploadTransfer::TransferWindow(const WindowInfo& info,
                                              const std::string& outputPath) {
  Join();
  running_.store(true);
  busy_.store(true);
  // Same setup as StartTransfer, but Work runs here, so the interface calls meant for the worker
  // come on the caller's thread.
  return Work(info, outputPath);
}

TransferResult UploadTransfer::Work(const WindowInfo& info, const std::string& outputPath) {
  rowErrors_.store(0);
  currentRow_.store(-1);
  ui_.ProgressPosition(0);
  TransferResult result = Transfer(info, outputPath);
  currentRow_.store(-1);
  // A failure seen once a stop was requested is reported as Cancelled, since the stop may have
  // caused it.
  if (result == TransferResult::Failed && !running_.load()) result = TransferResult::Cancelled;
  // Zero marks every row stable again, so painters may read the whole picture while no transfer
  // runs.
  firstStableRow_.store(0, std::memory_order_release);
  // result_ is stored before busy_ clears, so a waiter that sees busy_ false reads this window's
  // result.
  result_.store(result);
  busy_.store(false);
  ui_.TransferEnded();
  return result;
}

TransferResult UploadTransfer::Transfer(const WindowInfo& info, const std::string& outputPath) {
  const UploadFormat format(info.format, info.width);
  if (!format.Known()) {
    Tell(texts::UnknownFormat(info.window, info.format));
    return TransferResult::Failed;
  }
  if (format.BitmapWidth() <= 0 || info.height <= 0) {
    Tell(texts::NoPicture(info.window, info.width, info.height));
    return TransferResult::Failed;
  }
  uint8_t table[UploadFormat::kTableBytes];
  TransferResult result = FillColourTable(format, table);
  if (result == TransferResult::Done) result = CreatePicture(info, format, table);
  if (result == TransferResult::Done) result = ReadRows(info, format);
  if (result != TransferResult::Done) return result;
  // A stop that arrives after the last row leaves ReadRows at Done; this check keeps that picture
  // from being saved.
  if (!KeepGoing()) return TransferResult::Cancelled;
  return SavePicture(outputPath);
}

TransferResult UploadTransfer::FillColourTable(const UploadFormat& format, uint8_t* table) {
  if (format.PaletteEntries() == 0) {
    format.FillFixedColours(invert_, table);
    return TransferResult::Done;
  }
  // Any payload a frame can carry; entries the board leaves out stay black.
  uint8_t palette[CQELCOMM::kMaxPayload] = {};
  // A failure is classed in order: a stop first, then a lost line, and only otherwise is the
  // palette error told.
  if (comm_.GetPalette(palette, sizeof palette) != 0) {
    if (!KeepGoing()) return TransferResult::Cancelled;
    if (LineLost()) return TransferResult::LineLost;
    Tell(texts::kPaletteError);
    return TransferResult::Failed;
  }
  ui_.BoardAnswered();
  format.FillFromPalette(palette, sizeof palette, scaling_, table);
  return TransferResult::Done;
}

TransferResult UploadTransfer::CreatePicture(const WindowInfo& info, const UploadFormat& format,
                                             const uint8_t* table) {
  BitmapInfoHeader header;
  header.width = format.BitmapWidth();
  header.height = info.height;
  header.bitCount = static_cast<uint16_t>(format.BitCount());
  {
    std::lock_guard<std::mutex> lock(pictureMutex_);
    // Set before the picture is replaced under the lock, so a painter reads no rows until the
    // first row is in; on failure it goes back to 0.
    firstStableRow_.store(info.height, std::memory_order_release);
    if (!picture_.Create(header)) {
      firstStableRow_.store(0, std::memory_order_release);
      Tell(texts::NoMemory(info.window, header.width, info.height));
      return TransferResult::Failed;
    }
    picture_.SetColors(table);
  }
  ui_.RowsChanged();
  return TransferResult::Done;
}

bool UploadTransfer::ReadRow(const UploadFormat& format, int n, uint8_t* scratch) {
  uint8_t* row = picture_.Row(n);
  const size_t stride = picture_.Stride();
  // Rows that fit the picture's layout are read straight into it; others go into the zeroed
  // scratch buffer and LayRow converts them, so a short reply leaves zeros, not the previous row's
  // bytes.
  if (format.RowsInPlace()) return comm_.GetWindowRow(n, row, stride) == 0;
  std::memset(scratch, 0, kScratchBytes);
  if (comm_.GetWindowRow(n, scratch, kScratchBytes) != 0) return false;
  format.LayRow(scratch, kScratchBytes, row, stride);
  return true;
}

TransferResult UploadTransfer::ReadRows(const WindowInfo& info, const UploadFormat& format) {
  uint8_t scratch[kScratchBytes];
  int failures = 0;
  // n falls only at the end of the body, so continue asks for the same row again.
  for (int n = info.height - 1; n >= 0;) {
    if (!KeepGoing()) return TransferResult::Cancelled;
    currentRow_.store(n);
    const bool ok = ReadRow(format, n, scratch);
    if (!ok) {
      // A failure that the stop itself caused is none.
      if (!KeepGoing()) return TransferResult::Cancelled;
      if (LineLost()) return TransferResult::LineLost;
    }
    // Retrying formats never skip a row: failures count per window, the third drains the line once
    // and refreshes the interface, and later ones keep retrying until a stop or the cancel check
    // ends the loop.
    if (!ok && format.RetriesRows()) {
      if (++failures == kFailureBudget) {
        // The budget is spent: whatever the board still sends of the failed
        // exchanges would be read as the answers to the next requests.
        DrainLine(true);
        ui_.RowsChanged();
        ui_.ProgressStep();
      }
      continue;  // the same row again
    }
    if (!ok) {
      // Formats without retries count the failure, tell it and go on, leaving that row's pixels
      // untouched.
      ++rowErrors_;
      Tell(texts::RowError(info.window, n));
    } else {
      ui_.BoardAnswered();
    }
    // Published with release order only after the row is written, so a painter that acquires it
    // sees the row's bytes.
    firstStableRow_.store(n, std::memory_order_release);
    ui_.RowsChanged();
    ui_.ProgressStep();
    --n;
  }
  return TransferResult::Done;
}

TransferResult UploadTransfer::SavePicture(const std::string& outputPath) {
  // With no path nothing is written and the window still counts as Done.
  if (outputPath.empty()) return TransferResult::Done;
  std::string reason;
  if (!picture_.SaveBmp(outputPath, &reason)) {
    Tell(texts::CantWrite(outputPath, reason));
    return TransferResult::SaveFailed;
  }
  // Rows skipped by formats without retries are passed on as a count through SavedIncomplete.
  if (rowErrors_.load() > 0) {
    ui_.SavedIncomplete(outputPath, rowErrors_.load());
  } else {
    ui_.Saved(outputPath);
  }
  return TransferResult::Done;
}

}  // namespace qel
