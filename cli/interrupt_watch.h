#pragma once
// Runs an action on a thread of its own when Ctrl+C comes (the interrupt
// handler of CliUi has to be installed). The thread sleeps until then or
// until the watch ends.

#include <functional>
#include <thread>

#ifndef _WIN32
#include "core/serial/self_pipe.h"
#endif

namespace qel::cli {

class InterruptWatch {
 public:
  explicit InterruptWatch(std::function<void()> action);
  // Ends the watch; the action does not run after it returned.
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
  std::function<void()> action_;
#ifdef _WIN32
  void* stopEvent_ = nullptr;
#else
  SelfPipe stop_;  // ends the watch
#endif
  std::thread thread_;
};

}  // namespace qel::cli
