#pragma once
// SHA-256 (FIPS 180-4) of a byte buffer, for naming exactly which image a
// production run wrote or which report was imported. Small and dependency-free so every build has
// it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qel {

class Sha256 {
 public:
  Sha256();
  // Adds `length` bytes to the message.
  void Update(const uint8_t* data, size_t length);
  // Ends the message and returns the digest; the object is spent afterwards.
  std::array<uint8_t, 32> Finish();

  // The digest of a whole buffer as 64 lower-case hex digits.
  static std::string Hex(const uint8_t* data, size_t length);

 private:
  void Block(const uint8_t* block);

  std::array<uint32_t, 8> state_;
  uint8_t pending_[64] = {};
  size_t pendingLength_ = 0;
  uint64_t totalLength_ = 0;
};

}  // namespace qel
