#include "core/flash/download_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace qel {

DownloadFile::~DownloadFile() {
  if (file_ != nullptr) std::fclose(file_);
}

DownloadFile::Opened DownloadFile::Open(const std::string& path) {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  bytes_.reset();
  size_ = position_ = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return Opened::Failed;
#ifdef _WIN32
  // The 64-bit form: the plain one holds sizes below 2 GiB only.
  struct _stat64 st {};
  const int statResult = ::_fstat64(_fileno(file), &st);
#else
  struct stat st {};
  const int statResult = ::fstat(fileno(file), &st);
#endif
  // Only a regular file has a length to send: a folder opens for reading on
  // some systems, and a device would never end.
  if (statResult != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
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
  return Opened::Ok;
}

DownloadFile::Opened DownloadFile::Use(std::shared_ptr<const std::vector<uint8_t>> bytes) {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  bytes_.reset();
  position_ = 0;
  size_ = bytes ? bytes->size() : 0;
  if (!bytes) return Opened::Failed;
  if (size_ > kMaxSize) return Opened::TooLarge;
  bytes_ = std::move(bytes);
  return Opened::Ok;
}

bool DownloadFile::Read(uint64_t offset, size_t length, uint8_t* out) {
  if (bytes_) {
    if (offset > size_ || length > size_ - offset) return false;
    if (length != 0) std::memcpy(out, bytes_->data() + offset, length);
    return true;
  }
  if (file_ == nullptr || offset > size_ || length > size_ - offset) return false;
  if (length == 0) return true;
  if (offset != position_) {
    // Within kMaxSize, so a long holds the offset everywhere.
    if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) return false;
    position_ = offset;
  }
  const size_t got = std::fread(out, 1, length, file_);
  position_ += got;
  if (got != length) {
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

}  // namespace qel
