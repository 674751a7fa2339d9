// Cost of the block protocol on the host, measured side by side in one run
// over an in-process scripted board (no line delay):
//   - a program exchange (1031-byte request, acknowledgement, result frame)
//     against encoding the same request frame alone;
//   - reading a 1024-byte reply against reading an empty one;
//   - the exchange against the time the same bytes take on a 115200-baud line.
// Prints times per operation and the ratios between them.

#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "core/protocol/block_frame.h"
#include "tests/core/protocol/protocol_fake_port.h"

namespace {

using qel::testing::Ack;
using qel::testing::Bytes;
using qel::testing::Concat;
using qel::testing::Frame;

// Nanoseconds per call of `op`, over `rounds` calls.
double NsPerCall(int rounds, const std::function<void()>& op) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) op();
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(end - start).count() / rounds;
}

}  // namespace

int main() {
  qel::testing::ScriptedChannel ch;
  ch.comm.SetReadWaiter(nullptr);  // the channel's own wake-up, as in the program
  const Bytes block(1024, 0x5A);
  const Bytes exchange = Concat({Ack(), Frame(0x21, 0, {0})});
  const Bytes fullReply = Frame(0x33, 0, Bytes(1024, 0x11));
  const Bytes emptyReply = Frame(0x33, 0, {});
  int failures = 0;
  uint8_t row[1024];

  constexpr int kRounds = 2000;
  const double program = NsPerCall(kRounds, [&] {
    ch.state->ReplyToNextWrite(exchange);
    int result = 0;
    failures += ch.comm.ProgramBlock(1, 1024, block.data());
    failures += ch.comm.ReadProgramResult(&result);
  });
  uint8_t frame[qel::block::kMaxFrame];
  volatile size_t sink = 0;
  const double encode = NsPerCall(kRounds * 50, [&] {
    sink = sink + qel::block::EncodeFrame(0x20, 1, block.data(), block.size(), frame);
  });
  const double readFull = NsPerCall(kRounds, [&] {
    ch.state->Send(fullReply);
    failures += ch.comm.Protocol().ReceiveBlock(row, sizeof row);
  });
  const double readEmpty = NsPerCall(kRounds, [&] {
    ch.state->Send(emptyReply);
    failures += ch.comm.Protocol().ReceiveBlock(row, sizeof row);
  });

  std::printf("program exchange (1024 bytes + ack + result): %10.0f ns\n", program);
  std::printf("encode one 1031-byte frame                  : %10.0f ns\n", encode);
  std::printf("  ratio exchange / encode                   : %10.1f\n", program / encode);
  // The same exchange on a real line at 115200 baud, 10 bits per byte.
  const double lineNs = (1031.0 + 7 + 8) * 10 / 115200 * 1e9;
  std::printf("  ratio line time at 115200 baud / exchange: %10.1f\n", lineNs / program);
  std::printf("receive 1024-byte reply                     : %10.0f ns\n", readFull);
  std::printf("receive empty reply                         : %10.0f ns\n", readEmpty);
  std::printf("  ratio full / empty                        : %10.1f\n", readFull / readEmpty);
  if (failures != 0) {
    std::fprintf(stderr, "%d operations failed\n", failures);
    return 1;
  }
  return 0;
}
