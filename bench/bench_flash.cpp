// Flash Load of a 256 KiB file through the real channel on a pseudo-terminal.
//
// Paced: the simulated board holds the line to 115200 and to 921600 baud.
// The load's total time is set beside the time the bytes that crossed the
// pseudo-terminal during the load (counted by the server, both ways) take on
// such a line, 10 bits a byte. A ratio near 1 means the channel and the board
// add next to nothing to the line time.
//
// Raw: no pacing. The load's rate is set beside a minimal single-threaded
// loop doing the same exchange (a 1031-byte request out, a 7-byte
// acknowledgement and an 8-byte result back per block) with blocking reads,
// against an answering thread that only answers. The load runs against that
// same answerer and against the full simulated board, all in one run.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_io.h"
#include "bench/bench_pty.h"
#include "core/app/profile.h"
#include "core/app/service_ui.h"
#include "core/flash/flash_operations.h"
#include "core/protocol/block_frame.h"
#include "core/serial/qel_comm.h"
#include "core/service/service_frame.h"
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

constexpr size_t kFileSize = 256 * 1024;
constexpr int kRounds = 15;      // raw, interleaved
constexpr int kPacedRounds = 3;  // a load at 115200 baud takes 23 s

std::string WriteImage() {
  std::mt19937 rng(256);
  std::vector<char> bytes(kFileSize);
  for (char& b : bytes) b = static_cast<char>(rng());
  const auto path = std::filesystem::temp_directory_path() /
                    ("qel-bench-flash-" + std::to_string(::getpid()) + ".bin");
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
  return path.string();
}

void MakeRaw(int fd) {
  if (!qel::sim::PseudoTerminal::MakeRaw(fd)) Die("tcsetattr");
}

// Every frame gets an acknowledgement, a program request a result of 0 as
// well.
size_t FlashReply(const uint8_t* frame, uint8_t* answer) {
  size_t n = block::EncodeFrame(block::kAck, 0, nullptr, 0, answer);
  const uint8_t code = frame[0];
  if (code == block::kProgramBlock || code == block::kProgramFirstBlock ||
      code == block::kFinishSecureDownload) {
    const uint8_t zero = 0;
    n += block::EncodeFrame(block::kProgramResult, 0, &zero, 1, answer + n);
  }
  return n;
}

// The channel and the service objects on a slave path.
struct Host : qel::bench::OpenChannel {
  explicit Host(const std::string& path) : OpenChannel(path), frame(comm), ops(frame, ui) {}
  qel::ServiceFrame frame;
  qel::FlashOperations ops;
};

struct BoardRun {
  double seconds = 0;
  uint64_t bytesOut = 0;  // host to board
  uint64_t bytesIn = 0;   // board to host
};

// One Flash Load into a fresh simulated board served at `baud` (0: raw).
BoardRun LoadIntoBoard(const std::string& image, int baud) {
  qel::sim::BoardConfig config;
  config.baud = baud;
  config.eraseMsPerKiB = 0;
  config.banner.clear();
  ServedBoard served(config);
  qel::sim::PtyServer& server = served.Server();
  BoardRun run;
  {
    Host host(server.SlavePath());
    const uint64_t out0 = server.BytesFromHost();
    const uint64_t in0 = server.BytesToHost();
    const auto start = Clock::now();
    const qel::ServiceResult result = host.ops.FlashLoad(image, false);
    run.seconds = Seconds(start, Clock::now());
    if (result != qel::ServiceResult::Done) Die("the load into the board failed");
    // Counted once the server stopped: the counter of the last bytes may
    // trail the host's read of them. With no banner nothing follows the
    // load's last acknowledgement.
    served.Stop();
    run.bytesOut = server.BytesFromHost() - out0;
    run.bytesIn = server.BytesToHost() - in0;
  }
  std::vector<uint8_t> want(kFileSize);
  std::ifstream(image, std::ios::binary).read(reinterpret_cast<char*>(want.data()), kFileSize);
  if (!std::equal(want.begin(), want.end(), served.Board().Flash().Bytes().begin())) {
    Die("the board's flash does not hold the file");
  }
  return run;
}

