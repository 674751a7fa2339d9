#include <windows.h>

#include <algorithm>
#include <chrono>

#include "cli/cancel_watch.h"
#include "cli/cli_ui.h"
#include "core/app/service_frame.h"

namespace qel::cli {

CancelWatch::CancelWatch(ServiceFrame& frame, int limitSeconds) : frame_(frame) {
  stopEvent_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  thread_ = std::thread([this, limitSeconds] { Watch(limitSeconds); });
}

CancelWatch::~CancelWatch() {
  Stop();
  if (stopEvent_ != nullptr) ::CloseHandle(static_cast<HANDLE>(stopEvent_));
}

void CancelWatch::Stop() {
  if (!thread_.joinable()) return;
  if (stopEvent_ != nullptr) ::SetEvent(static_cast<HANDLE>(stopEvent_));
  thread_.join();
}

void CancelWatch::Watch(int limitSeconds) {
  using Clock = std::chrono::steady_clock;
  const bool limited = limitSeconds > 0;
  const auto deadline = Clock::now() + std::chrono::seconds(limitSeconds);
  HANDLE stop = static_cast<HANDLE>(stopEvent_);
  HANDLE interrupt = static_cast<HANDLE>(CliUi::InterruptEvent());
  // Without the stop event the watch falls back to looking every 100 ms.
  const DWORD fallbackMs = stop == nullptr ? 100 : INFINITE;
  bool triggered = false;
  for (;;) {
    DWORD waitMs = fallbackMs;
    if (!triggered && CliUi::Interrupted()) triggered = true;
    if (!triggered && limited) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        timedOut_.store(true);
        triggered = true;
      } else {
        waitMs = std::min<DWORD>(waitMs, static_cast<DWORD>(left));
      }
    }
    if (triggered) {
      // An operation clears the cancel flag when it starts; a Ctrl+C that
      // came just before must still reach it, so the flag is raised again
      // until the watch is stopped.
      if (!frame_.Cancelled()) frame_.StopService();
      waitMs = 100;
    }
    HANDLE handles[2];
    DWORD count = 0;
    if (stop != nullptr) handles[count++] = stop;
    if (!triggered && interrupt != nullptr) handles[count++] = interrupt;
    if (count == 0) {
      ::Sleep(waitMs);
      continue;
    }
    const DWORD ready = ::WaitForMultipleObjects(count, handles, FALSE, waitMs);
    if (ready == WAIT_FAILED) return;
    if (stop != nullptr && ready == WAIT_OBJECT_0) return;  // stopped
  }
}

}  // namespace qel::cli
