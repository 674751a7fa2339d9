#include "cli/cancel_watch.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "cli/cli_ui.h"
#include "core/app/service_frame.h"

namespace qel::cli {

CancelWatch::CancelWatch(ServiceFrame& frame, int limitSeconds, std::function<void()> onCancel)
    : frame_(frame), onCancel_(std::move(onCancel)) {
  if (::pipe(stopPipe_) != 0) stopPipe_[0] = stopPipe_[1] = -1;
  thread_ = std::thread([this, limitSeconds] { Watch(limitSeconds); });
}

CancelWatch::~CancelWatch() {
  Stop();
  for (int fd : stopPipe_) {
    if (fd >= 0) ::close(fd);
  }
}

void CancelWatch::Stop() {
  if (!thread_.joinable()) return;
  if (stopPipe_[1] >= 0) {
    const char b = 1;
    ssize_t ignored = ::write(stopPipe_[1], &b, 1);
    (void)ignored;
  }
  thread_.join();
}

void CancelWatch::Watch(int limitSeconds) {
  using Clock = std::chrono::steady_clock;
  const bool limited = limitSeconds > 0;
  const auto deadline = Clock::now() + std::chrono::seconds(limitSeconds);
  // Without a stop pipe the watch falls back to looking every 100 ms.
  const int fallbackMs = stopPipe_[0] < 0 ? 100 : -1;
  bool triggered = false;
  for (;;) {
    int waitMs = fallbackMs;
    if (!triggered && CliUi::Interrupted()) triggered = true;
    if (!triggered && limited) {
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
      // An operation clears the cancel flag when it starts; a Ctrl+C that
      // came just before must still reach it, so the flag is raised again
      // until the watch is stopped.
      if (!frame_.Cancelled()) frame_.StopService();
      waitMs = 100;
    }
    pollfd fds[2] = {{stopPipe_[0], POLLIN, 0}, {triggered ? -1 : CliUi::InterruptFd(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, waitMs);  // a negative fd is skipped
    if (ready < 0 && errno != EINTR) return;
    if (ready > 0 && fds[0].revents != 0) return;  // stopped
  }
}

}  // namespace qel::cli
