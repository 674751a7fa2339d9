#pragma once
// Small helpers of the POSIX back-ends that poll descriptors under a
// deadline.

#include <unistd.h>

#include <chrono>

namespace qel {

// Closes *fd when it is open and marks it closed (-1).
inline void CloseFd(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

// The milliseconds from now to `deadline` as a poll time-out: 0 once it has
// passed.
inline int MsLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace qel
