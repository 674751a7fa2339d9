#include <cerrno>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/flash/thread_priority.h"

namespace qel {
namespace {

// On Linux a nice value set for a thread id applies to that thread alone.
id_t CurrentThreadId() {
#ifdef SYS_gettid
  return static_cast<id_t>(syscall(SYS_gettid));
#else
  return 0;
#endif
}

constexpr int kRaisedNice = -10;

}  // namespace

ScopedHighPriority::ScopedHighPriority() {
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, CurrentThreadId());
  if (current == -1 && errno != 0) return;
  if (current <= kRaisedNice) return;
  if (setpriority(PRIO_PROCESS, CurrentThreadId(), kRaisedNice) == 0) {
    previous_ = current;
    raised_ = true;
  }
}

ScopedHighPriority::~ScopedHighPriority() {
  if (raised_) setpriority(PRIO_PROCESS, CurrentThreadId(), previous_);
}

}  // namespace qel
