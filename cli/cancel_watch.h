#pragma once
// Ctrl+C and the time limit of a command, as the Cancel button: a watcher
// thread sleeps on the interrupt pipe (with the limit as its poll time-out)
// and runs the frame's stop-service action, which is safe from any thread,
// when either comes. The signal handler itself only writes to the pipe.

#include <atomic>
#include <functional>
#include <thread>

#ifndef _WIN32
#include "core/serial/self_pipe.h"
#endif

namespace qel {
class ServiceFrame;
}

namespace qel::cli {

class CancelWatch {
 public:
  // `limitSeconds` <= 0: no time limit. `onCancel` runs on the watcher
  // thread just before the first stop-service action. Unless `armed`, the
  // limit counts only between Arm(true) and Arm(false).
  CancelWatch(ServiceFrame& frame, int limitSeconds, std::function<void()> onCancel = {},
              bool armed = true);
  ~CancelWatch();
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;

  // Ends the watch (the operation is over); no stop-service action after it.
  void Stop();
  // Starts the time limit afresh (true) or suspends it (false), for a limit
  // that bounds one phase of an operation. Safe from any thread.
  void Arm(bool on);
  // True when the time limit ran out before Stop().
  bool TimedOut() const { return timedOut_.load(); }

 private:
  void Watch(int limitSeconds);

  ServiceFrame& frame_;
  std::function<void()> onCancel_;
#ifdef _WIN32
  void* stopEvent_ = nullptr;   // manual reset: the watch ends
  void* rearmEvent_ = nullptr;  // auto reset: Arm() was called
#else
  SelfPipe wake_;  // Stop() and Arm() wake the watch
#endif
  std::atomic<bool> timedOut_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> armed_{true};
  std::thread thread_;
};

}  // namespace qel::cli
