#pragma once
// The text a script has received and not yet taken with expect or read.
// Only the newest kLimit bytes are kept: a board that floods the line never
// grows it further, the oldest bytes make room.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qel {

class ReceivedText {
 public:
  static constexpr size_t kLimit = 64 * 1024;

  ReceivedText() { text_.reserve(kLimit); }

  // Appends bytes, dropping the oldest beyond kLimit.
  void Append(const uint8_t* data, size_t size);
  std::string_view Text() const { return text_; }
  size_t Size() const { return text_.size(); }
  // Drops the first `count` bytes (all when larger).
  void Consume(size_t count);
  void Clear() { text_.clear(); }
  // Bytes dropped so far to keep the bound.
  uint64_t Dropped() const { return dropped_; }

 private:
  std::string text_;
  uint64_t dropped_ = 0;
};

}  // namespace qel
