#include "core/flash/download_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>

#include "core/app/file_kind.h"

namespace qel {

DownloadFile::~DownloadFile() {
  if (file_ != nullptr) std::fclose(file_);
}

DownloadFile::Opened DownloadFile::Open(const std::string& path) {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  bytes_.reset();
  error_.clear();
  size_ = position_ = 0;
  error_.clear();
#ifdef _WIN32
  // The 64-bit form: the plain one holds sizes below 2 GiB only. Looked at
  // before the open, so a device or a pipe is never opened.
  struct _stat64 st {};
  if (::_stat64(path.c_str(), &st) != 0) {
    error_ = std::strerror(errno);
    return Opened::Failed;
  }
  if (!S_ISREG(st.st_mode)) {
    error_ = NotRegularText(st.st_mode);
    return Opened::Failed;
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error_ = std::strerror(errno);
    return Opened::Failed;
  }
  const int statResult = ::_fstat64(_fileno(file), &st);
#else
  // Looked at before the open, so a device (perhaps a board's own line) is
  // never opened; the open itself does not wait, so a FIFO put in the file's
  // place meanwhile cannot hold it up, and the open file is looked at again.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error_ = std::strerror(errno);
    return Opened::Failed;
  }
  if (!S_ISREG(st.st_mode)) {
    error_ = NotRegularText(st.st_mode);
    return Opened::Failed;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error_ = std::strerror(errno);
    return Opened::Failed;
  }
  const int statResult = ::fstat(fd, &st);
  if (statResult == 0 && S_ISREG(st.st_mode)) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    error_ = std::strerror(errno);
    ::close(fd);
    return Opened::Failed;
  }
#endif
  // Only a regular file has a length to send.
  if (statResult != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    error_ = statResult != 0 ? std::strerror(errno) : NotRegularText(st.st_mode);
    std::fclose(file);
    return Opened::Failed;
  }
  size_ = static_cast<uint64_t>(st.st_size);
  if (size_ > kMaxSize) {
    std::fclose(file);
    return Opened::TooLarge;
  }
  // Unbuffered: every block is read from the file when it is sent, so a file
  // that shrinks meanwhile fails the read instead of sending stale bytes.
  std::setvbuf(file, nullptr, _IONBF, 0);
  file_ = file;
  return size_ == 0 ? Opened::Empty : Opened::Ok;
}

DownloadFile::Opened DownloadFile::Use(std::shared_ptr<const std::vector<uint8_t>> bytes) {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  bytes_.reset();
  error_.clear();
  position_ = 0;
  size_ = bytes ? bytes->size() : 0;
  if (!bytes) return Opened::Failed;
  if (size_ > kMaxSize) return Opened::TooLarge;
  bytes_ = std::move(bytes);
  return size_ == 0 ? Opened::Empty : Opened::Ok;
}

bool DownloadFile::Read(uint64_t offset, size_t length, uint8_t* out) {
  if (bytes_) {
    if (offset > size_ || length > size_ - offset) {
      error_ = "no such bytes in the file";
      return false;
    }
    if (length != 0) std::memcpy(out, bytes_->data() + offset, length);
    return true;
  }
  if (file_ == nullptr || offset > size_ || length > size_ - offset) {
    error_ = "no such bytes in the file";
    return false;
  }
  if (length == 0) return true;
  if (offset != position_) {
    // Within kMaxSize, so a long holds the offset everywhere.
    if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) {
      error_ = std::strerror(errno);
      return false;
    }
    position_ = offset;
  }
  const size_t got = std::fread(out, 1, length, file_);
  position_ += got;
  if (got != length) {
    error_ =
        std::ferror(file_) != 0 ? std::strerror(errno) : "the file got shorter while it was sent";
    std::clearerr(file_);
    return false;
  }
  return true;
}

uint32_t EraseLengthFor(uint64_t fileLength) {
  return static_cast<uint32_t>((fileLength / 1024 + 1) * 1024);
}

std::string TooLargeText(const std::string& path, uint64_t size) {
  return path + ": " + std::to_string(size) + " bytes is more than a download can address (" +
         std::to_string(DownloadFile::kMaxSize) + " bytes, 65536 blocks of 1024)";
}

std::string EmptyFileText(const std::string& path) {
  return path + ": the file is empty, there is nothing to load";
}

}  // namespace qel
