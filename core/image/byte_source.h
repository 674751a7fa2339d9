#pragma once
// Random access to the bytes of a picture file, in memory or on disk. Every
// read names its offset and length and fails, reading nothing past the end,
// when the source does not hold them all.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qel {

// Bytes that lie in memory.
class MemorySource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}
  uint64_t Size() const { return size_; }
  bool Read(uint64_t offset, void* dst, size_t n);

 private:
  const uint8_t* data_;
  uint64_t size_;
};

// The bytes of a plain file, opened by the constructor (IsOpen() says
// whether it was).
class FileSource {
 public:
  explicit FileSource(const std::filesystem::path& path);
  bool IsOpen() const { return in_.is_open(); }
  uint64_t Size() const { return size_; }
  bool Read(uint64_t offset, void* dst, size_t n);

 private:
  std::ifstream in_;
  uint64_t size_ = 0;
};

// Reads a file of at most `maxSize` bytes into `out`; false with the reason
// in `error` otherwise.
bool ReadWholeFile(const std::filesystem::path& path, uint64_t maxSize, std::vector<uint8_t>& out,
                   std::string& error);

}  // namespace qel
