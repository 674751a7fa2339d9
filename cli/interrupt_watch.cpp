/*
 * Runs a thread that waits on two things at once, a stop signal of its own and the interrupt
 * source of CliUi, and calls the action only when the interrupt comes first. Windows waits on two
 * event handles; elsewhere poll watches a self-pipe and the interrupt descriptor. The destructor
 * signals stop and then joins.
 */
#include "cli/interrupt_watch.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>

#include <cerrno>
#endif

#include "cli/cli_ui.h"

namespace qel::cli {

#ifdef _WIN32

InterruptWatch::InterruptWatch(std::function<void()> action) : action_(std::move(action)) {
  stopEvent_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  thread_ = std::thread([this] {
    HANDLE handles[2] = {static_cast<HANDLE>(stopEvent_),
                         static_cast<HANDLE>(CliUi::InterruptEvent())};
    // Without an interrupt event only the stop event is waited on, so the action cannot run.
    const DWORD count = handles[1] != nullptr ? 2 : 1;
    if (::WaitForMultipleObjects(count, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) action_();
  });
}

InterruptWatch::~InterruptWatch() {
  ::SetEvent(static_cast<HANDLE>(stopEvent_));
  thread_.join();
  ::CloseHandle(static_cast<HANDLE>(stopEvent_));
}

#else

InterruptWatch::InterruptWatch(std::function<void()> action) : action_(std::move(action)) {
  stop_.Open();
  thread_ = std::thread([this] {
    for (;;) {
      // Checked before each poll, so an interrupt flagged before the thread got here still runs
      // the action.
      if (CliUi::Interrupted()) {
        action_();
        return;
      }
      pollfd fds[2] = {{stop_.ReadFd(), POLLIN, 0}, {CliUi::InterruptFd(), POLLIN, 0}};
      // A poll cut short by a signal (EINTR) goes round the loop again.
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[0].revents != 0) return;
      // The interrupt pipe is left as it is: others may wait on it too.
      if (fds[1].revents != 0) {
        action_();
        return;
      }
    }
  });
}

InterruptWatch::~InterruptWatch() {
  stop_.Wake();
  thread_.join();
}

#endif

}  // namespace qel::cli
