#include "gui/terminal/gui_terminal_view.h"

#include <QMetaObject>
#include <QTextDocument>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <vector>

#include "core/serial/code_page.h"
#include "gui/terminal/termi_edit.h"

namespace qel {

// State shared with the queued calls; it outlives the view when a call is
// still queued.
struct GuiTerminalView::Shared {
  std::mutex mutex;
  std::condition_variable room;
  std::atomic<bool> cancelled{false};  // written under the mutex
  // A ring of plans; the plans keep their buffers, so queuing allocates
  // nothing once they have grown.
  std::vector<AppendPlan> plans = std::vector<AppendPlan>(kQueuedPlans);
  size_t head = 0;
  size_t count = 0;
  size_t queuedChars = 0;
  bool drainPosted = false;
  // The screen's length once everything queued is shown.
  long long predicted = 0;
  // GUI thread only: the window's length after its last change, and whether
  // the change under way is the drain's own.
  long long shownLength = 0;
  bool draining = false;
  QString combined;  // reused by every drain

  mutable std::mutex keyMutex;
  std::string keyCode;
  std::atomic<bool> keyPosted{false};      // one pane refresh waiting at most
  std::atomic<bool> settledPosted{false};  // one settled call waiting at most
};

size_t GuiTerminalView::ScreenChars(std::string_view text) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    if ((b & 0xC0) == 0x80) continue;                         // continuation byte
    if (b >= 0xF0) ++chars;                                   // outside the BMP: two UTF-16 units
    if (b == '\n' && i > 0 && text[i - 1] == '\r') continue;  // CR LF is one break
    ++chars;
  }
  return chars;
}

GuiTerminalView::GuiTerminalView(CTermiEdit& edit, std::function<void()> keyCodeChanged,
                                 std::function<void()> settled)
    : shared_(std::make_shared<Shared>()),
      edit_(edit),
      keyCodeChanged_(std::move(keyCodeChanged)),
      settled_(std::move(settled)) {
  for (AppendPlan& slot : shared_->plans) slot.text.reserve(kDisplayBatch * 5);
  shared_->shownLength = static_cast<long long>(edit.TextLength());
  shared_->predicted = shared_->shownLength;
  std::shared_ptr<Shared> shared = shared_;
  CTermiEdit* target = &edit;
  // Typing, Clear All and the like change the screen outside the queue.
  QObject::connect(edit.document(), &QTextDocument::contentsChanged, &edit, [shared, target] {
    const long long now = static_cast<long long>(target->TextLength());
    if (!shared->draining) {
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->predicted = std::max(0LL, shared->predicted + now - shared->shownLength);
    }
    shared->shownLength = now;
  });
}

GuiTerminalView::~GuiTerminalView() {
  Cancel();
}

size_t GuiTerminalView::TextLength() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return static_cast<size_t>(shared_->predicted);
}

void GuiTerminalView::Apply(const AppendPlan& plan) {
  const size_t chars = ScreenChars(plan.text);
  std::unique_lock<std::mutex> lock(shared_->mutex);
  Shared& s = *shared_;
  s.room.wait(lock, [&] {
    return s.cancelled || s.count == 0 ||
           (s.count < kQueuedPlans && s.queuedChars + chars <= kQueuedChars);
  });
  if (s.cancelled) return;
  AppendPlan& slot = s.plans[(s.head + s.count) % kQueuedPlans];
  slot.trimFront = plan.trimFront;
  slot.erase = plan.erase;
  slot.text.assign(plan.text);
  ++s.count;
  s.queuedChars += chars;
  // The same arithmetic as the window's: trim, erase, append, each clamped.
  long long length = s.predicted;
  length -= std::min<long long>(length, static_cast<long long>(plan.trimFront));
  length -= std::min<long long>(length, static_cast<long long>(plan.erase));
  s.predicted = length + static_cast<long long>(chars);
  if (!s.drainPosted) {
    s.drainPosted = true;
    std::shared_ptr<Shared> shared = shared_;
    QMetaObject::invokeMethod(
        &edit_,
        [this, shared] {
          if (!shared->cancelled) Drain();
        },
        Qt::QueuedConnection);
  }
  // Nothing queued is lost when called on the GUI thread itself.
  if (QThread::currentThread() == edit_.thread()) {
    lock.unlock();
    Drain();
  }
}

