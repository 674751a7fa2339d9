#include "gui/station/stop_signal.h"

#include <QSocketNotifier>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace qel {
namespace {

#ifndef _WIN32
volatile sig_atomic_t g_writeFd = -1;
volatile sig_atomic_t g_received = 0;

extern "C" void OnStopSignal(int) {
  if (g_received != 0) {
    // A second SIGTERM while the first is still being served (a window
    // that cannot close now, boards slow to end): the program ends at once,
    // as without this handler.
    ::signal(SIGTERM, SIG_DFL);
    ::raise(SIGTERM);
    return;
  }
  g_received = 1;
  const int saved = errno;
  const int fd = g_writeFd;
  if (fd >= 0) {
    const char byte = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}
#endif

}  // namespace

StopSignal::StopSignal(QObject* parent) : QObject(parent) {}

StopSignal::~StopSignal() {
#ifndef _WIN32
  if (fds_[0] >= 0) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    g_writeFd = -1;
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
#endif
}

bool StopSignal::Install() {
#ifdef _WIN32
  return false;
#else
  if (fds_[0] >= 0) return true;
  if (::pipe(fds_) != 0) return false;
  for (int fd : fds_) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  g_writeFd = fds_[1];
  g_received = 0;
  struct sigaction action {};
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGTERM, &action, nullptr) != 0) {
    g_writeFd = -1;
    ::close(fds_[0]);
    ::close(fds_[1]);
    fds_[0] = fds_[1] = -1;
    return false;
  }
  notifier_ = new QSocketNotifier(static_cast<qintptr>(fds_[0]), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &StopSignal::Read);
  return true;
#endif
}

void StopSignal::Read() {
#ifndef _WIN32
  char buffer[16];
  bool any = false;
  while (::read(fds_[0], buffer, sizeof buffer) > 0) any = true;
  if (any) emit Received();
#endif
}

}  // namespace qel
