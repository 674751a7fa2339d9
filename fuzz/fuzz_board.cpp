// Arbitrary bytes from the host, in arbitrary pieces at arbitrary times: the
// board must neither crash nor read or write out of bounds, and whatever it
// sends must come out in due order.
//
// Input: one flags byte (bit 0: pace at 9600 baud, bit 1: inject faults,
// bit 2: start at the reset prompt), then chunks of
// [length][milliseconds to wait before it][length bytes].

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim/board/board.h"

using qel::sim::Board;
using qel::sim::BoardConfig;
using qel::sim::FaultPlan;
using qel::sim::SimTime;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  BoardConfig config;
  config.flashSize = 8 * 1024;  // small, so address errors are easy to reach
  config.eraseMsPerKiB = 1;
  config.baud = (flags & 1) ? 9600 : 0;
  FaultPlan faults;
  if (flags & 2) {
    std::string error;
    for (const char* fault : {"drop-ack:~5", "bad-checksum:~7", "long-reply:~3:900", "garbage:9:~4",
                              "wrong-row:~2", "program-error:1:-1:0", "silence-after:200"}) {
      if (!faults.Add(fault, &error)) std::abort();
    }
  }
  Board board(config, faults);
  SimTime now{0};
  if (flags & 4) {
    board.PowerCycle(now);
  } else {
    board.PowerOn(now);
  }
  uint8_t out[700];
  size_t pos = 1;
  while (pos + 2 <= size) {
    const size_t length = data[pos];
    now += std::chrono::milliseconds(data[pos + 1]);
    pos += 2;
    const size_t n = length < size - pos ? length : size - pos;
    board.Feed(data + pos, n, now);
    pos += n;
    if (length == 0xFF) board.PowerCycle(now);
    const size_t taken = board.TakeOutput(out, sizeof out, now);
    if (taken > sizeof out) std::abort();
    if (const auto wake = board.NextWake(); wake && *wake < SimTime{0}) std::abort();
  }
  // Everything still queued falls due eventually.
  now += std::chrono::hours(1);
  while (board.TakeOutput(out, sizeof out, now) > 0) {
  }
  if (board.PendingOutput() != 0) std::abort();
  return 0;
}
