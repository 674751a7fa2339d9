// How often an idle main window wakes its threads. A shown main window on the
// built-in demo board is left alone for a measured span twice: first with the
// port closed, then with the port open and the board quiet. For each span it
// prints, per thread of the process, the voluntary context switches (from
// /proc/self/task/*/status), which count the times a thread went to sleep and
// was woken again, and their rate per second, then the events the GUI thread
// was woken for, by kind and receiver (the caret's blink is a Timer of the
// text control, its repaint a Paint and an UpdateRequest).
// Usage: xvfb-run bench_gui_idle [seconds]   (default 10 s per span)

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QMetaEnum>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/app/profile.h"
#include "gui/frame/command_table.h"
#include "gui/frame/main_frame.h"

namespace {

struct ThreadCount {
  std::string name;
  long switches = 0;
};

// Thread id -> name and voluntary context switches, as the kernel counts them.
std::map<int, ThreadCount> ReadSwitches() {
  std::map<int, ThreadCount> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    const int tid = std::atoi(entry.path().filename().c_str());
    ThreadCount count;
    std::ifstream status(entry.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("Name:", 0) == 0) {
        count.name = line.substr(line.find_first_not_of(" \t", 5));
      } else if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
        count.switches = std::atol(line.c_str() + 24);
      }
    }
    out[tid] = count;
  }
  return out;
}

// Counts the events the application delivers on the GUI thread while on.
class EventTally : public QObject {
 public:
  std::map<std::string, long> counts;
  bool on = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (on) {
      const char* kind = QMetaEnum::fromType<QEvent::Type>().valueToKey(event->type());
      counts[std::string(kind ? kind : "other") + " to " + watched->metaObject()->className()]++;
    }
    return false;
  }
};

EventTally* g_tally = nullptr;

void RunEvents(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Lets the window settle, then counts over `seconds` and prints the table.
void Measure(const char* what, int seconds) {
  RunEvents(1500);
  const auto before = ReadSwitches();
  g_tally->counts.clear();
  g_tally->on = true;
  const auto start = std::chrono::steady_clock::now();
  RunEvents(seconds * 1000);
  const double span =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto after = ReadSwitches();
  g_tally->on = false;
  std::printf("%s (%.1f s):\n", what, span);
  std::printf("  %-8s %-16s %10s %8s\n", "tid", "thread", "switches", "per s");
  long total = 0;
  for (const auto& [tid, count] : after) {
    auto it = before.find(tid);
    const long delta = count.switches - (it == before.end() ? 0 : it->second.switches);
    total += delta;
    std::printf("  %-8d %-16s %10ld %8.1f%s\n", tid, count.name.c_str(), delta, delta / span,
                tid == getpid() ? "  (GUI thread)" : "");
  }
  std::printf("  %-25s %10ld %8.1f\n", "all threads", total, total / span);
  std::printf("  GUI-thread events:\n");
  for (const auto& [what, n] : g_tally->counts) {
    std::printf("    %-45s %6ld %8.1f\n", what.c_str(), n, n / span);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  QApplication app(argc, argv);
  EventTally tally;
  g_tally = &tally;
  app.installEventFilter(&tally);
  qel::Profile profile;
  qel::FrameOptions options;
  options.device = "demo";
  qel::CMainFrame frame(profile, options);
  if (!frame.Create()) {
    std::fprintf(stderr, "bench_gui_idle: the main window could not be created\n");
    return 1;
  }
  frame.show();
  // The terminal has the focus, so its caret blinks as it does for a user.
  frame.activateWindow();
  Measure("port closed", seconds);
  frame.Execute(qel::cmd::kPortOpen);
  if (!frame.Comm().IsPortOpen()) {
    std::fprintf(stderr, "bench_gui_idle: the demo board's port did not open\n");
    return 1;
  }
  // The board greets once; the measured span starts after that.
  RunEvents(1500);
  Measure("port open, board quiet", seconds);
  frame.close();
  return 0;
}
