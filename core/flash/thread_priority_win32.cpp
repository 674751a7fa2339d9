/*
 * Raises the calling thread to time-critical priority for the object's lifetime, and the
 * destructor restores the earlier level only if raising succeeded.
 */
#include <windows.h>

#include "core/flash/thread_priority.h"

namespace qel {

ScopedHighPriority::ScopedHighPriority() {
  previous_ = GetThreadPriority(GetCurrentThread());
  raised_ = previous_ != THREAD_PRIORITY_ERROR_RETURN &&
            SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) != 0;
}

ScopedHighPriority::~ScopedHighPriority() {
  if (raised_) SetThreadPriority(GetCurrentThread(), previous_);
}

}  // namespace qel
