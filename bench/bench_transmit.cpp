// Transmit Text File of a 4 MiB text to a pseudo-terminal whose master side
// reads at full speed.
//
// Rate: TextTransmit::Run set beside a plain loop that reads the same file in
// 256-byte blocks and write()s each to the slave, interleaved in one run.
// Both end when the writer returns; the reader's count and checksum show that
// every byte arrived.
//
// Cancel: while a transmit runs, a second thread calls StopService once the
// reader has seen a random share of the file; the time from that call until
// Run returns is the latency.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_io.h"
#include "bench/bench_pty.h"
#include "core/app/profile.h"
#include "core/app/service_ui.h"
#include "core/serial/qel_comm.h"
#include "core/serial/self_pipe.h"
#include "core/service/service_frame.h"
#include "core/terminal/text_transmit.h"
#include "sim/pty/pseudo_terminal.h"

namespace {

using qel::bench::Die;
using qel::bench::Median;
using qel::bench::Seconds;

using Clock = std::chrono::steady_clock;

constexpr size_t kFileSize = 4 * 1024 * 1024;
constexpr int kRounds = 11;
constexpr int kCancelTrials = 20;

uint64_t Fnv(uint64_t h, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ULL;
  return h;
}
constexpr uint64_t kFnvStart = 0xcbf29ce484222325ULL;

void MakeRaw(int fd) {
  if (!qel::sim::PseudoTerminal::MakeRaw(fd)) Die("tcsetattr");
}

// Printable lines of varying length.
std::vector<uint8_t> MakeText() {
  std::mt19937 rng(4);
  std::vector<uint8_t> text;
  text.reserve(kFileSize);
  while (text.size() < kFileSize) {
    const size_t line = 20 + rng() % 100;
    for (size_t i = 0; i < line && text.size() < kFileSize - 2; ++i) {
      text.push_back(static_cast<uint8_t>(' ' + rng() % 95));
    }
    text.push_back('\r');
    text.push_back('\n');
  }
  text.resize(kFileSize);
  return text;
}

// A pseudo-terminal whose master side reads everything at once, counting
// the bytes and summing them.
class FastReader {
 public:
  const std::string& SlavePath() const { return peer_.SlavePath(); }

  void Reset() {
    std::lock_guard lock(mutex_);
    count_ = 0;
    sum_ = kFnvStart;
  }
  // Waits until `n` bytes arrived; returns their checksum.
  uint64_t WaitFor(size_t n) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return count_ >= n; })) {
      Die("the reader did not get every byte");
    }
    if (count_ != n) Die("the reader got more bytes than were sent");
    return sum_;
  }
  // Waits until at least `n` bytes arrived.
  void WaitForCount(size_t n) {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return count_ >= n; });
  }

 private:
  void Read(int master, const std::atomic<bool>& stopping) {
    std::vector<uint8_t> buffer(64 * 1024);
    while (true) {
      const ssize_t n = ::read(master, buffer.data(), buffer.size());
      if (stopping.load()) return;
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      {
        std::lock_guard lock(mutex_);
        count_ += static_cast<size_t>(n);
        sum_ = Fnv(sum_, buffer.data(), static_cast<size_t>(n));
      }
      arrived_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable arrived_;
  size_t count_ = 0;
  uint64_t sum_ = kFnvStart;
  // Last: its thread starts once the rest is there and ends before it goes.
  qel::bench::PtyPeer peer_{
      [this](int master, const std::atomic<bool>& stopping) { Read(master, stopping); }, 1};
};

// The plain loop: the file in 256-byte blocks, each written with write().
double PlainLoop(const FastReader& reader, const std::string& path) {
  const int fd = ::open(reader.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) Die(reader.SlavePath());
  MakeRaw(fd);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) Die(path);
  char block[qel::TextTransmit::kBlockSize];
  const auto start = Clock::now();
  size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
    for (size_t done = 0; done < got;) {
      const ssize_t n = ::write(fd, block + done, got - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) Die("write");
      done += static_cast<size_t>(n);
    }
  }
  const double s = Seconds(start, Clock::now());
  std::fclose(file);
  ::close(fd);
  return s;
}

// A thread that waits for input on the slave, as the channel's reader does,
// while the plain loop writes: shows what that second waiter costs.
class IdlePoller {
 public:
  explicit IdlePoller(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0 || stop_.Open() != 0) Die("idle poller");
    thread_ = std::thread([this] {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_.ReadFd(), POLLIN, 0}};
      while (::poll(fds, 2, -1) >= 0 && (fds[1].revents & POLLIN) == 0) {
      }
    });
  }
  ~IdlePoller() {
    stop_.Wake();
    thread_.join();
    ::close(fd_);
  }

 private:
  int fd_ = -1;
  qel::SelfPipe stop_;
  std::thread thread_;
};

