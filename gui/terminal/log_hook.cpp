/*
 * Every method takes the same mutex, so changing the target waits for any write under way to the
 * old target.
 */
#include "gui/terminal/log_hook.h"

namespace qel {

void LogHook::Write(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (target_) target_->Write(text);
}

void LogHook::SetTarget(LogSink* target) {
  std::lock_guard<std::mutex> lock(mutex_);
  target_ = target;
}

bool LogHook::HasTarget() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return target_ != nullptr;
}

}  // namespace qel
