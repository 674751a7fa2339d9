#pragma once
// Drives a Board from a test: builds request frames, feeds them at a fake
// time and splits what the board sends back into frames.

#include <cstdint>
#include <string>
#include <vector>

#include "core/protocol/block_frame.h"
#include "sim/board/board.h"

namespace qel::sim::testing {

struct Frame {
  uint8_t code = 0;
  uint16_t parameter = 0;
  std::vector<uint8_t> payload;
  bool checksumOk = false;
};

inline std::vector<uint8_t> MakeFrame(uint8_t code, uint16_t parameter,
                                      const std::vector<uint8_t>& payload = {}) {
  std::vector<uint8_t> out(payload.size() + 7);
  out.resize(block::EncodeFrame(code, parameter, payload.data(), payload.size(), out.data()));
  return out;
}

// Splits bytes into frames by counting, as the host does. Bytes left over
// (a cut-off frame) are returned in *rest.
inline std::vector<Frame> SplitFrames(const std::vector<uint8_t>& bytes,
                                      std::vector<uint8_t>* rest = nullptr) {
  std::vector<Frame> frames;
  size_t pos = 0;
  while (bytes.size() - pos >= block::kHeaderSize) {
    const block::Header h = block::DecodeHeader(bytes.data() + pos);
    const size_t total = block::kHeaderSize + h.length + block::kChecksumSize;
    if (h.length > block::kMaxPayload || bytes.size() - pos < total) break;
    Frame f;
    f.code = h.code;
    f.parameter = h.parameter;
    f.payload.assign(bytes.begin() + static_cast<long>(pos + block::kHeaderSize),
                     bytes.begin() + static_cast<long>(pos + block::kHeaderSize + h.length));
    const uint32_t sum = block::SumBytes(bytes.data() + pos, block::kHeaderSize + h.length);
    f.checksumOk = block::ReadBe16(bytes.data() + pos + block::kHeaderSize + h.length) ==
                   static_cast<uint16_t>(sum & 0xFFFF);
    frames.push_back(std::move(f));
    pos += total;
  }
  if (rest != nullptr) rest->assign(bytes.begin() + static_cast<long>(pos), bytes.end());
  return frames;
}

inline std::vector<uint8_t> Bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

class BoardDriver {
 public:
  explicit BoardDriver(BoardConfig config = {}, FaultPlan faults = {})
      : board(std::move(config), std::move(faults)) {
    board.PowerOn(now);
    Drain();
  }

  void Feed(const std::vector<uint8_t>& bytes) { board.Feed(bytes.data(), bytes.size(), now); }

  // Everything due up to `now` (after moving the clock on by `advance`).
  std::vector<uint8_t> Take(SimTime advance = SimTime{0}) {
    now += advance;
    std::vector<uint8_t> out;
    uint8_t buf[512];
    size_t n;
    while ((n = board.TakeOutput(buf, sizeof buf, now)) > 0) out.insert(out.end(), buf, buf + n);
    return out;
  }

  // Everything the board will send, however long it takes (one hour on).
  std::vector<uint8_t> Drain() { return Take(std::chrono::hours(1)); }

  std::vector<Frame> Request(uint8_t code, uint16_t parameter,
                             const std::vector<uint8_t>& payload = {}) {
    Feed(MakeFrame(code, parameter, payload));
    return SplitFrames(Drain());
  }

  void EnterBlockMode() { Request(block::kEnterBlockMode, 0); }

  Board board;
  SimTime now{0};
};

}  // namespace qel::sim::testing