double LoadIntoAnswerer(const BlockAnswerer& answerer, const std::string& image) {
  Host host(answerer.SlavePath());
  const auto start = Clock::now();
  if (host.ops.FlashLoad(image, false) != qel::ServiceResult::Done) Die("load failed");
  return Seconds(start, Clock::now());
}

// The same exchange as a plain loop: request out, acknowledgement and result
// back with blocking reads.
double MinimalLoop(const std::string& path, const std::vector<uint8_t>& image) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) Die(path);
  MakeRaw(fd);
  uint8_t request[block::kMaxFrame];
  uint8_t reply[block::kMaxFrame];
  const auto start = Clock::now();
  for (size_t offset = 0, n = 0; offset < image.size(); offset += block::kMaxPayload, ++n) {
    const size_t length = std::min(block::kMaxPayload, image.size() - offset);
    const size_t size = block::EncodeFrame(block::kProgramBlock, static_cast<uint16_t>(n),
                                           image.data() + offset, length, request);
    if (!WriteAll(fd, request, size) || !ReadAll(fd, reply, 7) || reply[0] != block::kAck ||
        !ReadAll(fd, reply, 8) || reply[0] != block::kProgramResult || reply[5] != 0) {
      Die("minimal loop: exchange failed");
    }
  }
  const double s = Seconds(start, Clock::now());
  ::close(fd);
  return s;
}

