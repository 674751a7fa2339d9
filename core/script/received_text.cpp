/*
 * Keeps at most kLimit bytes: Append drops the oldest first, or keeps only the last kLimit of an
 * oversized input, counting every dropped byte in dropped_, and Consume removes bytes from the
 * front.
 */
#include "core/script/received_text.h"

namespace qel {

void ReceivedText::Append(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  if (size >= kLimit) {
    dropped_ += text_.size() + (size - kLimit);
    text_.assign(bytes + (size - kLimit), kLimit);
    return;
  }
  if (text_.size() + size > kLimit) {
    const size_t drop = text_.size() + size - kLimit;
    text_.erase(0, drop);
    dropped_ += drop;
  }
  text_.append(bytes, size);
}

void ReceivedText::Consume(size_t count) {
  if (count >= text_.size()) {
    text_.clear();
  } else {
    text_.erase(0, count);
  }
}

}  // namespace qel
