#pragma once
// The keyboard of the interactive terminal while a script runs there: a
// thread of its own reads the keys, so none goes to the board. Ctrl+C stops
// the script as SIGINT does; the escape key and q stop it and ask the
// terminal to quit; a quit signal (SIGTERM, SIGHUP, SIGQUIT) stops it too.
// Other keys are dropped, and `dropped` is told once.

#include <atomic>
#include <functional>
#include <thread>

#include "core/serial/self_pipe.h"

namespace qel::cli {

class ScriptKeyWatch {
 public:
  ScriptKeyWatch(int inFd, char escapeKey, std::function<void()> dropped);
  ~ScriptKeyWatch();
  ScriptKeyWatch(const ScriptKeyWatch&) = delete;
  ScriptKeyWatch& operator=(const ScriptKeyWatch&) = delete;

  // Ends the watch; no key is read after it.
  void Stop();
  // True when the escape key and q were typed.
  bool QuitAsked() const { return quit_.load(); }

 private:
  void Watch();
  void StopScript();

  int inFd_;
  char key_;
  std::function<void()> dropped_;
  SelfPipe stop_;  // ends the watch
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

}  // namespace qel::cli
