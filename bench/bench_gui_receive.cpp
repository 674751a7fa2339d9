// Receive through the whole path into the main window, side by side with the
// channel alone, in one run:
//   channel: a pseudo-terminal, the reader thread, the ring and ReadByte, the
//            way the display thread takes bytes, nothing shown;
//   window:  the same bytes through the display thread into the terminal
//            window of a shown main window (offscreen), with a log sink that
//            checks every logged character against the expected display text.
// Input: mixed terminal text (lines with CR LF, code page 437 letters,
// control codes shown as markers, key reports), written at full speed.
//   view:    the display path (display text, plan) fed straight from a
//            thread into the terminal window, without the channel: what the
//            window itself can take.
// Prints the rates, their ratio, whether anything was lost and the peak
// resident memory of the process.
// Usage: QT_QPA_PLATFORM=offscreen bench_gui_receive [MiB]

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "bench/bench_pty.h"
#include "core/app/profile.h"
#include "core/app/service_ui.h"
#include "core/serial/qel_comm.h"
#include "core/terminal/display_path.h"
#include "gui/frame/command_table.h"
#include "gui/frame/main_frame.h"
#include "gui/terminal/gui_terminal_view.h"
#include "gui/terminal/termi_edit.h"
#include "sim/pty/pseudo_terminal.h"

namespace {

using Clock = std::chrono::steady_clock;

// Deterministic mixed terminal text, produced in pieces.
class TextSource {
 public:
  explicit TextSource(size_t total) : left_(total) {}
  // Fills up to `max` bytes; returns how many (0 at the end).
  size_t Next(uint8_t* out, size_t max) {
    size_t n = 0;
    while (n < max && left_ > 0) {
      uint8_t b;
      const uint32_t r = Rand() % 1000;
      if (column_ >= lineLength_) {
        b = crPending_ ? '\n' : '\r';
        if (crPending_) {
          column_ = 0;
          lineLength_ = Rand() % 120;
        }
        crPending_ = !crPending_;
      } else if (r < 20) {
        b = static_cast<uint8_t>(0x80 + Rand() % 0x80);  // code page 437
        ++column_;
      } else if (r < 25) {
        b = static_cast<uint8_t>(Rand() % 8);  // shown as <0>..<7>
        ++column_;
      } else if (r < 27) {
        b = 0x1B;  // start of a key report
        ++column_;
      } else {
        b = static_cast<uint8_t>(' ' + Rand() % 95);
        ++column_;
      }
      out[n++] = b;
      --left_;
    }
    return n;
  }

 private:
  uint32_t Rand() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  size_t left_;
  uint32_t state_ = 2463534242u;
  size_t column_ = 0;
  size_t lineLength_ = 40;
  bool crPending_ = false;
};

// The display text of the whole input, in pieces (it does not depend on how
// the input is cut into batches: there are no backspaces in it).
class ExpectedText {
 public:
  explicit ExpectedText(size_t total) : source_(total) {}
  // Appends the next piece to *out; false at the end.
  bool Next(std::string* out) {
    uint8_t buffer[qel::kDisplayBatch];
    const size_t n = source_.Next(buffer, sizeof buffer);
    if (n == 0) return false;
    qel::DisplayText(buffer, n, false, &text_);
    qel::PlanAppend(text_, false, 0, &plan_);
    out->append(plan_.text);
    return true;
  }

 private:
  TextSource source_;
  std::string text_;
  qel::AppendPlan plan_;
};

// Checks the logged text against the expected text as it comes.
class CheckingLog : public qel::LogSink {
 public:
  explicit CheckingLog(size_t inputBytes) : expected_(inputBytes) {}
  void Write(std::string_view text) override {
    while (pending_.size() - offset_ < text.size()) {
      if (offset_ > (1u << 16)) {
        pending_.erase(0, offset_);
        offset_ = 0;
      }
      if (!expected_.Next(&pending_)) break;
    }
    const size_t have = pending_.size() - offset_;
    const size_t n = std::min(have, text.size());
    if (text.size() > have || std::memcmp(pending_.data() + offset_, text.data(), n) != 0) {
      mismatch_.store(true);
    }
    offset_ += n;
    logged_.fetch_add(text.size());
  }
  size_t Logged() const { return logged_.load(); }
  bool Mismatch() const { return mismatch_.load(); }

