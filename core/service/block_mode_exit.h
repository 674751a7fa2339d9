#pragma once
// BlockModeExit: the request that takes the board out of block mode, bounded
// after a stop. The request is always sent, but once the operation has been
// stopped its answer is waited for only kGraceMs: a board that went silent
// does not hold the user for the read's full budget.
//
// A stop is the frame's cancel flag (raised before the request or at any
// moment while the answer is awaited, even when the request itself cleared
// the channel's abort request) or an abort request raised between the
// construction of this object and Leave (a Cancel that cut an exchange of
// the operation short).

#include "core/serial/read_waiter.h"

namespace qel {

class ServiceFrame;

class BlockModeExit {
 public:
  static constexpr int kGraceMs = 300;

  explicit BlockModeExit(ServiceFrame& frame);

  // Sends the exit request (with a reset when asked) and reads its answer.
  // 0 on success, 1 on failure as the device commands answer; a wait cut
  // short by the grace fails as Cancelled.
  int Leave(bool reset);
  // True when the last Leave cut the wait short.
  bool CutShort() const { return cutShort_; }

 private:
  ServiceFrame& frame_;
  const unsigned raises_;
  bool cutShort_ = false;
};

}  // namespace qel
