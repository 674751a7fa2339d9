#pragma once
// The receive ring: a fixed block of bytes between one producer (the reader
// thread, which reads the port straight into it) and one consumer at a time
// (the display thread, or a service operation). Nothing allocates; nothing
// locks.
//
// One slot always stays free, so equal positions mean empty and the ring
// holds at most kCapacity bytes. The producer writes only into the free
// span it is given, so it never overwrites a byte the consumer has not
// taken; a full ring gives it no span until the consumer takes some.
//
// Each side owns its own position and only reads the other's. A position is
// published after the bytes it covers (a release; the other side reads it
// with acquire), so the bytes are there before their position is seen. The
// publishing stores are sequentially consistent: a side that stores its
// position and then looks at the other side's wake-up flag, against a side
// that raises its flag and then looks at the position, cannot both miss.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qel {

class ReceiveRing {
 public:
  static constexpr size_t kSize = 65536;
  static constexpr size_t kCapacity = kSize - 1;

  ReceiveRing() = default;
  ReceiveRing(const ReceiveRing&) = delete;
  ReceiveRing& operator=(const ReceiveRing&) = delete;

  // Empties the ring. Only while neither side runs.
  void Reset();

  // --- the producer ---
  // The free span at the write position that one write may fill: `*at`
  // points to it and the length is returned. It ends at the end of the
  // block (the next span starts at the beginning) and before the unread
  // bytes; 0 when the ring is full.
  size_t WriteSpan(uint8_t** at);
  // Publishes `count` bytes written at the start of the last span
  // (count <= its length).
  void Commit(size_t count);

  // --- the consumer ---
  // Copies up to `max` bytes, the oldest first (across the end of the block
  // where they lie so), into `out` and gives their room back. Returns how
  // many.
  size_t Take(uint8_t* out, size_t max);
  // Drops every byte published so far.
  void Drop();

  // --- either side, or any thread ---
  // Bytes published and not yet taken.
  size_t Used() const { return Used(read_.load(), write_.load()); }
  // Bytes the producer may still write.
  size_t Room() const { return kCapacity - Used(); }
  bool Empty() const { return Used() == 0; }

 private:
  static size_t Used(size_t read, size_t write) {
    return write >= read ? write - read : kSize - read + write;
  }

  std::atomic<size_t> write_{0};  // the producer's
  std::atomic<size_t> read_{0};   // the consumer's
  uint8_t bytes_[kSize] = {};
};

}  // namespace qel
