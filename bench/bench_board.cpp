// How much faster the simulated board serves the protocol than the serial
// line it stands for. For a whole 512 KiB download and an upload of every
// display window it measures the board's own processing time (unpaced) and
// sets it beside the time the same bytes take on a line at 115200 and at
// 921600 baud, 10 bits a byte, in the same run. A ratio well above 1 means
// the simulator never holds the line back.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/protocol/block_frame.h"
#include "sim/board/board.h"

namespace {

using qel::sim::Board;
using qel::sim::SimTime;
namespace block = qel::block;

struct Traffic {
  size_t bytesIn = 0;
  size_t bytesOut = 0;
  double seconds = 0;
};

std::vector<uint8_t> Frame(uint8_t code, uint16_t parameter, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out(payload.size() + 7);
  out.resize(block::EncodeFrame(code, parameter, payload.data(), payload.size(), out.data()));
  return out;
}

// Sends each request, takes every answer; returns bytes both ways and time.
Traffic Serve(const std::vector<std::vector<uint8_t>>& requests, int rounds) {
  Traffic t;
  uint8_t out[2048];
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) {
    qel::sim::BoardConfig config;
    config.eraseMsPerKiB = 0;
    Board board(config);
    board.PowerOn(SimTime{0});
    SimTime now{0};
    while (size_t n = board.TakeOutput(out, sizeof out, now)) t.bytesOut += n;
    for (const std::vector<uint8_t>& req : requests) {
      board.Feed(req.data(), req.size(), now);
      t.bytesIn += req.size();
      while (size_t n = board.TakeOutput(out, sizeof out, now)) t.bytesOut += n;
    }
  }
  t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  t.bytesIn /= static_cast<size_t>(rounds);
  t.bytesOut /= static_cast<size_t>(rounds);
  t.seconds /= rounds;
  return t;
}

void Report(const char* name, const Traffic& t) {
  const double lineBytes = static_cast<double>(t.bytesIn + t.bytesOut);
  const double at115k = lineBytes * 10 / 115200;
  const double at921k = lineBytes * 10 / 921600;
  std::printf(
      "%-22s %8zu bytes in %8zu out  board %8.3f ms  line/board: %7.0fx at 115200, %6.0fx at "
      "921600\n",
      name, t.bytesIn, t.bytesOut, t.seconds * 1e3, at115k / t.seconds, at921k / t.seconds);
}

}  // namespace

int main() {
  std::vector<std::vector<uint8_t>> download = {Frame(block::kEnterBlockMode, 0, {})};
  download.push_back(Frame(block::kEraseFlash, 0, {0, 8, 0, 0}));
  for (uint16_t b = 0; b < 512; ++b) {
    std::vector<uint8_t> data(1024);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + b);
    download.push_back(Frame(block::kProgramBlock, b, data));
  }

  std::vector<std::vector<uint8_t>> upload = {Frame(block::kEnterBlockMode, 0, {})};
  Board probe;
  for (const qel::sim::WindowInfo& w : probe.Windows().All()) {
    upload.push_back(
        Frame(block::kWindowInfoRequest, 0,
              {static_cast<uint8_t>(w.number >> 8), static_cast<uint8_t>(w.number), 1}));
    upload.push_back(Frame(block::kPaletteRequest, 0, {}));
    for (uint16_t row = 0; row < w.height; ++row)
      upload.push_back(Frame(block::kRowRequest, row, {}));
  }

  Report("download 512 KiB", Serve(download, 5));
  Report("upload all windows", Serve(upload, 5));
  return 0;
}
