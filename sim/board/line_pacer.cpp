#include "sim/board/line_pacer.h"

#include <limits>

namespace qel::sim {

void LinePacer::SetBaud(int baud) {
  baud_ = baud > 0 ? baud : 0;
  // A new rate starts a new run so earlier bytes keep their times.
  anchor_ = freeAt_;
  count_ = 0;
}

SimTime LinePacer::Next(SimTime ready) {
  if (baud_ == 0) {
    // Bytes still leave in order.
    if (ready > freeAt_) freeAt_ = ready;
    return freeAt_;
  }
  if (ready > freeAt_) {
    // The line was idle: a new run starts with this byte.
    anchor_ = ready;
    count_ = 0;
  }
  ++count_;
  // Computed from the start of the run, so no rounding error piles up.
  const int64_t ns = count_ * kBitsPerByte * int64_t{1'000'000'000} / baud_;
  freeAt_ = anchor_ + SimTime(ns);
  return freeAt_;
}

int64_t LinePacer::BytesAhead(SimTime now) const {
  if (baud_ == 0 || freeAt_ <= now) return 0;
  const int64_t ns = (freeAt_ - now).count();
  constexpr int64_t kNsBaudPerByte = int64_t{kBitsPerByte} * 1'000'000'000;
  // ns x baud overflows only for years of bytes ahead.
  if (ns > std::numeric_limits<int64_t>::max() / baud_) return std::numeric_limits<int64_t>::max();
  return (ns * baud_ + kNsBaudPerByte - 1) / kNsBaudPerByte;
}

SimTime LinePacer::AheadAt(int64_t bytes) const {
  if (baud_ == 0 || bytes <= 0) return freeAt_;
  return freeAt_ - SimTime(bytes * kBitsPerByte * int64_t{1'000'000'000} / baud_);
}

void LinePacer::Reset() {
  anchor_ = SimTime{0};
  count_ = 0;
  freeAt_ = SimTime{0};
}

}  // namespace qel::sim
