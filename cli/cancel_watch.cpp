#include "cli/cancel_watch.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "cli/cli_ui.h"
#include "core/serial/qel_comm.h"
#include "core/service/service_frame.h"

namespace qel::cli {

CancelWatch::CancelWatch(ServiceFrame& frame, int limitSeconds, std::function<void()> onCancel,
                         bool armed)
    : frame_(frame), onCancel_(std::move(onCancel)), armed_(armed) {
  wake_.Open();
  thread_ = std::thread([this, limitSeconds] { Watch(limitSeconds); });
}

CancelWatch::~CancelWatch() {
  Stop();
}

void CancelWatch::Arm(bool on) {
  armed_.store(on);
  wake_.Wake();
}

void CancelWatch::Stop() {
  if (!thread_.joinable()) return;
  stopping_.store(true);
  wake_.Wake();
  thread_.join();
}

void CancelWatch::Watch(int limitSeconds) {
  using Clock = std::chrono::steady_clock;
  const bool limited = limitSeconds > 0;
  auto deadline = Clock::now() + std::chrono::seconds(limitSeconds);
  bool armed = armed_.load();
  // Without a stop pipe (or once poll fails) the watch falls back to
  // looking every 100 ms.
  bool pollFailed = false;
  const int fallbackMs = !wake_.IsOpen() ? 100 : -1;
  bool triggered = false;
  for (;;) {
    if (stopping_.load()) return;
    int waitMs = fallbackMs;
    if (!triggered && CliUi::Interrupted()) triggered = true;
    if (!triggered && limited && armed) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        timedOut_.store(true);
        triggered = true;
      } else {
        waitMs =
            waitMs < 0 ? static_cast<int>(left) : std::min<int>(waitMs, static_cast<int>(left));
      }
    }
    if (triggered && onCancel_) std::exchange(onCancel_, nullptr)();
    if (triggered) {
      // An operation clears the cancel flag when it starts, and may set the
      // no-time-out flag after it; a Ctrl+C that came just before must
      // still reach it, so the action runs again until the watch is stopped.
      if (!frame_.Cancelled() || frame_.Comm().NoTimeout()) frame_.StopService();
      waitMs = 100;
    }
    pollfd fds[2] = {{wake_.ReadFd(), POLLIN, 0},
                     {triggered ? -1 : CliUi::InterruptFd(), POLLIN, 0}};
    // A negative fd is skipped.
    const int ready = pollFailed ? ::poll(nullptr, 0, 100) : ::poll(fds, 2, waitMs);
    if (stopping_.load()) return;
    if (ready < 0 && errno != EINTR) {
      // The watch never ends on its own while the operation runs.
      pollFailed = true;
      continue;
    }
    if (ready > 0 && fds[0].revents != 0) {
      wake_.Drain();
      if (stopping_.load()) return;
      // Re-armed or suspended: the limit starts again from now.
      armed = armed_.load();
      deadline = Clock::now() + std::chrono::seconds(limitSeconds);
    }
  }
}

}  // namespace qel::cli
