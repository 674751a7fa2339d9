#include "core/terminal/log_file.h"

namespace qel {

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
    path_.clear();
  }
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) return false;
  path_ = path;
  return true;
}

void LogFile::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ == nullptr) return;
  std::fclose(file_);
  file_ = nullptr;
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
    const bool ok =
        std::fwrite(text.data(), 1, text.size(), file_) == text.size() && std::fflush(file_) == 0;
    if (ok) return;
    std::fclose(file_);
    file_ = nullptr;
    failedPath.swap(path_);
  }
  if (onWriteError_) onWriteError_(failedPath);
}

}  // namespace qel
