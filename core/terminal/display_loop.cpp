#include "core/terminal/display_loop.h"

#include <algorithm>
#include <chrono>

#include "core/serial/qel_comm.h"

namespace qel {

DisplayLoop::DisplayLoop(CQELCOMM& comm, TerminalView& view, LogSink* log)
    : comm_(comm), view_(view), log_(log) {
  text_.reserve(kDisplayBatch * 5);
  plan_.text.reserve(kDisplayBatch * 5 * 2);
  stamped_.reserve(kDisplayBatch * 5 * 2 + kDisplayBatch * 16);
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
    {
      // The thread leaves its wait for data before the caller may wait there
      // itself: the channel's wake-up serves one sleeper, and an interrupt
      // left for the thread would be taken by the caller's first wait.
      std::unique_lock lock(dataWaitMutex_);
      while (inDataWait_) {
        comm_.InterruptReceivedDataWait();
        dataWaitLeft_.wait(lock);
      }
    }
    // Wait for a batch being taken right now; the next one sees the flag.
    std::lock_guard lock(batchMutex_);
  } else {
    Wake();
  }
}

void DisplayLoop::SetBinary(bool on) {
  binary_.store(on);
}
void DisplayLoop::SetTimestamps(bool on) {
  timestamps_.store(on);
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

void DisplayLoop::IdleWait() {
  std::unique_lock lock(wakeMutex_);
  wake_.wait(lock, [this] { return wakeRequested_ || !keepGoing_.load(); });
  wakeRequested_ = false;
}

void DisplayLoop::Run() {
  while (keepGoing_.load()) {
    if (paused_.load()) {
      view_.Flush();
      // Resuming wakes the thread; no timer is needed.
      IdleWait();
      continue;
    }
    if (!comm_.IsPortOpen()) {
      view_.Flush();
      // Whoever opens the port wakes the thread (Wake).
      IdleWait();
      continue;
    }
    if (Pass()) continue;
    view_.Flush();
    if (comm_.PortLost()) {
      // The device went away: nothing more comes until the port is closed
      // and opened again, and the opener wakes the thread.
      IdleWait();
    } else {
      WaitForData();
    }
  }
  view_.Flush();
  running_.store(false);
}

void DisplayLoop::WaitForData() {
  {
    // A pause or Stop that came after the last look is seen here, or finds
    // the flag up and interrupts the wait.
    std::lock_guard lock(dataWaitMutex_);
    if (paused_.load() || !keepGoing_.load()) return;
    inDataWait_ = true;
  }
  // Sleeps until bytes arrive, the port closes or is lost, or a pause or
  // Stop interrupts the wait. A pending abort request does not end it: the
  // next read clears the request.
  comm_.WaitForReceivedData(-1, false);
  {
    std::lock_guard lock(dataWaitMutex_);
    inDataWait_ = false;
  }
  dataWaitLeft_.notify_all();
}

bool DisplayLoop::Pass() {
  size_t n = 0;
  {
    std::lock_guard lock(batchMutex_);
    if (paused_.load()) return false;  // checked once more before the batch
    // Everything buffered is taken at once, not byte by byte; a pending
    // abort request fails the read, which takes nothing and clears it.
    while (n < kDisplayBatch) {
      // One read takes at most 1030 bytes, however much the ring holds.
      const size_t take =
          std::min({comm_.ReceivedCount(), kDisplayBatch - n, CQELCOMM::kBufferSize - 1});
      if (take == 0 || !comm_.ReadBytes(static_cast<int>(take), false)) break;
      std::copy_n(comm_.ReceiveArea(), take, batch_ + n);
      n += take;
    }
  }
  if (n == 0) return false;
  batch_[n] = 0;
  ShowBatch(batch_, n);
  return true;
}

void DisplayLoop::Show(const uint8_t* bytes, size_t length) {
  while (length != 0) {
    const size_t n = std::min(length, kDisplayBatch);
    ShowBatch(bytes, n);
    bytes += n;
    length -= n;
  }
}

void DisplayLoop::ShowBatch(const uint8_t* batch, size_t n) {
  batches_.fetch_add(1);
  // One reading of the option serves the text and its placement.
  const bool binary = binary_.load();
  if (keyboardFilter_.load() && filter_.Feed(batch, n)) {
    {
      std::lock_guard lock(keyCodeMutex_);
      keyCode_ = filter_.KeyCodeText();
    }
    view_.KeyCode(filter_.KeyCodeText());
  }
  DisplayText(batch, n, binary, &text_);
  PlanAppend(text_, binary, view_.TextLength(), &plan_);
  StampLines();
  // The log first: a log closed while this piece is on its way then holds
  // everything that was on screen before the close.
  if (log_ != nullptr) log_->Write(plan_.text);
  view_.Apply(plan_);
}

void DisplayLoop::StampLines() {
  const bool on = timestamps_.load();
  if (on && !stamping_) stamper_.SetAtLineStart(atLineStart_);
  stamping_ = on;
  if (on) {
    // A backspace stops at the stamp in front of the line.
    plan_.erase = std::min(plan_.erase, lineChars_);
    stamped_.clear();
    stamper_.Stamp(plan_.text, &stamped_);
    plan_.text.swap(stamped_);
  }
  // Where the board's text stands on its line, for the next switch-on and
  // the next backspace.
  // The board's text without the stamps (swapped out of the plan when on).
  const std::string& shown = on ? stamped_ : plan_.text;
  lineChars_ -= std::min(lineChars_, plan_.erase);
  const size_t lineEnd = shown.find_last_of('\n');
  const size_t from = lineEnd == std::string::npos ? 0 : lineEnd + 1;
  if (lineEnd != std::string::npos) lineChars_ = 0;
  for (size_t i = from; i < shown.size(); ++i) {
    lineChars_ += (static_cast<unsigned char>(shown[i]) & 0xC0) != 0x80;
  }
  if (!shown.empty()) atLineStart_ = shown.back() == '\n';
}

}  // namespace qel
