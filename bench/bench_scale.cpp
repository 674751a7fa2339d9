// Scale: a farm of 256 simulated boards behind a serial server, all run at
// once by the production run, against one board alone.
//
// Each board is a qelsim process pacing its line at 115200 baud; Debian's
// ser2net (on 127.0.0.1) serves every board's pseudo-terminal on a TCP port
// of its own ("tcp://", the raw accepter). The production run erase-loads
// the same image on one board, then on all 256 at once (no cap), a few
// rounds each.
//
// Printed: the median wall time of each, their ratio (a paced board spends
// its time waiting for the line, so 256 of them should take about as long
// as one: limit 1.3), and the resident memory a board costs (the largest
// resident size seen during the 256-board run, less that of the one-board
// run, over 255: limit 100 KiB).
//
// Needs about 1,000 descriptors in this process and 800 in ser2net: the
// soft limit is raised to the hard one at the start.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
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
#include "tests/support/ser2net.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qel::bench::Die;
using qel::bench::Median;
using qel::bench::Seconds;

constexpr int kBoards = 256;
constexpr size_t kImageSize = 16 * 1024;
constexpr int kRounds = 3;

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
    run.peakKiB = std::max(run.peakKiB, ResidentKiB());
    for (const auto& board : line.Boards()) {
      if (board.outcome != qel::line::Outcome::Done) Die(board.device + ": " + board.message);
    }
  }
  run.seconds = Seconds(start, Clock::now());
  return run;
}

}  // namespace

int main() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  std::string pattern = (fs::temp_directory_path() / "qelbenchscale.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) Die("no temporary folder");
  const fs::path dir = pattern;

  std::vector<std::unique_ptr<Board>> boards;
  std::vector<qel::test::Ser2net::Line> lines;
  for (int i = 0; i < kBoards; ++i) {
    const fs::path link = dir / ("board" + std::to_string(i));
    boards.push_back(std::make_unique<Board>(link.string()));
    lines.push_back({false, 0, fs::read_symlink(link).string(), "115200n81"});
  }
  // The ports are chosen together so that none is handed out twice.
  {
    std::vector<int> taken;
    for (auto& line : lines) {
      do {
        line.port = qel::test::Ser2net::FreePort();
      } while (line.port == 0 || std::find(taken.begin(), taken.end(), line.port) != taken.end());
      taken.push_back(line.port);
    }
  }
  qel::test::Ser2net server;
  std::string error;
  if (!server.Start(dir.string(), lines, &error)) Die(error);
  std::vector<std::string> devices;
  for (const auto& line : lines) devices.push_back("tcp://127.0.0.1:" + std::to_string(line.port));

  auto image = std::make_shared<std::vector<uint8_t>>(kImageSize);
  std::mt19937 rng(256);
  for (uint8_t& b : *image) b = static_cast<uint8_t>(rng());
  qel::line::LineSettings settings;
  settings.operation = qel::BoardOperation::EraseLoad;
  settings.file = "image.bin";
  settings.image = image;
  settings.portSettings = "115200,n,8,1";
  settings.maxRunning = kBoards;
  qel::Profile profile((dir / "qelterm.ini").string());

  std::vector<double> one, all;
  long peakOne = 0, peakAll = 0;
  for (int round = 0; round < kRounds; ++round) {
    const Run r1 = RunBoards(settings, profile, {devices[static_cast<size_t>(round)]});
    const Run rn = RunBoards(settings, profile, devices);
    one.push_back(r1.seconds);
    all.push_back(rn.seconds);
    peakOne = std::max(peakOne, r1.peakKiB);
    peakAll = std::max(peakAll, rn.peakKiB);
    std::printf("round %d: 1 board %.2f s, %d boards %.2f s\n", round + 1, r1.seconds, kBoards,
                rn.seconds);
    std::fflush(stdout);
  }
  const double m1 = Median(one), mn = Median(all);
  std::printf("erase-load of %zu KiB at 115200 baud through ser2net (tcp), median of %d rounds:\n",
              kImageSize / 1024, kRounds);
  std::printf("  1 board    %.2f s\n  %d boards %.2f s  ratio %.3f (limit 1.3)\n", m1, kBoards, mn,
              mn / m1);
  std::printf(
      "  resident memory: %ld KiB with 1 board, %ld KiB with %d: %.1f KiB a board "
      "(limit 100)\n",
      peakOne, peakAll, kBoards, static_cast<double>(peakAll - peakOne) / (kBoards - 1));
  server.Stop(SIGTERM);
  boards.clear();
  fs::remove_all(dir);
  return 0;
}
