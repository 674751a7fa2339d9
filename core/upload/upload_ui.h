#pragma once
// What the upload tells its user interface (the upload dialog, the command
// line, tests). The range loop calls on the thread that owns the transfer;
// the transfer worker calls Message, the progress calls, RowsChanged and
// TransferEnded on its own thread.

#include <functional>
#include <string>
#include <string_view>

namespace qel {

// The reply to a window information request.
struct WindowInfo {
  int window = 0;  // 0 .. 65535: the board's number is unsigned
  int width = 0;
  int height = 0;
  int format = 0;
  bool operator==(const WindowInfo&) const = default;
};

class UploadUi {
 public:
  virtual ~UploadUi() = default;

  // A message with an OK button, from either thread. On the worker's thread
  // it returns once the user has dismissed it, or at once after
  // ReleaseWorker().
  virtual void Message(std::string_view text) = 0;
  // Owner thread: a Message waiting on the worker's thread must return now,
  // and none shown from then until the next transfer starts.
  virtual void ReleaseWorker() {}

  // Owner thread: the window the board reported.
  virtual void ShowWindowInfo(const WindowInfo& info) = 0;
  // Owner thread: "Cancel" and the range controls disabled while a window
  // is transferred; "Start" and enabled again when it is not.
  virtual void SetTransferUi(bool transferring) = 0;
  // Owner thread: the progress bar's range for the next window.
  virtual void ProgressRange(int lower, int upper) = 0;

  // Worker thread.
  virtual void ProgressPosition(int position) = 0;
  virtual void ProgressStep() = 0;
  // More rows of the picture are ready to be painted.
  virtual void RowsChanged() {}
  // The board answered a request of the transfer (a row or the palette).
  virtual void BoardAnswered() {}
  // The picture of a window was written to `path`.
  virtual void Saved(const std::string& /*path*/) {}
  // The same, for a picture written with `missingRows` rows that never
  // came (formats without retries); by default told as any other.
  virtual void SavedIncomplete(const std::string& path, int /*missingRows*/) { Saved(path); }
  // The last call of a transfer, after it has ended.
  virtual void TransferEnded() = 0;

  // Owner thread: keeps the user interface alive until `ended()` holds,
  // woken by TransferEnded; gives up after `maxMs` (negative: no limit).
  // True when `ended()` held.
  virtual bool WaitForEnd(const std::function<bool()>& ended, int maxMs) = 0;
};

}  // namespace qel
