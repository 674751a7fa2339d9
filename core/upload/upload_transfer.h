#pragma once
// UploadTransfer: one display window of the board read into a picture on a
// worker thread (StartTransfer), stopped on request (StopTransfer), and
// saved as a BMP file when it ran to its end.
//
// The exchange per window: the palette for formats 4 and 0x82, then every
// row from the bottom line up. Rows of formats 1, 4 and 0x82 come straight
// into the picture and are asked again when they fail (after the third
// failure of a window the line is drained once); rows of 3, 8 and 24 come
// into a scratch buffer, a failed one is reported and skipped.
//
// Threads: the owner (the dialog's or the command line's thread) starts,
// waits for and stops transfers; the worker is the channel's only reader
// while it runs. The picture is replaced under PictureMutex(); the worker
// writes its rows without the lock, and a painter holding the lock reads
// only the rows from FirstStableRow() down, which the worker no longer
// touches.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/upload/upload_ui.h"

namespace qel {

class CDibBuffer;
class CQELCOMM;
class UploadFormat;

enum class TransferResult {
  Done,        // every row asked for; saved when a path was given
  Failed,      // the window could not be transferred (told why); the range goes on
  Cancelled,   // stopped on request
  LineLost,    // the board went away
  SaveFailed,  // the picture could not be written (told why); the range ends
};

class UploadTransfer {
 public:
  static constexpr int kFailureBudget = 3;
  static constexpr int kStopWaitMs = 10000;
  static constexpr int kScratchBytes = 1024;

  // The picture belongs to the caller and must outlive this object.
  UploadTransfer(CQELCOMM& comm, UploadUi& ui, CDibBuffer& picture);
  // Stops a transfer that still runs (without waiting for the user) and
  // waits for the worker.
  ~UploadTransfer();
  UploadTransfer(const UploadTransfer&) = delete;
  UploadTransfer& operator=(const UploadTransfer&) = delete;

  void SetPaletteScaling(int scaling) { scaling_ = scaling; }
  void SetInvert(bool invert) { invert_ = invert; }
  // Also asked before each row: true stops the transfer as Cancel does. A
  // row that keeps failing is asked again until then.
  void SetCancelCheck(std::function<bool()> cancelled) { cancelCheck_ = std::move(cancelled); }

  // Starts the worker for the window just reported. `outputPath` empty:
  // nothing is saved. A transfer must not be running.
  void StartTransfer(const WindowInfo& info, std::string outputPath);
  // Waits, keeping the user interface alive, until the transfer has ended.
  TransferResult WaitForEnd();
  // Asks the worker to stop and waits for it, keeping the user interface
  // alive, for at most kStopWaitMs. True when no worker runs any more.
  bool StopTransfer();
  // The worker's body, on the calling thread (tests, benchmarks).
  TransferResult TransferWindow(const WindowInfo& info, const std::string& outputPath);

  bool Busy() const { return busy_.load(); }
  bool Running() const { return running_.load(); }
  TransferResult LastResult() const { return result_.load(); }
  // Rows of formats 3, 8 and 24 that could not be read in the last transfer.
  int RowErrors() const { return rowErrors_.load(); }
  // The row the worker asks for now; -1 before the first row (the palette)
  // and after the last.
  int CurrentRow() const { return currentRow_.load(); }

  // For painting: hold the mutex, then read rows FirstStableRow() to the
  // bottom line (all rows while no transfer runs).
  std::mutex& PictureMutex() { return pictureMutex_; }
  int FirstStableRow() const { return firstStableRow_.load(std::memory_order_acquire); }

 private:
  TransferResult Work(const WindowInfo& info, const std::string& outputPath);
  // The steps of one window; each returns Done to go on, or how the
  // transfer ends.
  TransferResult Transfer(const WindowInfo& info, const std::string& outputPath);
  TransferResult FillColourTable(const UploadFormat& format, uint8_t* table);
  TransferResult CreatePicture(const WindowInfo& info, const UploadFormat& format,
                               const uint8_t* table);
  TransferResult ReadRows(const WindowInfo& info, const UploadFormat& format);
  // Asks for row `n` and lays it into the picture; false when it failed.
  bool ReadRow(const UploadFormat& format, int n, uint8_t* scratch);
  TransferResult SavePicture(const std::string& outputPath);
  bool KeepGoing();
  // True (and the user told) when the board went away.
  bool LineLost();
  void Tell(std::string_view text);
  void DrainLine(bool wait);
  void Join();

  CQELCOMM& comm_;
  UploadUi& ui_;
  CDibBuffer& picture_;
  int scaling_ = 2;
  bool invert_ = false;
  std::function<bool()> cancelCheck_;

  std::thread worker_;
  std::atomic<bool> running_{false};
  std::atomic<bool> busy_{false};
  std::atomic<bool> aborted_{false};  // the stop raised the channel's abort request
  std::atomic<TransferResult> result_{TransferResult::Done};
  std::atomic<int> rowErrors_{0};
  std::atomic<int> currentRow_{-1};
  std::mutex pictureMutex_;
  std::atomic<int> firstStableRow_{0};
};

}  // namespace qel
