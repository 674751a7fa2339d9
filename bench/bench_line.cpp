// Many boards at once: an erase-load of the same image on 1, 4 and 8
// simulated boards (qelsim, each paced at 115200 baud on its own
// pseudo-terminal), run side by side in one process by the production run.
//
// Printed: the wall time of each run, the ratios N boards / 1 board (a
// paced board spends its time waiting for the line, so N of them should
// take about as long as one), and the growth of the resident memory per
// board (the largest resident size seen during the 8-board run, less that of
// the 1-board run, over 7).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_io.h"
#include "bench/bench_qelsim.h"
#include "core/app/profile.h"
#include "core/line/line_run.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qel::bench::Median;
using qel::bench::Seconds;

constexpr size_t kImageSize = 24 * 1024;
constexpr int kRounds = 3;
constexpr int kMaxBoards = 8;

using qel::bench::Die;

using Board = qel::bench::QelsimBoard;

long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

struct Run {
  double seconds = 0;
  long peakKiB = 0;
};

Run RunBoards(const qel::line::LineSettings& settings, qel::Profile& profile,
              const std::vector<std::string>& devices) {
  Run run;
  const auto start = Clock::now();
  {
    qel::line::LineRun line(settings, profile);
    for (const std::string& d : devices) line.Start(d);
    while (line.RunningCount() > 0) {
      run.peakKiB = std::max(run.peakKiB, ResidentKiB());
      line.WaitForChange();
    }
    for (const auto& board : line.Boards()) {
      if (board.outcome != qel::line::Outcome::Done) {
        Die(board.device + ": " + board.message);
      }
    }
  }
  run.seconds = Seconds(start, Clock::now());
  return run;
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("qel-bench-line-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<std::unique_ptr<Board>> boards;
  std::vector<std::string> devices;
  for (int i = 0; i < kMaxBoards; ++i) {
    devices.push_back((dir / ("board" + std::to_string(i))).string());
    boards.push_back(std::make_unique<Board>(devices.back()));
  }

  auto image = std::make_shared<std::vector<uint8_t>>(kImageSize);
  std::mt19937 rng(24);
  for (uint8_t& b : *image) b = static_cast<uint8_t>(rng());
  qel::line::LineSettings settings;
  settings.operation = qel::BoardOperation::EraseLoad;
  settings.file = "image.bin";
  settings.image = image;
  settings.portSettings = "115200,n,8,1";
  qel::Profile profile((dir / "qelterm.ini").string());

  std::vector<double> one, four, eight;
  long peakOne = 0, peakEight = 0;
  for (int round = 0; round < kRounds; ++round) {
    const Run r1 = RunBoards(settings, profile, {devices[0]});
    const Run r4 = RunBoards(settings, profile, {devices.begin(), devices.begin() + 4});
    const Run r8 = RunBoards(settings, profile, devices);
    one.push_back(r1.seconds), four.push_back(r4.seconds), eight.push_back(r8.seconds);
    peakOne = std::max(peakOne, r1.peakKiB), peakEight = std::max(peakEight, r8.peakKiB);
    std::printf("round %d: 1 board %.2f s, 4 boards %.2f s, 8 boards %.2f s\n", round + 1,
                r1.seconds, r4.seconds, r8.seconds);
  }
  const double m1 = Median(one), m4 = Median(four), m8 = Median(eight);
  std::printf("erase-load of %zu KiB at 115200 baud, median of %d rounds:\n", kImageSize / 1024,
              kRounds);
  std::printf(
      "  1 board  %.2f s\n  4 boards %.2f s  ratio %.3f (limit 1.2)\n"
      "  8 boards %.2f s  ratio %.3f (limit 1.3)\n",
      m1, m4, m4 / m1, m8, m8 / m1);
  std::printf(
      "  resident memory: %ld KiB with 1 board, %ld KiB with 8: %.0f KiB a board "
      "(limit 2048)\n",
      peakOne, peakEight, static_cast<double>(peakEight - peakOne) / 7);
  boards.clear();
  fs::remove_all(dir);
  return 0;
}
