#pragma once
// The download file of a flash load: opened and checked before anything goes
// to the board, then read block by block while the blocks are sent, so the
// memory used does not grow with the file.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace qel {

class DownloadFile {
 public:
  // The most a download can address: 65536 blocks of 1024 bytes.
  static constexpr uint64_t kMaxSize = 65536ull * 1024;

  // Empty is an empty regular file: open as with Ok (an erase makes room
  // for it), but there is nothing to load, and a load refuses it
  // (EmptyFileText) before anything goes to a board.
  enum class Opened { Ok, Failed, TooLarge, Empty };

  DownloadFile() = default;
  ~DownloadFile();
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;

  // Opens a regular file for reading. Failed covers a missing or unreadable
  // file and anything that is not a regular file (a folder, a device, a FIFO,
  // a socket), which is refused without waiting: a FIFO without a writer
  // never holds up the open. TooLarge is a file beyond kMaxSize, Empty one
  // of no bytes.
  Opened Open(const std::string& path);
  // Why the last Open or Read failed, as a reason to show after the file's
  // name (the system's text, or what the file is instead of a regular one).
  const std::string& Error() const { return error_; }
  // Takes the bytes of a file read before (several boards flashed with one
  // image share it): no file is opened. TooLarge beyond kMaxSize, Empty
  // for no bytes.
  Opened Use(std::shared_ptr<const std::vector<uint8_t>> bytes);
  // The length taken when the file was opened.
  uint64_t Size() const { return size_; }
  // Reads `length` bytes at `offset` into `out`. False on an I/O error and
  // when the file no longer holds them (it shrank while being sent).
  bool Read(uint64_t offset, size_t length, uint8_t* out);

 private:
  std::FILE* file_ = nullptr;
  std::shared_ptr<const std::vector<uint8_t>> bytes_;  // instead of file_
  uint64_t size_ = 0;
  uint64_t position_ = 0;  // where the next read starts without a seek
  std::string error_;
};

// The erase length that makes room for a file: always at least one whole
// kilobyte more than the file, ((length div 1024) + 1) x 1024. Lengths
// beyond DownloadFile::kMaxSize are the caller's to refuse first.
uint32_t EraseLengthFor(uint64_t fileLength);

// The text that refuses a file too large to download, naming it.
std::string TooLargeText(const std::string& path, uint64_t size);

// The text that refuses an empty file as a load, naming it: the board would
// accept a download of nothing and report success with nothing programmed.
std::string EmptyFileText(const std::string& path);

}  // namespace qel
