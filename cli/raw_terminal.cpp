#include "cli/raw_terminal.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace qel::cli {
namespace {

// What the stop and continue handlers need, set before they are installed.
int gFd = -1;
termios gSaved{};
termios gRaw{};
std::atomic<bool> gRawOn{false};  // raw mode is what the program wants now
std::atomic<bool> gLive{false};   // gFd and gSaved belong to a living object
struct sigaction gPreviousStop {};
struct sigaction gPreviousContinue {};

bool InForeground() {
  // A terminal that is not our controlling one has no foreground to ask for.
  const pid_t group = ::tcgetpgrp(gFd);
  return group < 0 || group == ::getpgrp();
}

void OnStop(int) {
  const int savedErrno = errno;
  // Always the saved settings, raw or not: so a stop that comes while the
  // mode is changing still leaves the user's settings.
  ::tcsetattr(gFd, TCSANOW, &gSaved);
  // Stop as the default action does: with the default back for a moment,
  // the signal raised again is delivered once it is unblocked here.
  struct sigaction stop {
  }, ours{};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGTSTP, &stop, &ours);
  ::raise(SIGTSTP);
  sigset_t set, previous;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  ::pthread_sigmask(SIG_UNBLOCK, &set, &previous);
  // Stopped here until SIGCONT.
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::sigaction(SIGTSTP, &ours, nullptr);
  // Going on: after SIGCONT, or at once where the stop was discarded (a
  // process group without a job-control shell does not stop).
  if (gRawOn.load() && InForeground()) ::tcsetattr(gFd, TCSANOW, &gRaw);
  errno = savedErrno;
}

void OnContinue(int) {
  const int savedErrno = errno;
  // In the background a change of settings would stop the program again;
  // the next SIGCONT (fg) brings raw mode back then.
  if (gRawOn.load() && InForeground()) ::tcsetattr(gFd, TCSANOW, &gRaw);
  errno = savedErrno;
}

}  // namespace

RawTerminal::RawTerminal(int fd) : fd_(fd) {
  if (!::isatty(fd) || ::tcgetattr(fd, &saved_) != 0) return;
  saved_ok_ = true;
  raw_ = saved_;
  ::cfmakeraw(&raw_);
  raw_.c_oflag = saved_.c_oflag;  // keep output processing for our own lines
  raw_.c_cc[VMIN] = 1;
  raw_.c_cc[VTIME] = 0;

  gFd = fd;
  gSaved = saved_;
  gRaw = raw_;
  gLive.store(true);
  // A stop that was ignored when the program started (no job control)
  // stays ignored.
  struct sigaction action {};
  ::sigaction(SIGTSTP, nullptr, &action);
  if (action.sa_handler != SIG_IGN) {
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = &OnStop;
    ::sigaction(SIGTSTP, &action, &gPreviousStop);
    action.sa_handler = &OnContinue;
    ::sigaction(SIGCONT, &action, &gPreviousContinue);
    handlers_ = true;
  }
  Resume();
}

RawTerminal::~RawTerminal() {
  Suspend();
  gLive.store(false);
  if (handlers_) {
    ::sigaction(SIGTSTP, &gPreviousStop, nullptr);
    ::sigaction(SIGCONT, &gPreviousContinue, nullptr);
  }
}

// The wanted mode is set before the terminal's, so a SIGCONT between the two
// applies what is wanted.
void RawTerminal::Suspend() {
  // TCSADRAIN: what was written in raw mode is shown before the change.
  if (!active_) return;
  gRawOn.store(false);
  if (::tcsetattr(fd_, TCSADRAIN, &saved_) == 0) {
    active_ = false;
  } else {
    gRawOn.store(true);
  }
}

void RawTerminal::RestoreNow() {
  if (gLive.load()) ::tcsetattr(gFd, TCSANOW, &gSaved);
}

void RawTerminal::Resume() {
  if (!saved_ok_ || active_) return;
  gRawOn.store(true);
  active_ = ::tcsetattr(fd_, TCSADRAIN, &raw_) == 0;
  if (!active_) gRawOn.store(false);
}

}  // namespace qel::cli
