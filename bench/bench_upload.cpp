// Upload of a 320 x 240 8-bit window (the simulated board's window 6)
// through the real channel and transfer worker on a pseudo-terminal.
//
// Paced: the board holds the line to 115200 baud. The upload's time is set
// beside the time the bytes that crossed the pseudo-terminal during it
// (counted by the server, both ways) take on such a line, 10 bits a byte.
//
// Raw: no pacing. The upload's row rate is set beside a minimal
// single-threaded loop doing the same row exchange (a 7-byte request out, a
// 7-byte acknowledgement and a 327-byte row reply back) with blocking reads,
// against an answering thread that only answers, and the upload runs
// against that answerer and against the full simulated board, in one run.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_io.h"
#include "bench/bench_pty.h"
#include "core/app/profile.h"
#include "core/app/service_ui.h"
#include "core/image/dib_buffer.h"
#include "core/protocol/block_frame.h"
#include "core/serial/qel_comm.h"
#include "core/serial/wake_signal.h"
#include "core/upload/upload_transfer.h"
#include "sim/board/board.h"
#include "sim/board/pty_server.h"
#include "sim/pty/pseudo_terminal.h"

namespace {

using qel::bench::BlockAnswerer;
using qel::bench::Die;
using qel::bench::Median;
using qel::bench::ReadAll;
using qel::bench::Seconds;
using qel::bench::ServedBoard;
using qel::bench::WriteAll;

namespace block = qel::block;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kRounds = 9;
constexpr int kPacedRounds = 3;  // one upload at 115200 baud takes about 7 s

void MakeRaw(int fd) {
  if (!qel::sim::PseudoTerminal::MakeRaw(fd)) Die("tcsetattr");
}

// Every frame gets an acknowledgement, a row request a row of kWidth bytes
// as well.
size_t RowReply(const uint8_t* frame, uint8_t* answer) {
  static const std::vector<uint8_t> row = [] {
    std::vector<uint8_t> bytes(kWidth);
    for (int i = 0; i < kWidth; ++i) bytes[i] = static_cast<uint8_t>(i);
    return bytes;
  }();
  size_t n = block::EncodeFrame(block::kAck, 0, nullptr, 0, answer);
  if (frame[0] == block::kRowRequest) {
    n += block::EncodeFrame(block::kRowReply, block::ReadBe16(frame + 1), row.data(), kWidth,
                            answer + n);
  }
  return n;
}

class BenchUi : public qel::UploadUi {
 public:
  void Message(std::string_view text) override { Die(std::string(text)); }
  void ShowWindowInfo(const qel::WindowInfo&) override {}
  void SetTransferUi(bool) override {}
  void ProgressRange(int, int) override {}
  void ProgressPosition(int) override {}
  void ProgressStep() override {}
  void TransferEnded() override { ended_.Post(); }
  bool WaitForEnd(const std::function<bool()>& ended, int) override {
    while (!ended()) ended_.WaitUntil(qel::WakeSignal::Clock::now() + std::chrono::seconds(1));
    return true;
  }

