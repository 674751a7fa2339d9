#include <windows.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "cli/cancel_watch.h"
#include "cli/cli_ui.h"
#include "core/serial/qel_comm.h"
#include "core/service/service_frame.h"

namespace qel::cli {

CancelWatch::CancelWatch(ServiceFrame& frame, int limitSeconds, std::function<void()> onCancel,
                         bool armed)
    : frame_(frame), onCancel_(std::move(onCancel)), armed_(armed) {
  stopEvent_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  rearmEvent_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  thread_ = std::thread([this, limitSeconds] { Watch(limitSeconds); });
}

CancelWatch::~CancelWatch() {
  Stop();
  for (void* event : {stopEvent_, rearmEvent_}) {
    if (event != nullptr) ::CloseHandle(static_cast<HANDLE>(event));
  }
}

void CancelWatch::Arm(bool on) {
  armed_.store(on);
  if (rearmEvent_ != nullptr) ::SetEvent(static_cast<HANDLE>(rearmEvent_));
}

void CancelWatch::Stop() {
  if (!thread_.joinable()) return;
  if (stopEvent_ != nullptr) ::SetEvent(static_cast<HANDLE>(stopEvent_));
  thread_.join();
}

void CancelWatch::Watch(int limitSeconds) {
  using Clock = std::chrono::steady_clock;
  const bool limited = limitSeconds > 0;
  auto deadline = Clock::now() + std::chrono::seconds(limitSeconds);
  bool armed = armed_.load();
  HANDLE stop = static_cast<HANDLE>(stopEvent_);
  HANDLE rearm = static_cast<HANDLE>(rearmEvent_);
  HANDLE interrupt = static_cast<HANDLE>(CliUi::InterruptEvent());
  // Without the events the watch falls back to looking every 100 ms.
  const DWORD fallbackMs = stop == nullptr || rearm == nullptr ? 100 : INFINITE;
  bool triggered = false;
  for (;;) {
    DWORD waitMs = fallbackMs;
    if (!triggered && CliUi::Interrupted()) triggered = true;
    if (!triggered && limited && armed) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        timedOut_.store(true);
        triggered = true;
      } else {
        waitMs = std::min<DWORD>(waitMs, static_cast<DWORD>(left));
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
    if (fallbackMs != INFINITE) {
      if (stop != nullptr && ::WaitForSingleObject(stop, waitMs) == WAIT_OBJECT_0) return;
      if (stop == nullptr) ::Sleep(waitMs);
      continue;
    }
    HANDLE handles[3] = {stop, rearm, interrupt};
    const DWORD count = !triggered && interrupt != nullptr ? 3 : 2;
    const DWORD ready = ::WaitForMultipleObjects(count, handles, FALSE, waitMs);
    if (ready == WAIT_FAILED || ready == WAIT_OBJECT_0) return;  // stopped
    if (ready == WAIT_OBJECT_0 + 1) {
      // Re-armed or suspended: the limit starts again from now.
      armed = armed_.load();
      deadline = Clock::now() + std::chrono::seconds(limitSeconds);
    }
  }
}

}  // namespace qel::cli
