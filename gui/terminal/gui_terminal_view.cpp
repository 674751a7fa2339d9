#include "gui/terminal/gui_terminal_view.h"

#include <QThread>
#include <atomic>

#include "gui/terminal/termi_edit.h"

namespace qel {

// State shared with the queued calls; it outlives the view when a call is
// still queued.
struct GuiTerminalView::Shared {
  std::mutex mutex;
  std::condition_variable done;
  bool cancelled = false;
  uint64_t posted = 0;    // sequence number of the last call handed over
  uint64_t finished = 0;  // sequence number of the last call served
  const AppendPlan* plan = nullptr;
  std::atomic<size_t> length{0};
  mutable std::mutex keyMutex;
  std::string keyCode;
};

GuiTerminalView::GuiTerminalView(CTermiEdit& edit, std::function<void()> keyCodeChanged)
    : shared_(std::make_shared<Shared>()), edit_(edit) {
  shared_->length.store(edit.TextLength());
  std::shared_ptr<Shared> shared = shared_;
  CTermiEdit* target = &edit;
  lengthWatch_ = QObject::connect(edit.document(), &QTextDocument::contentsChanged, &edit,
                                  [shared, target] { shared->length.store(target->TextLength()); });
  keyCodeChanged_ = std::move(keyCodeChanged);
}

GuiTerminalView::~GuiTerminalView() {
  Cancel();
  QObject::disconnect(lengthWatch_);
}

size_t GuiTerminalView::TextLength() {
  return shared_->length.load();
}

void GuiTerminalView::Apply(const AppendPlan& plan) {
  if (QThread::currentThread() == edit_.thread()) {
    if (!shared_->cancelled) edit_.ApplyPlan(plan);
    return;
  }
  std::unique_lock<std::mutex> lock(shared_->mutex);
  if (shared_->cancelled) return;
  const uint64_t sequence = ++shared_->posted;
  shared_->plan = &plan;
  std::shared_ptr<Shared> shared = shared_;
  CTermiEdit* edit = &edit_;
  QMetaObject::invokeMethod(
      edit,
      [shared, edit, sequence] {
        std::lock_guard<std::mutex> served(shared->mutex);
        if (shared->cancelled || shared->finished >= sequence) return;
        edit->ApplyPlan(*shared->plan);
        shared->finished = sequence;
        shared->plan = nullptr;
        shared->done.notify_all();
      },
      Qt::QueuedConnection);
  shared_->done.wait(lock, [&] { return shared_->cancelled || shared_->finished >= sequence; });
  shared_->plan = nullptr;
}

void GuiTerminalView::KeyCode(std::string_view text) {
  {
    std::lock_guard<std::mutex> lock(shared_->keyMutex);
    shared_->keyCode.assign(text);
  }
  // The pane refresh is queued: the display thread never waits for it.
  if (keyCodeChanged_) QMetaObject::invokeMethod(&edit_, keyCodeChanged_, Qt::QueuedConnection);
}

std::string GuiTerminalView::KeyCodeText() const {
  std::lock_guard<std::mutex> lock(shared_->keyMutex);
  return shared_->keyCode;
}

void GuiTerminalView::Cancel() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->cancelled = true;
  shared_->plan = nullptr;
  shared_->done.notify_all();
}

}  // namespace qel