struct Host : qel::bench::OpenChannel {
  explicit Host(const std::string& path) : OpenChannel(path), frame(comm), transmit(frame, ui) {}
  qel::ServiceFrame frame;
  qel::TextTransmit transmit;
};

}  // namespace

int main() {
  const std::vector<uint8_t> text = MakeText();
  const uint64_t textSum = Fnv(kFnvStart, text.data(), text.size());
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("qel-bench-transmit-" + std::to_string(::getpid()) + ".txt"))
                               .string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(text.data()), static_cast<long>(text.size()));

  FastReader reader;
  Host host(reader.SlavePath());

  std::vector<double> plain;
  std::vector<double> polled;
  std::vector<double> run;
  for (int r = 0; r < kRounds; ++r) {
    {
      IdlePoller poller(reader.SlavePath());
      reader.Reset();
      polled.push_back(PlainLoop(reader, path));
      if (reader.WaitFor(text.size()) != textSum) Die("the plain loop's bytes differ");
    }

    reader.Reset();
    plain.push_back(PlainLoop(reader, path));
    if (reader.WaitFor(text.size()) != textSum) Die("the plain loop's bytes differ");

    reader.Reset();
    const auto start = Clock::now();
    if (host.transmit.Run(path) != qel::ServiceResult::Done) Die("the transmit failed");
    run.push_back(Seconds(start, Clock::now()));
    if (reader.WaitFor(text.size()) != textSum) Die("the transmitted bytes differ");
  }
  const double mib = static_cast<double>(kFileSize) / (1024 * 1024);
  const double ratio = Median(run) / Median(plain);
  const double bestPlain = *std::min_element(plain.begin(), plain.end());
  const double bestRun = *std::min_element(run.begin(), run.end());
  std::printf("Transmit of %.0f MiB to a pseudo-terminal read at full speed, %d rounds\n", mib,
              kRounds);
  std::printf("  %-20s %9s %12s   %9s %12s\n", "", "median", "", "best", "");
  std::printf("  %-20s %6.1f ms %6.1f MiB/s   %6.1f ms %6.1f MiB/s\n", "plain write() loop",
              Median(plain) * 1e3, mib / Median(plain), bestPlain * 1e3, mib / bestPlain);
  const double bestPolled = *std::min_element(polled.begin(), polled.end());
  std::printf("  %-20s %6.1f ms %6.1f MiB/s   %6.1f ms %6.1f MiB/s\n", "plain, input waiter",
              Median(polled) * 1e3, mib / Median(polled), bestPolled * 1e3, mib / bestPolled);
  std::printf("  %-20s %6.1f ms %6.1f MiB/s   %6.1f ms %6.1f MiB/s\n", "TextTransmit::Run",
              Median(run) * 1e3, mib / Median(run), bestRun * 1e3, mib / bestRun);
  std::printf("  Run/plain: medians %.2fx, best %.2fx (target <= 1.2x) %s\n\n", ratio,
              bestRun / bestPlain, ratio <= 1.2 ? "met" : "MISSED");

  // Cancel at random moments of a transmit: once the reader has seen a
  // random share of the file.
  std::mt19937 rng(20);
  std::uniform_int_distribution<size_t> share(1, kFileSize * 95 / 100);
  std::vector<double> latency;
  int missed = 0;
  while (static_cast<int>(latency.size()) < kCancelTrials && missed < 100) {
    reader.Reset();
    const size_t at = share(rng);
    Clock::time_point stoppedAt;
    std::thread stopper([&] {
      reader.WaitForCount(at);
      stoppedAt = Clock::now();
      host.frame.StopService();
    });
    const qel::ServiceResult result = host.transmit.Run(path);
    const auto returned = Clock::now();
    stopper.join();
    if (result != qel::ServiceResult::Cancelled) {
      ++missed;  // the transmit ended before the stop: try again
      continue;
    }
    latency.push_back(Seconds(stoppedAt, returned));
  }
  if (latency.empty()) Die("no transmit was cancelled");
  const double worst = *std::max_element(latency.begin(), latency.end());
  std::printf("Cancel: StopService at a random moment of a transmit until Run returns, %zu trials",
              latency.size());
  std::printf(" (%d ended first)\n", missed);
  std::printf("  median %.3f ms, max %.3f ms (target: max <= 50 ms) %s\n", Median(latency) * 1e3,
              worst * 1e3, worst <= 0.050 ? "met" : "MISSED");
  std::filesystem::remove(path);
  return 0;
}
