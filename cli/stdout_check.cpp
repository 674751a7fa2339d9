#include "cli/stdout_check.h"

#include <fcntl.h>
#ifndef _WIN32
#include <unistd.h>
#else
#include <io.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/command_line.h"

namespace qel::cli {
namespace {

std::atomic<int> gError{0};  // the first failure's errno

}  // namespace

void StdoutCheck::HoldStandardDescriptors() {
#ifndef _WIN32
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one; a write to a read-only stdout or
    // stderr fails with EBADF as the closed one would, a read from a
    // write-only stdin too.
    const int held = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
    if (held >= 0 && held != fd) ::close(held);
  }
#endif
}

bool StdoutCheck::Write(std::string_view text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0) {
    return true;
  }
  Failed(errno != 0 ? errno : EIO);
  return false;
}

void StdoutCheck::Failed(int error) {
  int none = 0;
  gError.compare_exchange_strong(none, error != 0 ? error : EIO);
}

bool StdoutCheck::HasFailed() {
  return gError.load() != 0;
}

int StdoutCheck::Finish(int status) {
  // What the buffer still holds goes out now; an error flag left by a write
  // that was not checked counts as well.
  const bool pending = std::ferror(stdout) == 0 && std::fflush(stdout) != 0;
  if (pending) Failed(errno);
  if (std::ferror(stdout) != 0) Failed(EIO);
  errno = 0;
  // Closing shows what a device reports only at the close (a full disk on a
  // network file system). A stdout that was closed from the start and never
  // written to is no failure.
  if (std::fclose(stdout) != 0 && errno != EBADF) Failed(errno);
  const int error = gError.load();
  if (error == 0) return status;
  std::fprintf(stderr, "qelterm-cli: writing to stdout failed: %s\n", std::strerror(error));
  return status == kExitOk ? kExitFailed : status;
}

}  // namespace qel::cli
