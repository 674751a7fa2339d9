/*
 * Makes a pipe whose two ends are non-blocking and close-on-exec, with pipe2 on Linux or with pipe
 * and then fcntl elsewhere. Open closes any earlier pipe first, and the destructor closes it too.
 */
#include "core/serial/self_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace qel {
namespace {

// Sets close-on-exec and non-blocking where pipe2 cannot do it at once.
[[maybe_unused]] int SetFlags(int fd) {
  const int status = ::fcntl(fd, F_GETFL);
  // Reading F_GETFL first lets O_NONBLOCK be added without clearing the other status flags.
  if (status < 0 || ::fcntl(fd, F_SETFL, status | O_NONBLOCK) != 0) return errno;
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return errno;
  return 0;
}

}  // namespace

SelfPipe::~SelfPipe() {
  Close();
}

int SelfPipe::Open() {
  Close();
  int fds[2];
#if defined(__linux__)
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return errno;
#else
  if (::pipe(fds) != 0) return errno;
  for (int fd : fds) {
    // If either end fails to take its flags, both ends are closed, so the object stays closed.
    if (const int error = SetFlags(fd); error != 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      return error;
    }
  }
#endif
  readFd_ = fds[0];
  writeFd_ = fds[1];
  return 0;
}

void SelfPipe::Close() {
  for (int* fd : {&readFd_, &writeFd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void SelfPipe::Wake() const {
  if (writeFd_ < 0) return;
  const int savedErrno = errno;
  const char one = 1;
  // EAGAIN: the pipe is full, so a wake-up is already waiting.
  [[maybe_unused]] const ssize_t n = ::write(writeFd_, &one, 1);
  errno = savedErrno;
}

void SelfPipe::Drain() const {
  if (readFd_ < 0) return;
  char drain[64];
  for (;;) {
    const ssize_t n = ::read(readFd_, drain, sizeof drain);
    // It goes on until read finds nothing (EAGAIN) or an error other than EINTR.
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

}  // namespace qel
