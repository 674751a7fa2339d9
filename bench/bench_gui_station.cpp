// The station window with eight boards running: an erase-load of the same
// image on eight simulated boards (qelsim, each paced at 115200 baud on its
// own pseudo-terminal), shown in the station window on a real display.
//
// Printed, over the run (from Start to the last board's end): the GUI
// thread's CPU time as a share of one core, the repaints of each tile per
// second (the most and the mean over the tiles) beside the station's news
// handed to the window per second, and how late a timer of the GUI thread
// that fires every 50 ms came at worst (what a key press would wait).
// Usage: xvfb-run bench_gui_station [image KiB]   (default 96)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_io.h"
#include "bench/bench_qelsim.h"
#include "core/app/profile.h"
#include "core/flash/recent_files.h"
#include "gui/station/board_tile.h"
#include "gui/station/station_run.h"
#include "gui/station/station_window.h"

namespace {

namespace fs = std::filesystem;
using qel::bench::Clock;
using qel::bench::Die;
using qel::bench::Seconds;

constexpr int kBoards = 8;

using Board = qel::bench::QelsimBoard;

// Serves the GUI thread's events for `ms`.
void RunEvents(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

double ThreadCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Counts the paint events each tile itself receives.
class PaintTally : public QObject {
 public:
  std::map<const QObject*, long> paints;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && qobject_cast<qel::BoardTile*>(watched)) {
      ++paints[watched];
    }
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const long kib = argc > 1 ? std::atol(argv[1]) : 96;
  if (kib <= 0) Die("usage: bench_gui_station [image KiB]");
  QApplication app(argc, argv);

  const fs::path dir =
      fs::temp_directory_path() / ("qel-bench-station-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<std::unique_ptr<Board>> boards;
  std::vector<std::string> devices;
  for (int i = 0; i < kBoards; ++i) {
    devices.push_back((dir / ("board" + std::to_string(i))).string());
    boards.push_back(std::make_unique<Board>(devices.back()));
  }
  const std::string image = (dir / "image.bin").string();
  {
    std::mt19937 rng(7);
    std::ofstream out(image, std::ios::binary);
    for (long i = 0; i < kib * 1024; ++i) out.put(static_cast<char>(rng()));
  }

  qel::Profile profile((dir / "qelterm.ini").string());
  profile.WriteProfileStringA("Termi", "PortSettings", "115200,n,8,1");
  qel::RecentFiles recent(profile);
  qel::StationWindow window(profile, recent, [] { return std::string(); });
  window.SetPortSource([] { return std::vector<qel::StationPort>{}; });
  window.resize(900, 900);
  window.show();
  for (int i = 0; i < 250 && !(window.windowHandle() && window.windowHandle()->isExposed()); ++i) {
    RunEvents(20);
  }
  if (!window.windowHandle() || !window.windowHandle()->isExposed()) Die("no window shown");
  RunEvents(300);

  PaintTally tally;
  app.installEventFilter(&tally);
  // A timer every 50 ms: how late it fires is how long input would wait.
  QElapsedTimer probeClock;
  probeClock.start();
  qint64 lastProbe = 0;
  qint64 worstLateMs = 0;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  probe.setInterval(50);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const qint64 now = probeClock.elapsed();
    if (lastProbe != 0) worstLateMs = std::max(worstLateMs, now - lastProbe - 50);
    lastProbe = now;
  });

  qel::StationOptions options;
  options.operation = qel::BoardOperation::EraseLoad;
  options.file = image;
  options.devices = devices;
  // The benchmark's records go to a store of its own, never the user's.
  options.results = (dir / "results.db").string();
  window.SetOptions(options);

  const double cpuStart = ThreadCpuSeconds();
  const auto start = Clock::now();
  probe.start();
  if (!window.Start(false)) Die(window.StatusText().toStdString());
  long deliveries = 0;
  if (auto* run = window.findChild<qel::StationRun*>()) {
    QObject::connect(run, &qel::StationRun::Updated, [&] { ++deliveries; });
  }
  {
    // Woken when the last board has ended.
    QEventLoop loop;
    QObject::connect(&window, &qel::StationWindow::Idle, &loop, &QEventLoop::quit);
    if (window.Busy()) loop.exec();
  }
  const double seconds = Seconds(start, Clock::now());
  const double cpu = ThreadCpuSeconds() - cpuStart;
  probe.stop();

  const auto tiles = window.Tiles();
  int done = 0;
  for (qel::BoardTile* tile : tiles) {
    if (tile->Outcome() == qel::line::Outcome::Done) {
      ++done;
    } else {
      std::fprintf(stderr, "%s\n", tile->Summary().toLocal8Bit().constData());
    }
  }
  if (tiles.size() != kBoards || done != kBoards) Die("not every board was done");
  double most = 0, sum = 0;
  for (qel::BoardTile* tile : tiles) {
    const double rate = static_cast<double>(tally.paints[tile]) / seconds;
    most = std::max(most, rate);
    sum += rate;
  }
  std::printf("boards: %d, image %ld KiB, erase-load at 115200 baud, %.1f s\n", kBoards, kib,
              seconds);
  std::printf("GUI thread CPU: %.2f s = %.1f%% of one core\n", cpu, 100.0 * cpu / seconds);
  std::printf("repaints per tile: %.1f/s at most, %.1f/s on average\n", most, sum / kBoards);
  std::printf("station news handed to the window: %.1f/s\n",
              static_cast<double>(deliveries) / seconds);
  std::printf("a 50 ms timer of the GUI thread came at worst %lld ms late\n",
              static_cast<long long>(worstLateMs));
  window.close();
  boards.clear();
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
