#include "core/serial/receive_ring.h"

#include <algorithm>

namespace qel {

void ReceiveRing::Reset() {
  write_.store(0);
  read_.store(0);
}

size_t ReceiveRing::WriteSpan(uint8_t** at) {
  const size_t write = write_.load(std::memory_order_relaxed);
  const size_t read = read_.load(std::memory_order_acquire);
  *at = bytes_ + write;
  // Up to the byte before the unread ones, or up to the end of the block
  // (short of it by the free slot when the unread bytes start at 0).
  return read > write ? read - write - 1 : kSize - write - (read == 0 ? 1 : 0);
}

void ReceiveRing::Commit(size_t count) {
  size_t next = write_.load(std::memory_order_relaxed) + count;
  if (next == kSize) next = 0;
  write_.store(next, std::memory_order_seq_cst);
}

size_t ReceiveRing::Take(uint8_t* out, size_t max) {
  size_t read = read_.load(std::memory_order_relaxed);
  const size_t write = write_.load(std::memory_order_acquire);
  const size_t take = std::min(max, Used(read, write));
  if (take == 0) return 0;
  for (size_t left = take; left != 0;) {
    const size_t chunk = std::min(left, kSize - read);
    std::copy_n(bytes_ + read, chunk, out);
    out += chunk;
    left -= chunk;
    read += chunk;
    if (read == kSize) read = 0;
  }
  read_.store(read, std::memory_order_seq_cst);
  return take;
}

void ReceiveRing::Drop() {
  read_.store(write_.load(std::memory_order_acquire), std::memory_order_seq_cst);
}

}  // namespace qel
