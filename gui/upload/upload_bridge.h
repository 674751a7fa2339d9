#pragma once
// The upload's user interface between the transfer's worker and the window.
// The worker's calls (messages, progress, new rows, the end) come on its own
// thread and are handed to the GUI thread here; the range loop's calls come
// on the GUI thread and go straight to the window.
//
// A message from the worker holds it until the user dismissed the box, and
// is released at once by ReleaseWorker (the transfer was stopped or the
// window goes), so neither thread waits on the other. The progress bar and
// the preview follow the worker at most once per kRefreshMs, carrying the
// latest position: the worker never waits for painting.

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/upload/upload_ui.h"

class QEventLoop;
class QProgressBar;
class QWidget;

namespace qel {

// What the bridge asks of the window, on the GUI thread.
class UploadWindow {
 public:
  virtual ~UploadWindow() = default;
  // The window the board reported.
  virtual void ShowWindowInfo(const WindowInfo& info) = 0;
  // The controls for a transfer running (Cancel, the range disabled) or not.
  virtual void ShowTransferring(bool transferring) = 0;
  // The rows received so far are painted.
  virtual void RepaintPreview() = 0;
};

class UploadBridge : public QObject, public UploadUi {
  Q_OBJECT

 public:
  static constexpr int kRefreshMs = 40;

  // `owner`: the parent of the message boxes; `bar`: the transfer's
  // progress bar. Made and used on the GUI thread; both outlive it.
  UploadBridge(QWidget& owner, QProgressBar& bar, UploadWindow& window);

  // --- UploadUi ---
  void Message(std::string_view text) override;
  void ReleaseWorker() override;
  void ShowWindowInfo(const WindowInfo& info) override;
  void SetTransferUi(bool transferring) override;
  void ProgressRange(int lower, int upper) override;
  void ProgressPosition(int position) override;
  void ProgressStep() override;
  void RowsChanged() override;
  void TransferEnded() override;
  bool WaitForEnd(const std::function<bool()>& ended, int maxMs) override;

 private:
  void ShowPendingMessage();
  void ShowProgress();

  QWidget& owner_;
  QProgressBar& bar_;
  UploadWindow& window_;

  std::atomic<int> position_{0};
  std::atomic<bool> progressPending_{false};
  std::atomic<bool> repaintPending_{false};
  std::mutex messageMutex_;
  std::condition_variable messageDone_;
  std::optional<std::string> pendingMessage_;
  bool released_ = false;
  std::vector<QEventLoop*> waits_;  // GUI thread only
};

}  // namespace qel