 private:
  ExpectedText expected_;
  std::string pending_;
  size_t offset_ = 0;
  std::atomic<size_t> logged_{0};
  std::atomic<bool> mismatch_{false};
};

// A pseudo-terminal whose line the program under test sets up itself.
struct Pty {
  qel::sim::PseudoTerminal line;
  int master = -1;
  std::string path;
  Pty() {
    qel::sim::PseudoTerminal::Options options;
    options.raw = false;
    options.keepSlave = false;
    std::string error;
    if (!line.Open(options, &error)) return;
    master = line.Master();
    path = line.SlavePath();
  }
};

// Writes the input into the master side at full speed.
void WriteAll(int fd, size_t total) {
  TextSource source(total);
  uint8_t buffer[65536];
  size_t n;
  while ((n = source.Next(buffer, sizeof buffer)) != 0) {
    size_t done = 0;
    while (done < n) {
      ssize_t w = ::write(fd, buffer + done, n - done);
      if (w > 0) {
        done += static_cast<size_t>(w);
      } else if (w < 0 && errno != EINTR) {
        return;
      }
    }
  }
}

size_t ExpectedLength(size_t total) {
  ExpectedText expected(total);
  std::string piece;
  size_t length = 0;
  while (expected.Next(&piece)) {
    length += piece.size();
    piece.clear();
  }
  return length;
}

double ChannelAlone(size_t total) {
  Pty pty;
  qel::bench::OpenChannel channel(pty.path, false);
  qel::CQELCOMM& comm = channel.comm;
  if (!comm.IsPortOpen()) return 0;
  const auto start = Clock::now();
  std::thread writer(WriteAll, pty.master, total);
  size_t got = 0;
  uint8_t byte;
  while (got < total && comm.ReadByte(&byte)) ++got;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  writer.join();
  comm.SetPortOpen(false);
  return got == total ? total / seconds / 1e6 : 0;
}

double ThroughWindow(size_t total, size_t expectedLength, bool* lost) {
  Pty pty;
  qel::Profile profile;
  profile.WriteProfileInt("View", "CatchKeyb", 1);
  qel::FrameOptions options;
  options.device = pty.path;
  qel::CMainFrame frame(profile, options);
  if (!frame.Create()) return 0;
  frame.show();
  CheckingLog log(total);
  frame.Log().SetTarget(&log);
  frame.Execute(qel::cmd::kPortOpen);
  if (!frame.Comm().IsPortOpen()) return 0;

  const auto start = Clock::now();
  std::thread writer(WriteAll, pty.master, total);
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (log.Logged() >= expectedLength || log.Mismatch()) loop.quit();
  });
  poll.start(5);
  loop.exec();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  writer.join();
  *lost = log.Mismatch() || log.Logged() != expectedLength;
  frame.Log().SetTarget(nullptr);
  frame.close();
  return total / seconds / 1e6;
}

double ViewAlone(size_t total, size_t expectedLength, bool* lost) {
  qel::Profile profile;
  qel::CMainFrame frame(profile);
  if (!frame.Create()) return 0;
  frame.show();
  qel::GuiTerminalView view(*frame.TermiEdit(), [] {});
  CheckingLog log(total);
  std::atomic<bool> done{false};
  const auto start = Clock::now();
  std::thread display([&] {
    TextSource source(total);
    uint8_t batch[qel::kDisplayBatch];
    std::string text;
    qel::AppendPlan plan;
    size_t n;
    while ((n = source.Next(batch, sizeof batch)) != 0) {
      qel::DisplayText(batch, n, false, &text);
      qel::PlanAppend(text, false, view.TextLength(), &plan);
      view.Apply(plan);
      log.Write(plan.text);
    }
    done.store(true);
  });
  while (!done.load()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  display.join();
  QCoreApplication::processEvents();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  *lost = log.Mismatch() || log.Logged() != expectedLength;
  view.Cancel();
  return total / seconds / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  size_t mib = 32;
  if (argc > 1) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(argv[1], &end, 10);
    if (!end || *end != '\0' || value == 0 || value > 4096) {
      std::fprintf(stderr, "usage: bench_gui_receive [MiB 1..4096]\n");
      return 2;
    }
    mib = value;
  }
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const size_t total = mib << 20;
  const size_t expectedLength = ExpectedLength(total);

  const double channel = ChannelAlone(total);
  bool viewLost = true;
  const double viewOnly = ViewAlone(total, expectedLength, &viewLost);
  bool lost = true;
  const double window = ThroughWindow(total, expectedLength, &lost);
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);

  std::printf("input                 %zu MiB of mixed terminal text\n", mib);
  std::printf("channel alone         %8.2f MB/s\n", channel);
  std::printf("through main window   %8.2f MB/s (with log check)\n", window);
  std::printf("window / channel      %8.2f\n", channel > 0 ? window / channel : 0.0);
  std::printf("window alone          %8.2f MB/s (display path into the window, no channel)\n",
              viewOnly);
  std::printf("window alone / channel %7.2f\n", channel > 0 ? viewOnly / channel : 0.0);
  std::printf("shown and logged      %s\n", lost ? "LOST OR CHANGED TEXT" : "all, unchanged");
  std::printf("peak resident memory  %8.1f MB\n", usage.ru_maxrss / 1024.0);
  if (viewLost) std::printf("window alone          LOST OR CHANGED TEXT\n");
  return lost || viewLost ? 1 : 0;
}
