#include "gui/upload/upload_bridge.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProgressBar>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <algorithm>

#include "gui/app/prompter.h"
#include "gui/app/qt_text.h"

namespace qel {
namespace {

bool OnGuiThread() {
  return QThread::currentThread() == QCoreApplication::instance()->thread();
}

}  // namespace

UploadBridge::UploadBridge(QWidget& owner, QProgressBar& bar, UploadWindow& window)
    : owner_(owner), bar_(bar), window_(window) {}

void UploadBridge::Message(std::string_view text) {
  if (OnGuiThread()) {
    Prompter::Current().Ask(&owner_, ToQString(text), Buttons::Ok, Icon::Exclamation);
    return;
  }
  std::unique_lock<std::mutex> lock(messageMutex_);
  if (released_) return;
  pendingMessage_ = std::string(text);
  QMetaObject::invokeMethod(this, &UploadBridge::ShowPendingMessage, Qt::QueuedConnection);
  messageDone_.wait(lock, [this] { return !pendingMessage_ || released_; });
}

void UploadBridge::ShowPendingMessage() {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(messageMutex_);
    if (!pendingMessage_ || released_) return;
    text = *pendingMessage_;
  }
  Prompter::Current().Ask(&owner_, ToQString(text), Buttons::Ok, Icon::Exclamation);
  {
    std::lock_guard<std::mutex> lock(messageMutex_);
    pendingMessage_.reset();
  }
  messageDone_.notify_all();
}

void UploadBridge::ReleaseWorker() {
  {
    std::lock_guard<std::mutex> lock(messageMutex_);
    released_ = true;
    pendingMessage_.reset();
  }
  messageDone_.notify_all();
}

void UploadBridge::ShowWindowInfo(const WindowInfo& info) {
  window_.ShowWindowInfo(info);
}

void UploadBridge::SetTransferUi(bool transferring) {
  if (transferring) {
    std::lock_guard<std::mutex> lock(messageMutex_);
    released_ = false;
  }
  window_.ShowTransferring(transferring);
  if (!transferring) {
    // The last rows and the bar's last position, without waiting for the
    // refresh.
    bar_.setValue(std::min(position_.load(), bar_.maximum()));
    window_.RepaintPreview();
  }
}

void UploadBridge::ProgressRange(int lower, int upper) {
  bar_.setRange(lower, upper);
  position_.store(lower);
  bar_.setValue(lower);
}

void UploadBridge::ProgressPosition(int position) {
  position_.store(position);
  ShowProgress();
}

void UploadBridge::ProgressStep() {
  ++position_;
  ShowProgress();
}

void UploadBridge::ShowProgress() {
  // At most one update of the bar per refresh time, carrying the latest
  // position: the worker never waits for the bar.
  if (progressPending_.exchange(true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        QTimer::singleShot(kRefreshMs, this, [this] {
          progressPending_.store(false);
          int position = position_.load();
          // Like the bar of the system, the position wraps past the end.
          if (position > bar_.maximum()) position = bar_.minimum();
          bar_.setValue(position);
        });
      },
      Qt::QueuedConnection);
}

void UploadBridge::RowsChanged() {
  // The same for the preview: the rows received so far are painted at most
  // once per refresh time, so painting never holds up the transfer.
  if (repaintPending_.exchange(true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        QTimer::singleShot(kRefreshMs, this, [this] {
          repaintPending_.store(false);
          window_.RepaintPreview();
        });
      },
      Qt::QueuedConnection);
}

void UploadBridge::TransferEnded() {
  QMetaObject::invokeMethod(
      this,
      [this] {
        for (QEventLoop* loop : waits_) loop->quit();
      },
      Qt::QueuedConnection);
}

bool UploadBridge::WaitForEnd(const std::function<bool()>& ended, int maxMs) {
  if (ended()) return true;
  QEventLoop loop;
  QTimer limit;
  limit.setSingleShot(true);
  connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  if (maxMs >= 0) limit.start(maxMs);
  waits_.push_back(&loop);
  // The end may have been posted before this loop was listed: look again
  // once the loop runs.
  QTimer::singleShot(0, &loop, [&] {
    if (ended()) loop.quit();
  });
  loop.exec();
  waits_.erase(std::find(waits_.begin(), waits_.end(), &loop));
  return ended();
}

}  // namespace qel
