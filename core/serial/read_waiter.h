#pragma once
// How the channel's blocking read waits for bytes. The real wait sleeps on
// the reader's wake-up for at most the given time; tests substitute a waiter
// that returns on their own signal instead of the clock.

namespace qel {

class ReadWaiter {
 public:
  virtual ~ReadWaiter() = default;
  // Waits up to `ms` milliseconds, returning early when woken.
  virtual void Wait(int ms) = 0;
};

}  // namespace qel
