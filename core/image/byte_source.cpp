/*
 * Gives bounds-checked reads of a byte range, from memory or from a plain file, and loads a whole
 * file into a vector through the file reader. The file source measures its size once when opened
 * and seeks to each requested offset.
 */
#include "core/image/byte_source.h"

#include <cstring>
#include <new>
#include <system_error>

namespace qel {

bool MemorySource::Read(uint64_t offset, void* dst, size_t n) {
  // Written as n > size_ - offset rather than offset + n > size_ so that a huge n cannot wrap
  // around; size 10, offset 8, n 3 fails.
  if (offset > size_ || n > size_ - offset) return false;
  if (n) std::memcpy(dst, data_ + offset, n);
  return true;
}

FileSource::FileSource(const std::filesystem::path& path) {
  // Only plain files: a folder opens as a stream on some systems.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return;
  in_.open(path, std::ios::binary);
  if (!in_) return;
  in_.seekg(0, std::ios::end);
  const auto end = in_.tellg();
  if (end < 0) {
    in_.close();
    return;
  }
  size_ = static_cast<uint64_t>(end);
  in_.seekg(0);
}

bool FileSource::Read(uint64_t offset, void* dst, size_t n) {
  if (offset > size_ || n > size_ - offset) return false;
  in_.seekg(static_cast<std::streamoff>(offset));
  in_.read(static_cast<char*>(dst), static_cast<std::streamsize>(n));
  // A read that stops early counts as failure, though the bytes already copied stay in dst.
  return static_cast<size_t>(in_.gcount()) == n;
}

bool ReadWholeFile(const std::filesystem::path& path, uint64_t maxSize, std::vector<uint8_t>& out,
                   std::string& error) {
  FileSource src(path);
  if (!src.IsOpen()) {
    error = "cannot open the file";
    return false;
  }
  // The SIZE_MAX test keeps the cast to size_t below from cutting the size where size_t is
  // narrower than 64 bits.
  if (src.Size() > maxSize || src.Size() > SIZE_MAX) {
    error = "file is too large for a picture";
    return false;
  }
  try {
    out.resize(static_cast<size_t>(src.Size()));
  } catch (const std::bad_alloc&) {
    error = "out of memory for the file";
    return false;
  }
  if (!src.Read(0, out.data(), out.size())) {
    error = "cannot read the file";
    return false;
  }
  return true;
}

}  // namespace qel
