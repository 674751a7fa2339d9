/*
 * Connects the port interface to a Board held in the same process. Open powers the board on, Write
 * feeds host bytes into it in pieces, Read takes the bytes that have fallen due, and WaitReadable
 * blocks on the condition variable until output is due, the board's next wake time comes, the
 * time-out passes or another call wakes it. All access to the board, and to the open, interrupted
 * and writer-waiting flags, goes through the one mutex. Close, PowerCycle, Interrupt,
 * InterruptWrite and each fed piece wake waiters with notify_all; Read does so only when a writer
 * is held back.
 */
#include "sim/board/demo_device.h"

#include <algorithm>
#include <cerrno>

namespace qel::sim {

DemoDevice::DemoDevice(BoardConfig config, FaultPlan faults)
    : board_(std::move(config), std::move(faults)), start_(std::chrono::steady_clock::now()) {}

DemoDevice::~DemoDevice() {
  Close();
}

// Board time is the steady-clock time since construction, so a SimTime from the board, such as
// NextWake, converts back to a clock time by adding start_, as WaitReadable does.
SimTime DemoDevice::Now() const {
  return std::chrono::duration_cast<SimTime>(std::chrono::steady_clock::now() - start_);
}

int DemoDevice::Open(const std::string& /*device*/) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reopening after Close powers the board on again and clears a pending Interrupt, so an
    // Interrupt from the earlier session cannot end the first wait of this one.
    if (open_) return EBUSY;
    open_ = true;
    interrupted_ = false;
    board_.PowerOn(Now());
  }
  return 0;
}

int DemoDevice::Configure(const PortSettings& /*settings*/, FlowControl /*flow*/) {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_ ? 0 : EBADF;
}

long DemoDevice::Read(uint8_t* buffer, size_t max, int* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_) {
    *error = EBADF;
    return -1;
  }
  // Never blocks: it returns 0 when nothing is due yet, so callers wait first with WaitReadable.
  const size_t n = board_.TakeOutput(buffer, max, Now());
  // A write waiting for the board's answers to be read may go on.
  if (writerWaits_ && n > 0) wake_.notify_all();
  return static_cast<long>(n);
}

void DemoDevice::WaitReadable(int timeoutMs) {
  // A negative time-out means no limit: the wait ends only on output,
  // a close or Interrupt().
  const auto deadline =
      timeoutMs < 0 ? std::chrono::steady_clock::time_point::max()
                    : std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    // An Interrupt is used up by the one wait it ends; one that arrives while no wait runs ends
    // the next wait at once.
    if (interrupted_) {
      interrupted_ = false;
      return;
    }
    if (!open_ || board_.HasOutputDue(Now())) return;
    auto until = deadline;
    // Sleeping only until the board's next wake lets time-outs inside the board and bytes falling
    // due be noticed without a thread; the loop then asks the board again at the new Now().
    if (const std::optional<SimTime> wake = board_.NextWake()) {
      until = std::min(
          until, start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(*wake));
    }
    // Checked after each wake-up, so a time-out of 0 returns after a single look at the board.
    if (std::chrono::steady_clock::now() >= deadline) return;
    // No deadline and nothing pending in the board: only a notify can end this wait.
    if (until == std::chrono::steady_clock::time_point::max()) {
      wake_.wait(lock);
    } else {
      wake_.wait_until(lock, until);
    }
  }
}

void DemoDevice::Interrupt() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    interrupted_ = true;
  }
  wake_.notify_all();
}

long DemoDevice::Write(const uint8_t* data, size_t length, int timeoutMs, int* error) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t done = 0;
  while (done < length) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Back-pressure: while more than kBacklog (1 MiB) of the board's output waits unread, the
      // writer sleeps until Read notifies, the deadline passes, the device closes or
      // InterruptWrite is called.
      while (open_ && !writeInterrupted_ && board_.PendingOutput() > kBacklog) {
        writerWaits_ = true;
        if (wake_.wait_until(lock, deadline) == std::cv_status::timeout) break;
      }
      writerWaits_ = false;
      if (!open_) {
        *error = EBADF;
        return -1;
      }
      // The caller sees a short count, possibly 0, not an error; writeInterrupted_ stays set until
      // ResetWriteInterrupt, so every later write also returns at once.
      if (writeInterrupted_ || board_.PendingOutput() > kBacklog) break;  // what went so far
      // Feeding at most kWritePiece bytes per pass releases the lock between pieces so a reader
      // can drain output, and the backlog is checked again before each piece.
      const size_t piece = std::min(kWritePiece, length - done);
      board_.Feed(data + done, piece, Now());
      done += piece;
    }
    wake_.notify_all();
  }
  return static_cast<long>(done);
}

void DemoDevice::InterruptWrite() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    writeInterrupted_ = true;
  }
  wake_.notify_all();
}

void DemoDevice::ResetWriteInterrupt() {
  std::lock_guard<std::mutex> lock(mutex_);
  writeInterrupted_ = false;
}

void DemoDevice::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
  }
  wake_.notify_all();
}

void DemoDevice::PowerCycle() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return;
    board_.PowerCycle(Now());
  }
  wake_.notify_all();
}

PowerSwitch* DemoDevice::GetPowerSwitch() {
  // The device is its own power switch, so PowerCycle through it acts on this device's board.
  return this;
}

}  // namespace qel::sim
