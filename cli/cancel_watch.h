#pragma once
// Ctrl+C and the time limit of a command, as the Cancel button: a watcher
// thread sleeps on the interrupt pipe (with the limit as its poll time-out)
// and runs the frame's stop-service action, which is safe from any thread,
// when either comes. The signal handler itself only writes to the pipe.

#include <atomic>
#include <thread>

namespace qel {
class ServiceFrame;
}

namespace qel::cli {

class CancelWatch {
 public:
  // `limitSeconds` <= 0: no time limit.
  CancelWatch(ServiceFrame& frame, int limitSeconds);
  ~CancelWatch();
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;

  // Ends the watch (the operation is over); no stop-service action after it.
  void Stop();
  // True when the time limit ran out before Stop().
  bool TimedOut() const { return timedOut_.load(); }

 private:
  void Watch(int limitSeconds);

  ServiceFrame& frame_;
#ifdef _WIN32
  void* stopEvent_ = nullptr;
#else
  int stopPipe_[2] = {-1, -1};
#endif
  std::atomic<bool> timedOut_{false};
  std::thread thread_;
};

}  // namespace qel::cli
