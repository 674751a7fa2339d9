#include "cli/quit_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace qel::cli {
namespace {

std::atomic<int> gSignal{0};
int gPipe[2] = {-1, -1};
struct sigaction gPrevious[2];
constexpr int kSignals[2] = {SIGTERM, SIGHUP};

void OnQuit(int signal) {
  gSignal.store(signal);
  if (gPipe[1] >= 0) {
    const char b = 1;
    ssize_t ignored = ::write(gPipe[1], &b, 1);
    (void)ignored;
  }
  for (int i = 0; i < 2; ++i) {
    if (kSignals[i] != signal) continue;
    const struct sigaction& previous = gPrevious[i];
    if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL &&
        previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
      previous.sa_handler(signal);
    }
  }
}

}  // namespace

void QuitSignal::Install() {
  if (gPipe[0] >= 0) return;
  if (::pipe(gPipe) == 0) {
    for (int fd : gPipe) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  struct sigaction action {};
  action.sa_handler = &OnQuit;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < 2; ++i) ::sigaction(kSignals[i], &action, &gPrevious[i]);
}

int QuitSignal::Received() {
  return gSignal.load();
}

int QuitSignal::Fd() {
  return gPipe[0];
}

}  // namespace qel::cli
