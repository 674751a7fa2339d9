#pragma once
// Serial line timing of the simulated board. A byte takes 10 bit times on the
// line (start bit, 8 data bits, stop bit); at 9600 baud that is 1/960 s. The
// pacer tells when each byte offered to the line has gone through, keeping
// bytes back to back while the line is busy and starting afresh once it has
// been idle. Baud 0 means an ideal line: every byte is through at once.

#include <chrono>
#include <cstdint>

namespace qel::sim {

// Board time: nanoseconds since an arbitrary epoch chosen by whoever drives
// the board (a test's fake clock, the pty server's steady clock).
using SimTime = std::chrono::nanoseconds;

class LinePacer {
 public:
  static constexpr int kBitsPerByte = 10;

  explicit LinePacer(int baud = 0) { SetBaud(baud); }

  // Changes the rate; bytes already scheduled keep their times.
  void SetBaud(int baud);
  int Baud() const { return baud_; }

  // The time a byte offered at `ready` has gone through the line.
  SimTime Next(SimTime ready);

  // The time by which the line is free again.
  SimTime FreeAt() const { return freeAt_; }

  // Bytes offered that are not through the line at `now`, a byte under way
  // counted whole; 0 on an ideal line.
  int64_t BytesAhead(SimTime now) const;
  // The time at which no more than `bytes` are still ahead (FreeAt for 0).
  SimTime AheadAt(int64_t bytes) const;

  // Forgets the line's history (a power cycle).
  void Reset();

 private:
  int baud_ = 0;
  SimTime anchor_{0};  // start of the current run of back-to-back bytes
  int64_t count_ = 0;  // bytes in that run
  SimTime freeAt_{0};
};

}  // namespace qel::sim
