#include "core/service/block_mode_exit.h"

#include <algorithm>
#include <chrono>

#include "core/serial/qel_comm.h"
#include "core/serial/wake_signal.h"
#include "core/service/service_frame.h"

namespace qel {
namespace {

// Waits as the channel (or the waiter it had) would, until a stop is seen;
// from then on the wait ends kGraceMs later: the abort request is raised and
// the read fails at once.
class GraceWaiter : public ReadWaiter {
 public:
  GraceWaiter(ServiceFrame& frame, ReadWaiter* next, bool stopped)
      : frame_(frame), next_(next), stopped_(stopped) {}

  void Wait(int ms) override {
    const auto now = WakeSignal::Clock::now();
    if (!graceRuns_ && (stopped_ || frame_.Cancelled())) {
      graceRuns_ = true;
      end_ = now + std::chrono::milliseconds(BlockModeExit::kGraceMs);
    }
    if (graceRuns_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - now).count();
      if (left <= 0) {
        cutShort_ = true;
        frame_.Comm().SetAbortRequest(true);
        return;
      }
      ms = static_cast<int>(std::min<long long>(ms, left));
    }
    if (next_ != nullptr) {
      next_->Wait(ms);
    } else {
      frame_.Comm().WaitForReceivedData(ms);
    }
  }

  bool CutShort() const { return cutShort_; }

 private:
  ServiceFrame& frame_;
  ReadWaiter* const next_;
  const bool stopped_;
  bool graceRuns_ = false;
  bool cutShort_ = false;
  WakeSignal::Clock::time_point end_{};
};

}  // namespace

BlockModeExit::BlockModeExit(ServiceFrame& frame)
    : frame_(frame), raises_(frame.Comm().AbortRaises()) {}

int BlockModeExit::Leave(bool reset) {
  CQELCOMM& comm = frame_.Comm();
  ReadWaiter* const previous = comm.GetReadWaiter();
  GraceWaiter waiter(frame_, previous, comm.AbortRaises() != raises_);
  comm.SetReadWaiter(&waiter);
  int result = 1;
  try {
    result = comm.LeaveBlockMode(reset);
  } catch (...) {
    comm.SetReadWaiter(previous);
    throw;
  }
  comm.SetReadWaiter(previous);
  cutShort_ = waiter.CutShort();
  return result;
}

}  // namespace qel
