#include "core/terminal/display_loop.h"

#include <algorithm>
#include <chrono>

#include "core/serial/qel_comm.h"

namespace qel {

DisplayLoop::DisplayLoop(CQELCOMM& comm, TerminalView& view, LogSink* log)
    : comm_(comm), view_(view), log_(log) {
  text_.reserve(kDisplayBatch * 5);
  plan_.text.reserve(kDisplayBatch * 5 * 2);
}

DisplayLoop::~DisplayLoop() {
  Stop();
}

void DisplayLoop::Start() {
  if (thread_.joinable()) return;
  keepGoing_.store(true);
  running_.store(true);
  thread_ = std::thread([this] { Run(); });
}

void DisplayLoop::Stop() {
  keepGoing_.store(false);
  Wake();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void DisplayLoop::SetPaused(bool paused) {
  paused_.store(paused);
  if (paused) {
    // A wait for data ends, so the thread goes to its paused idle wait.
    comm_.InterruptReceivedDataWait();
    // Wait for a batch being taken right now; the next one sees the flag.
    std::lock_guard lock(batchMutex_);
  } else {
    Wake();
  }
}

void DisplayLoop::SetBinary(bool on) {
  binary_.store(on);
}
void DisplayLoop::SetKeyboardFilter(bool on) {
  keyboardFilter_.store(on);
}

void DisplayLoop::Wake() {
  {
    std::lock_guard lock(wakeMutex_);
    wakeRequested_ = true;
  }
  wake_.notify_all();
  comm_.InterruptReceivedDataWait();
}

std::string DisplayLoop::KeyCodeText() const {
  std::lock_guard lock(keyCodeMutex_);
  return keyCode_;
}

void DisplayLoop::IdleWait(int ms) {
  std::unique_lock lock(wakeMutex_);
  wake_.wait_for(lock, std::chrono::milliseconds(ms),
                 [this] { return wakeRequested_ || !keepGoing_.load(); });
  wakeRequested_ = false;
}

void DisplayLoop::Run() {
  while (keepGoing_.load()) {
    if (!comm_.IsPortOpen() || paused_.load()) {
      view_.Flush();
      IdleWait(kIdleMs);
      continue;
    }
    if (Pass()) continue;
    view_.Flush();
    if (comm_.AbortRequested()) {
      // A pending request would end the channel's wait at once; the next
      // read clears it, and until bytes come this thread waits here.
      IdleWait(kIdleMs);
    } else {
      comm_.WaitForReceivedData(kIdleMs);
    }
  }
  view_.Flush();
  running_.store(false);
}

bool DisplayLoop::Pass() {
  size_t n = 0;
  {
    std::lock_guard lock(batchMutex_);
    if (paused_.load()) return false;  // checked once more before the batch
    // Everything buffered is taken at once, not byte by byte; a pending
    // abort request fails the read, which takes nothing and clears it.
    while (n < kDisplayBatch) {
      const size_t take = std::min(comm_.ReceivedCount(), kDisplayBatch - n);
      if (take == 0 || !comm_.ReadBytes(static_cast<int>(take), false)) break;
      std::copy_n(comm_.ReceiveArea(), take, batch_ + n);
      n += take;
    }
  }
  if (n == 0) return false;
  batch_[n] = 0;
  batches_.fetch_add(1);

  // One reading of the option serves the text and its placement.
  const bool binary = binary_.load();
  if (keyboardFilter_.load() && filter_.Feed(batch_, n)) {
    {
      std::lock_guard lock(keyCodeMutex_);
      keyCode_ = filter_.KeyCodeText();
    }
    view_.KeyCode(filter_.KeyCodeText());
  }
  DisplayText(batch_, n, binary, &text_);
  PlanAppend(text_, binary, view_.TextLength(), &plan_);
  // The log first: a log closed while this piece is on its way then holds
  // everything that was on screen before the close.
  if (log_ != nullptr) log_->Write(plan_.text);
  view_.Apply(plan_);
  return true;
}

}  // namespace qel
