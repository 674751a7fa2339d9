/*
 * A mutex-guarded flag with a condition variable: Post sets the flag, and each wait takes it back
 * down once it sees it.
 */
#include "core/serial/wake_signal.h"

namespace qel {

void WakeSignal::Post() {
  {
    std::lock_guard lock(mutex_);
    marked_ = true;
  }
  // Notifying after the lock is released lets the woken thread take the mutex at once.
  posted_.notify_one();
}

void WakeSignal::Clear() {
  std::lock_guard lock(mutex_);
  marked_ = false;
}

bool WakeSignal::WaitUntil(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  const bool posted = posted_.wait_until(lock, deadline, [this] { return marked_; });
  // On a deadline the flag was already false, so this only consumes a post.
  marked_ = false;
  return posted;
}

void WakeSignal::Wait() {
  std::unique_lock lock(mutex_);
  posted_.wait(lock, [this] { return marked_; });
  marked_ = false;
}

}  // namespace qel
