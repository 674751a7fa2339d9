/*
 * Watch runs on its own thread from construction until Stop, polling the stop pipe, the input and
 * the quit-signal descriptor. The stop pipe ends the watch first; a quit signal raises SIGINT
 * once.
 */
#include "cli/script_key_watch.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "cli/quit_signal.h"

namespace qel::cli {
namespace {

constexpr char kCtrlC = 0x03;

}  // namespace

ScriptKeyWatch::ScriptKeyWatch(int inFd, char escapeKey, std::function<void()> dropped)
    : inFd_(inFd), key_(escapeKey), dropped_(std::move(dropped)) {
  // Opened before the thread starts; if opening failed, Watch returns at once.
  stop_.Open();
  thread_ = std::thread([this] { Watch(); });
}

ScriptKeyWatch::~ScriptKeyWatch() {
  Stop();
}

void ScriptKeyWatch::Stop() {
  if (!thread_.joinable()) return;
  stop_.Wake();
  thread_.join();
}

void ScriptKeyWatch::StopScript() {
  // The same way as Ctrl+C outside raw mode: the interrupt handler raises
  // the cancel flag and wakes every watcher of it.
  ::raise(SIGINT);
}

void ScriptKeyWatch::Watch() {
  if (!stop_.IsOpen()) return;
  bool escaped = false;
  bool toldDropped = false;
  bool signalled = false;
  for (;;) {
    pollfd fds[3] = {{stop_.ReadFd(), POLLIN, 0},
                     {inFd_, POLLIN, 0},
                     {signalled ? -1 : QuitSignal::Fd(), POLLIN, 0}};
    const int ready = ::poll(fds, 3, -1);
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) continue;
    if (fds[0].revents != 0) return;
    if (fds[2].revents != 0 && QuitSignal::Received() != 0) {
      signalled = true;
      StopScript();
    }
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    char keys[256];
    const ssize_t n = ::read(inFd_, keys, sizeof keys);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;  // end of input: nothing more to watch
    for (ssize_t i = 0; i < n; ++i) {
      const char c = keys[i];
      // escaped lasts across reads, so the escape key and q may arrive in separate chunks; Q works
      // too, and any other key after the escape is dropped without a notice.
      if (escaped) {
        escaped = false;
        if (std::tolower(static_cast<unsigned char>(c)) == 'q') {
          quit_.store(true);
          StopScript();
        }
        continue;
      }
      if (c == key_) {
        escaped = true;
      } else if (c == kCtrlC) {
        StopScript();
      } else if (!toldDropped) {
        toldDropped = true;
        if (dropped_) dropped_();
      }
    }
  }
}

}  // namespace qel::cli
