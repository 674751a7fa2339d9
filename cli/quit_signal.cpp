#include "cli/quit_signal.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "core/serial/self_pipe.h"

namespace qel::cli {
namespace {

constexpr int kCount = 3;
constexpr int kSignals[kCount] = {SIGTERM, SIGHUP, SIGQUIT};
std::atomic<int> gSignal{0};
// Made before main and never closed: a signal may come at any time.
SelfPipe* const gPipe = new SelfPipe;
struct sigaction gPrevious[kCount];

void OnQuit(int signal) {
  const int savedErrno = errno;
  int none = 0;
  gSignal.compare_exchange_strong(none, signal);  // the first one is the reason
  gPipe->Wake();
  // SIGTERM's earlier handler is the cancel of an operation under way.
  const struct sigaction& previous = gPrevious[0];
  if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL &&
      previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
    previous.sa_handler(signal);
  }
  errno = savedErrno;
}

}  // namespace

void QuitSignal::Install() {
  if (gPipe->IsOpen()) return;
  gPipe->Open();
  struct sigaction action {};
  action.sa_handler = &OnQuit;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < kCount; ++i) ::sigaction(kSignals[i], &action, &gPrevious[i]);
}

int QuitSignal::Received() {
  return gSignal.load();
}

int QuitSignal::Fd() {
  return gPipe->ReadFd();
}

const char* QuitSignal::Name(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGINT:
      return "SIGINT";
    default:
      return "a signal";
  }
}

}  // namespace qel::cli
