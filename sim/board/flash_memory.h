#pragma once
// The flash memory of the simulated board. Erasing sets bytes to 0xFF;
// programming writes a block that must lie inside the memory onto bytes that
// are still erased. Writing the very bytes a block already holds is accepted,
// so a block sent again after a lost answer does not fail.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qel::sim {

class FlashMemory {
 public:
  static constexpr size_t kBlockSize = 1024;
  static constexpr uint8_t kErased = 0xFF;

  // Program results, as the board reports them (signed byte).
  enum Result : int8_t {
    kOk = 0,
    kProgramError = -1,
    kAddressError = -2,
    kNotClear = -3,
  };

  // A memory of `size` bytes, all erased.
  explicit FlashMemory(size_t size);

  size_t Size() const { return bytes_.size(); }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

  // Erases the first `length` bytes (at most the whole memory) and remembers
  // that range for IsErasedRangeClear. Returns the number of bytes erased.
  size_t Erase(uint64_t length);
  size_t ErasedLength() const { return erasedLength_; }

  // Whether every byte of the last erased range still reads 0xFF.
  bool IsErasedRangeClear() const;

  // What programming `length` bytes at `address` would give, without writing.
  Result Check(uint64_t address, const uint8_t* data, size_t length) const;

  // Programs the bytes when Check allows it; returns Check's result.
  Result Program(uint64_t address, const uint8_t* data, size_t length);

  // Writes the whole memory to a file. Returns false with *error set.
  bool Dump(const std::string& path, std::string* error) const;

 private:
  std::vector<uint8_t> bytes_;
  size_t erasedLength_ = 0;
};

}  // namespace qel::sim