void GuiTerminalView::Drain() {
  Shared& s = *shared_;
  size_t start, taken, takenChars = 0;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.cancelled) return;
    s.drainPosted = false;
    start = s.head;
    taken = s.count;
  }
  if (taken == 0) return;
  // The plans [start, start + taken) are ours until they are released.
  // Model the screen as the window's text (of which a front part is trimmed
  // and a back part erased) followed by new text, and play the plans on it.
  const long long shown = static_cast<long long>(edit_.TextLength());
  long long trimmed = 0, erased = 0;
  QString& added = s.combined;
  added.truncate(0);
  for (size_t i = 0; i < taken; ++i) {
    const AppendPlan& plan = s.plans[(start + i) % kQueuedPlans];
    takenChars += ScreenChars(plan.text);
    long long old = shown - trimmed - erased;
    long long trim =
        std::min<long long>(static_cast<long long>(plan.trimFront), old + added.size());
    const long long fromOld = std::min(trim, old);
    trimmed += fromOld;
    added.remove(0, static_cast<qsizetype>(trim - fromOld));
    old -= fromOld;
    long long erase = std::min<long long>(static_cast<long long>(plan.erase), old + added.size());
    const long long fromAdded = std::min<long long>(erase, added.size());
    added.chop(static_cast<qsizetype>(fromAdded));
    erased += erase - fromAdded;
    // UTF-8 to the window's characters; CR LF becomes one line break.
    const std::string_view text = plan.text;
    size_t pos = 0;
    while (pos < text.size()) {
      const char32_t c = cp::NextUtf8(text, &pos);
      if (c == '\n' && pos >= 2 && text[pos - 2] == '\r') continue;
      if (c == '\r') {
        added.append(QChar('\n'));
      } else if (c >= 0x10000) {
        added.append(QChar::highSurrogate(c));
        added.append(QChar::lowSurrogate(c));
      } else {
        added.append(QChar(static_cast<char16_t>(c)));
      }
    }
  }
  s.draining = true;
  edit_.ReplaceScreen(static_cast<size_t>(trimmed), static_cast<size_t>(erased), added);
  s.draining = false;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.shownLength = static_cast<long long>(edit_.TextLength());
    s.head = (start + taken) % kQueuedPlans;
    s.count -= taken;
    s.queuedChars -= takenChars;
  }
  s.room.notify_all();
}

void GuiTerminalView::KeyCode(std::string_view text) {
  {
    std::lock_guard<std::mutex> lock(shared_->keyMutex);
    shared_->keyCode.assign(text);
  }
  // The pane refresh is queued (the display thread never waits for it), and
  // reports that come faster than the window refreshes share one refresh.
  if (!keyCodeChanged_ || shared_->keyPosted.exchange(true)) return;
  std::shared_ptr<Shared> shared = shared_;
  QMetaObject::invokeMethod(
      &edit_,
      [this, shared] {
        shared->keyPosted.store(false);
        if (!shared->cancelled) keyCodeChanged_();
      },
      Qt::QueuedConnection);
}

void GuiTerminalView::Flush() {
  if (!settled_ || shared_->settledPosted.exchange(true)) return;
  std::shared_ptr<Shared> shared = shared_;
  QMetaObject::invokeMethod(
      &edit_,
      [this, shared] {
        shared->settledPosted.store(false);
        if (!shared->cancelled) settled_();
      },
      Qt::QueuedConnection);
}

std::string GuiTerminalView::KeyCodeText() const {
  std::lock_guard<std::mutex> lock(shared_->keyMutex);
  return shared_->keyCode;
}

void GuiTerminalView::Cancel() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->cancelled = true;
    shared_->count = 0;
    shared_->queuedChars = 0;
  }
  shared_->room.notify_all();
}

}  // namespace qel
