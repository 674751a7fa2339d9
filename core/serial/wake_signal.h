#pragma once
// A one-shot wake-up between two threads: Post marks it and wakes a sleeper,
// a wait ends once it is marked (clearing the mark) or at its deadline.
//
// Unlike the standard semaphores it never spins or yields before it sleeps,
// so a waiting thread leaves the processor to the thread it waits for at
// once, even on a machine that is short of cores. Posts do not add up: the
// sleeper always looks again at what it waits for.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qel {

class WakeSignal {
 public:
  using Clock = std::chrono::steady_clock;

  void Post();
  // Drops a mark left over from an earlier post.
  void Clear();
  // True when a post ended the wait, false at the deadline.
  bool WaitUntil(Clock::time_point deadline);
  void Wait();

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  bool marked_ = false;
};

}  // namespace qel
