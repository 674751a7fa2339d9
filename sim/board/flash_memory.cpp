/*
 * Keeps the simulated flash as a vector of bytes. Erase fills a leading range with kErased and
 * records its length for IsErasedRangeClear. Check works out a program result without writing, and
 * Program writes only when Check gives kOk. Dump saves the whole vector to a file.
 */
#include "sim/board/flash_memory.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qel::sim {

FlashMemory::FlashMemory(size_t size) : bytes_(size, kErased) {}

size_t FlashMemory::Erase(uint64_t length) {
  // Clamped to the memory size: with 524288 bytes, a length of 1000000 erases and returns 524288.
  const size_t n = static_cast<size_t>(std::min<uint64_t>(length, bytes_.size()));
  std::fill(bytes_.begin(), bytes_.begin() + static_cast<ptrdiff_t>(n), kErased);
  erasedLength_ = n;
  return n;
}

bool FlashMemory::IsErasedRangeClear() const {
  return std::all_of(bytes_.begin(), bytes_.begin() + static_cast<ptrdiff_t>(erasedLength_),
                     [](uint8_t b) { return b == kErased; });
}

FlashMemory::Result FlashMemory::Check(uint64_t address, const uint8_t* data, size_t length) const {
  // Written as length > size - address, after address <= size is known, so no sum can overflow; a
  // block ending exactly at the end passes.
  if (address > bytes_.size() || length > bytes_.size() - address) return kAddressError;
  const uint8_t* target = bytes_.data() + address;
  if (length > 0 && std::memcmp(target, data, length) == 0) return kOk;  // already there
  for (size_t i = 0; i < length; ++i) {
    if (target[i] != kErased) return kNotClear;
  }
  return kOk;
}

FlashMemory::Result FlashMemory::Program(uint64_t address, const uint8_t* data, size_t length) {
  const Result r = Check(address, data, length);
  if (r == kOk && length > 0) std::memcpy(bytes_.data() + address, data, length);
  return r;
}

bool FlashMemory::Dump(const std::string& path, std::string* error) const {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  const size_t written = std::fwrite(bytes_.data(), 1, bytes_.size(), f);
  // The close is checked too, since buffered bytes may fail to reach the file only then.
  const bool closed = std::fclose(f) == 0;
  if (written != bytes_.size() || !closed) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace qel::sim