// The minimal loop against a fresh simulated board at `baud`, after the
// block mode entry: how much of the time beyond the line the board and the
// pseudo-terminal take by themselves.
BoardRun LoopIntoBoard(const std::vector<uint8_t>& image, int baud) {
  qel::sim::BoardConfig config;
  config.baud = baud;
  config.banner.clear();
  ServedBoard served(config);
  qel::sim::PtyServer& server = served.Server();
  {
    const int fd = ::open(server.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) Die(server.SlavePath());
    MakeRaw(fd);
    uint8_t frame[block::kHeaderSize + block::kChecksumSize];
    const size_t n = block::EncodeFrame(block::kEnterBlockMode, 0, nullptr, 0, frame);
    if (!WriteAll(fd, frame, n) || !ReadAll(fd, frame, n) || frame[0] != block::kAck) {
      Die("no block mode");
    }
    ::close(fd);
  }
  BoardRun run;
  const uint64_t out0 = server.BytesFromHost();
  const uint64_t in0 = server.BytesToHost();
  run.seconds = MinimalLoop(server.SlavePath(), image);
  served.Stop();
  run.bytesOut = server.BytesFromHost() - out0;
  run.bytesIn = server.BytesToHost() - in0;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  // "paced" or "raw" runs only that half; "paced BAUD" only that rate.
  const std::string only = argc > 1 ? argv[1] : "";
  const int onlyBaud = argc > 2 ? std::atoi(argv[2]) : 0;
  const std::string image = WriteImage();
  std::vector<uint8_t> bytes(kFileSize);
  std::ifstream(image, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), kFileSize);
  const double kib = static_cast<double>(kFileSize) / 1024;

  std::printf("Flash Load of %.0f KiB, medians of %d paced and %d raw rounds\n\n", kib,
              kPacedRounds, kRounds);
  const int bauds[] = {115200, 921600};
  const double targets[] = {1.03, 1.05};
  if (only != "raw")
    std::printf("Paced board: load time against the line time of the bytes that crossed\n");
  for (int i = 0; i < 2 && only != "raw"; ++i) {
    if (onlyBaud != 0 && onlyBaud != bauds[i]) continue;
    std::vector<double> load;
    std::vector<double> ratio;
    BoardRun last;
    for (int r = 0; r < kPacedRounds; ++r) {
      last = LoadIntoBoard(image, bauds[i]);
      const double line =
          static_cast<double>(last.bytesOut + last.bytesIn) * 10 / static_cast<double>(bauds[i]);
      load.push_back(last.seconds);
      ratio.push_back(last.seconds / line);
    }
    const double line =
        static_cast<double>(last.bytesOut + last.bytesIn) * 10 / static_cast<double>(bauds[i]);
    // Time beyond the line per exchange (request, acknowledgement and
    // answer): the turn-around of host and board.
    const double exchanges = static_cast<double>(kFileSize / 1024 + 2);
    std::printf(
        "  %6d baud: %7llu bytes out %6llu in, line %8.1f ms, load %8.1f ms, "
        "load/line %.3fx (target <= %.2fx) %s; %.0f us beyond the line per exchange\n",
        bauds[i], static_cast<unsigned long long>(last.bytesOut),
        static_cast<unsigned long long>(last.bytesIn), line * 1e3, Median(load) * 1e3,
        Median(ratio), targets[i], Median(ratio) <= targets[i] ? "met" : "MISSED",
        (Median(load) - line) / exchanges * 1e6);
    std::vector<double> loop;
    BoardRun plain;
    for (int r = 0; r < kPacedRounds; ++r) {
      plain = LoopIntoBoard(bytes, bauds[i]);
      loop.push_back(plain.seconds);
    }
    const double plainLine =
        static_cast<double>(plain.bytesOut + plain.bytesIn) * 10 / static_cast<double>(bauds[i]);
    std::printf(
        "  %6d baud, minimal loop in place of the load: loop/line %.3fx; %.0f us beyond "
        "the line per exchange\n",
        bauds[i], Median(loop) / plainLine,
        (Median(loop) - plainLine) / static_cast<double>(kFileSize / 1024) * 1e6);
  }

  if (only == "paced") {
    std::filesystem::remove(image);
    return 0;
  }
  std::printf("\nRaw pseudo-terminal: rates against a minimal blocking loop\n");
  std::vector<double> minimal;
  std::vector<double> toAnswerer;
  std::vector<double> toBoard;
  {
    BlockAnswerer answerer(FlashReply);
    for (int r = 0; r < kRounds; ++r) {
      minimal.push_back(MinimalLoop(answerer.SlavePath(), bytes));
      toAnswerer.push_back(LoadIntoAnswerer(answerer, image));
      toBoard.push_back(LoadIntoBoard(image, 0).seconds);
    }
  }
  const double loopRate = kib / Median(minimal);
  const double answererRate = kib / Median(toAnswerer);
  const double boardRate = kib / Median(toBoard);
  const double loopBest = kib / *std::min_element(minimal.begin(), minimal.end());
  const double answererBest = kib / *std::min_element(toAnswerer.begin(), toAnswerer.end());
  const double boardBest = kib / *std::min_element(toBoard.begin(), toBoard.end());
  std::printf("  %-28s %9s %7s   %9s %7s\n", "", "median", "ratio", "best", "ratio");
  std::printf("  %-28s %6.0f KiB/s %7s   %6.0f KiB/s\n", "minimal loop, answerer", loopRate, "",
              loopBest);
  std::printf("  %-28s %6.0f KiB/s %6.2fx   %6.0f KiB/s %6.2fx\n", "Flash Load, answerer",
              answererRate, answererRate / loopRate, answererBest, answererBest / loopBest);
  std::printf("  %-28s %6.0f KiB/s %6.2fx   %6.0f KiB/s %6.2fx\n", "Flash Load, simulated board",
              boardRate, boardRate / loopRate, boardBest, boardBest / loopBest);
  const double blocks = static_cast<double>(kFileSize / 1024);
  std::printf(
      "  time per block, medians: loop %.0f us, load/answerer %.0f us, load/board %.0f us\n",
      Median(minimal) / blocks * 1e6, Median(toAnswerer) / blocks * 1e6,
      Median(toBoard) / blocks * 1e6);
  // The goal compares like with like: the load and the loop against the same
  // answering board. The simulated board's own turn-around is shown beside it.
  std::printf("  Flash Load against the loop, same answerer, medians: %.2fx (target >= 0.5x) %s\n",
              answererRate / loopRate, answererRate / loopRate >= 0.5 ? "met" : "MISSED");
  std::printf("  Flash Load (simulated board) against the loop, medians: %.2fx\n",
              boardRate / loopRate);
  std::filesystem::remove(image);
  return 0;
}
