#pragma once
// The display path's log: forwards the shown text to the log file that is
// open at the moment. The display thread writes, the GUI thread opens and
// closes the log; one mutex keeps a write and a change of target apart.

#include <mutex>

#include "core/terminal/display_path.h"

namespace qel {

class LogHook final : public LogSink {
 public:
  // Display thread: writes to the current target, if any.
  void Write(std::string_view text) override;
  // Any thread: replaces the target (null for none). When it returns, a
  // write to the old target has finished and none will start.
  void SetTarget(LogSink* target);
  bool HasTarget() const;

 private:
  mutable std::mutex mutex_;
  LogSink* target_ = nullptr;
};

}  // namespace qel
