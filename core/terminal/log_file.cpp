#include "core/terminal/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace qel {
namespace {

// Why a file that exists is no place for a log; empty when it may be one
// (a regular file, or a FIFO or socket that a reader may be waiting on).
const char* RefusedKind(unsigned mode) {
  if (S_ISDIR(mode)) return "a folder, not a regular file";
  if (S_ISCHR(mode)) return "a device, not a regular file";
#ifndef _WIN32
  if (S_ISBLK(mode)) return "a device, not a regular file";
#endif
  return "";
}

}  // namespace

LogFile::LogFile(std::function<void(const std::string&)> onWriteError)
    : onWriteError_(std::move(onWriteError)) {}

LogFile::~LogFile() {
  Close();
}

bool LogFile::Open(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
    pipe_ = false;
    path_.clear();
  }
  openError_.clear();
  // Looked at before the open, so a device (perhaps a board's own line) is
  // never opened, let alone emptied.
  if (struct stat st{}; ::stat(path.c_str(), &st) == 0 && *RefusedKind(st.st_mode) != '\0') {
    openError_ = RefusedKind(st.st_mode);
    return false;
  }
#ifdef _WIN32
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    openError_ = std::strerror(errno);
    return false;
  }
#else
  // Without waiting: a FIFO with no reader fails with ENXIO at once instead
  // of holding the terminal until someone reads it.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int error = errno;
    struct stat st {};
    openError_ = error == ENXIO && ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)
                     ? "a FIFO with no reader"
                     : std::strerror(error);
    return false;
  }
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  if (known && *RefusedKind(st.st_mode) != '\0') {
    // Put in the name's place between the look and the open.
    openError_ = RefusedKind(st.st_mode);
    ::close(fd);
    return false;
  }
  if (known && !S_ISREG(st.st_mode)) {
    // A reader is there: the log is written as any output is, waiting for
    // room when the reader is slow.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    pipe_ = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
  }
  file_ = ::fdopen(fd, "wb");
  if (file_ == nullptr) {
    openError_ = std::strerror(errno);
    ::close(fd);
    pipe_ = false;
    return false;
  }
#endif
  path_ = path;
  return true;
}

std::string LogFile::OpenError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return openError_;
}

void LogFile::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ == nullptr) return;
  std::fclose(file_);
  file_ = nullptr;
  pipe_ = false;
  path_.clear();
}

bool LogFile::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return file_ != nullptr;
}

std::string LogFile::Path() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return path_;
}

void LogFile::Write(std::string_view text) {
  std::string failedPath;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_ == nullptr || text.empty()) return;
    // Flushed per piece so that a full disk is seen at the write that hit
    // it, and what is on screen is on disk.
    const bool ok = WriteLocked(text);
    if (ok) return;
    std::fclose(file_);
    file_ = nullptr;
    pipe_ = false;
    failedPath.swap(path_);
  }
  if (onWriteError_) onWriteError_(failedPath);
}

bool LogFile::WriteLocked(std::string_view text) {
#ifndef _WIN32
  if (pipe_) {
    // A FIFO whose reader has gone raises SIGPIPE, which would end the
    // program: held back on this thread for the write, and a pending one
    // taken away, so the write just fails (EPIPE) and closes the log.
    sigset_t pipeSet, previous;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipeSet, &previous);
    const bool ok =
        std::fwrite(text.data(), 1, text.size(), file_) == text.size() && std::fflush(file_) == 0;
    if (!ok && !wasPending) {
      const int error = errno;
      const timespec now{0, 0};
      ::sigtimedwait(&pipeSet, nullptr, &now);
      errno = error;
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return ok;
  }
#endif
  return std::fwrite(text.data(), 1, text.size(), file_) == text.size() && std::fflush(file_) == 0;
}

std::string WithDefaultExtension(const std::string& typed, const std::string& extension) {
  if (typed.empty() || extension.empty()) return typed;
  std::error_code error;
  // The name as typed, a link that leads nowhere included.
  if (std::filesystem::exists(std::filesystem::symlink_status(typed, error))) return typed;
#ifdef _WIN32
  const size_t slash = typed.find_last_of("\\/:");
#else
  const size_t slash = typed.rfind('/');
#endif
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // A folder's name, or a name that has an extension (a trailing dot says
  // "no extension" on purpose).
  if (nameStart == typed.size() || typed.find('.', nameStart) != std::string::npos) return typed;
  return typed + "." + extension;
}

}  // namespace qel