 private:
  qel::WakeSignal ended_;
};

// The channel and the transfer on a slave path.
struct Host : qel::bench::OpenChannel {
  explicit Host(const std::string& path) : OpenChannel(path), transfer(comm, uploadUi, picture) {}
  double Upload() {
    const auto start = Clock::now();
    transfer.StartTransfer({6, kWidth, kHeight, 8}, "");
    if (transfer.WaitForEnd() != qel::TransferResult::Done) Die("the upload failed");
    return Seconds(start, Clock::now());
  }
  BenchUi uploadUi;
  qel::CDibBuffer picture;
  qel::UploadTransfer transfer;
};

struct BoardRun {
  double seconds = 0;
  uint64_t bytes = 0;  // both ways
};

// A simulated board on a pseudo-terminal, in block mode, with window 6
// chosen; `run` gets the slave path.
template <class Run>
BoardRun WithBoard(int baud, Run run) {
  qel::sim::BoardConfig config;
  config.baud = baud;
  config.banner.clear();
  ServedBoard served(config);
  qel::sim::PtyServer& server = served.Server();
  {
    const int fd = ::open(server.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) Die(server.SlavePath());
    MakeRaw(fd);
    uint8_t frame[64];
    size_t n = block::EncodeFrame(block::kEnterBlockMode, 0, nullptr, 0, frame);
    if (!WriteAll(fd, frame, n) || !ReadAll(fd, frame, 7) || frame[0] != block::kAck) {
      Die("no block mode");
    }
    const uint8_t window[3] = {0, 6, 0};
    n = block::EncodeFrame(block::kWindowInfoRequest, 0, window, 3, frame);
    if (!WriteAll(fd, frame, n) || !ReadAll(fd, frame, 7 + 14) || frame[7] != 0x31) {
      Die("no window 6");
    }
    ::close(fd);
  }
  BoardRun result;
  const uint64_t before = server.BytesFromHost() + server.BytesToHost();
  result.seconds = run(server.SlavePath());
  served.Stop();
  result.bytes = server.BytesFromHost() + server.BytesToHost() - before;
  return result;
}

// The same row exchange as a plain loop with blocking reads.
double MinimalLoop(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) Die(path);
  MakeRaw(fd);
  uint8_t request[16];
  uint8_t reply[block::kMaxFrame];
  std::vector<uint8_t> picture(static_cast<size_t>(kWidth) * kHeight);
  const auto start = Clock::now();
  for (int row = kHeight - 1; row >= 0; --row) {
    const size_t size =
        block::EncodeFrame(block::kRowRequest, static_cast<uint16_t>(row), nullptr, 0, request);
    if (!WriteAll(fd, request, size) || !ReadAll(fd, reply, 7) || reply[0] != block::kAck ||
        !ReadAll(fd, reply, 7 + kWidth) || reply[0] != block::kRowReply) {
      Die("minimal loop: exchange failed");
    }
    std::memcpy(picture.data() + static_cast<size_t>(row) * kWidth, reply + 5, kWidth);
  }
  const double s = Seconds(start, Clock::now());
  ::close(fd);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";  // "paced" or "raw"
  std::printf("Upload of a %d x %d 8-bit window, medians of %d paced and %d raw rounds\n\n", kWidth,
              kHeight, kPacedRounds, kRounds);
  if (only != "raw") {
    constexpr int kBaud = 115200;
    std::vector<double> ratio, upload;
    BoardRun last;
    for (int r = 0; r < kPacedRounds; ++r) {
      last = WithBoard(kBaud, [](const std::string& path) { return Host(path).Upload(); });
      const double line = static_cast<double>(last.bytes) * 10 / kBaud;
      upload.push_back(last.seconds);
      ratio.push_back(last.seconds / line);
    }
    const double line = static_cast<double>(last.bytes) * 10 / kBaud;
    std::printf(
        "Paced board, %d baud: %llu bytes both ways, line %.1f ms, upload %.1f ms,\n"
        "  upload/line %.3fx (target <= 1.05x) %s; %.0f us beyond the line per row\n",
        kBaud, static_cast<unsigned long long>(last.bytes), line * 1e3, Median(upload) * 1e3,
        Median(ratio), Median(ratio) <= 1.05 ? "met" : "MISSED",
        (Median(upload) - line) / kHeight * 1e6);
    std::vector<double> loop;
    BoardRun plain;
    for (int r = 0; r < kPacedRounds; ++r) {
      plain = WithBoard(kBaud, MinimalLoop);
      loop.push_back(plain.seconds);
    }
    const double plainLine = static_cast<double>(plain.bytes) * 10 / kBaud;
    std::printf(
        "  minimal loop in place of the upload: loop/line %.3fx; %.0f us beyond the line per "
        "row\n",
        Median(loop) / plainLine, (Median(loop) - plainLine) / kHeight * 1e6);
  }
  if (only == "paced") return 0;

  std::printf("\nRaw pseudo-terminal: rows per second against a minimal blocking loop\n");
  std::vector<double> minimal, toAnswerer, toBoard;
  {
    BlockAnswerer answerer(RowReply);
    for (int r = 0; r < kRounds; ++r) {
      minimal.push_back(MinimalLoop(answerer.SlavePath()));
      toAnswerer.push_back(Host(answerer.SlavePath()).Upload());
      toBoard.push_back(
          WithBoard(0, [](const std::string& path) { return Host(path).Upload(); }).seconds);
    }
  }
  const double loopRate = kHeight / Median(minimal);
  const double answererRate = kHeight / Median(toAnswerer);
  const double boardRate = kHeight / Median(toBoard);
  std::printf("  %-30s %8.0f rows/s\n", "minimal loop, answerer", loopRate);
  std::printf("  %-30s %8.0f rows/s %6.2fx\n", "upload, answerer", answererRate,
              answererRate / loopRate);
  std::printf("  %-30s %8.0f rows/s %6.2fx\n", "upload, simulated board", boardRate,
              boardRate / loopRate);
  std::printf("  upload (answerer) against the loop, medians: %.2fx (target >= 0.5x) %s\n",
              answererRate / loopRate, answererRate / loopRate >= 0.5 ? "met" : "MISSED");
  return 0;
}
