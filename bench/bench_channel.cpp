// Channel figures, each measured side by side with a plain blocking read()
// loop on a pseudo-terminal in the same run:
//   (a) receive throughput: 64 MiB of random bytes through the reader thread,
//       the ring and ReadBytes, checked byte for byte;
//   (b) reply latency: a 7-character request answered with 7 bytes by an
//       echo thread, median round trip through WriteText / ReadBytes;
//   (c) wake-ups per second with the port open and quiet: the channel's
//       reader and the display thread against a thread blocked in read(),
//       counted as context switches of this process's threads.
// Usage: bench_channel [MiB] [round trips] [ReadBytes chunk] [repeats] [idle seconds]

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_io.h"
#include "bench/bench_pty.h"
#include "core/app/profile.h"
#include "core/app/service_ui.h"
#include "core/serial/qel_comm.h"
#include "core/terminal/display_loop.h"
#include "sim/pty/pseudo_terminal.h"

namespace {

using qel::bench::Median;
using qel::bench::ReadAll;

using Clock = std::chrono::steady_clock;

// A raw pseudo-terminal; the benchmark opens the slave side as it needs.
struct Pty {
  qel::sim::PseudoTerminal line;
  int master = -1;
  std::string path;
  Pty() {
    qel::sim::PseudoTerminal::Options options;
    options.keepSlave = false;
    std::string error;
    if (!line.Open(options, &error)) {
      std::fprintf(stderr, "pty: %s\n", error.c_str());
      std::exit(1);
    }
    master = line.Master();
    path = line.SlavePath();
  }
};

int OpenRawSlave(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0 || !qel::sim::PseudoTerminal::MakeRaw(fd)) {
    std::perror(path.c_str());
    std::exit(1);
  }
  return fd;
}

void WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) {
      std::perror("write");
      std::exit(1);
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

std::vector<uint8_t> RandomBytes(size_t n) {
  std::vector<uint8_t> v(n);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<uint8_t>(x);
  }
  return v;
}

// Throughput in MiB/s; *errors counts bytes that differ or never came.
double PlainReceive(const std::vector<uint8_t>& data, size_t* errors) {
  Pty pty;
  int slave = OpenRawSlave(pty.path);
  std::vector<uint8_t> got(data.size());
  auto start = Clock::now();
  std::thread writer([&] { WriteAll(pty.master, data.data(), data.size()); });
  size_t done = 0;
  while (done < got.size()) {
    ssize_t r = read(slave, got.data() + done, std::min<size_t>(65536, got.size() - done));
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  double s = std::chrono::duration<double>(Clock::now() - start).count();
  writer.join();
  close(slave);
  *errors = data.size() - done;
  for (size_t i = 0; i < done; ++i) *errors += got[i] != data[i];
  return data.size() / 1048576.0 / s;
}

double ChannelReceive(const std::vector<uint8_t>& data, size_t chunk, size_t* errors) {
  Pty pty;
  qel::Profile profile;
  qel::SilentUi ui;
  qel::CQELCOMM comm(profile, ui);
  comm.SetDevice(pty.path);
  comm.SetPortSettings("115200,n,8,1");
  comm.SetPortOpen(true);
  if (!comm.IsPortOpen()) {
    std::fprintf(stderr, "channel did not open %s\n", pty.path.c_str());
    std::exit(1);
  }
  *errors = 0;
  auto start = Clock::now();
  std::thread writer([&] { WriteAll(pty.master, data.data(), data.size()); });
  size_t done = 0;
  while (done < data.size()) {
    int n = static_cast<int>(std::min(chunk, data.size() - done));
    if (!comm.ReadBytes(n, true)) break;
    const uint8_t* area = comm.ReceiveArea();
    for (int i = 0; i < n; ++i) *errors += area[i] != data[done + i];
    done += static_cast<size_t>(n);
  }
  double s = std::chrono::duration<double>(Clock::now() - start).count();
  writer.join();
  comm.SetPortOpen(false);
  *errors += data.size() - done;
  return data.size() / 1048576.0 / s;
}

// The board side of the latency run: answers every 7 bytes with 7 bytes.
std::thread Echo(int master, int rounds) {
  return std::thread([master, rounds] {
    uint8_t b[7];
    for (int i = 0; i < rounds; ++i) {
      if (!ReadAll(master, b, 7)) return;
      for (auto& c : b) c = static_cast<uint8_t>(c ^ 0x20);
      WriteAll(master, b, 7);
    }
  });
}

double PlainLatencyUs(int rounds) {
  Pty pty;
  int slave = OpenRawSlave(pty.path);
  std::thread echo = Echo(pty.master, rounds);
  std::vector<double> us;
  const uint8_t request[7] = {'S', 'T', 'A', 'T', 'U', 'S', '?'};
  uint8_t reply[7];
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    WriteAll(slave, request, 7);
    if (!ReadAll(slave, reply, 7)) break;
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  echo.join();
  close(slave);
  return Median(us);
}

double ChannelLatencyUs(int rounds, int* failures) {
  Pty pty;
  qel::bench::OpenChannel channel(pty.path, false);
  qel::CQELCOMM& comm = channel.comm;
  std::thread echo = Echo(pty.master, rounds);
  std::vector<double> us;
  *failures = 0;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    if (comm.WriteText("STATUS?") != 0 || !comm.ReadBytes(7, true)) {
      ++*failures;
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (std::memcmp(comm.ReceiveArea(), "status\x1F", 7) != 0) ++*failures;
  }
  echo.join();
  comm.SetPortOpen(false);
  return us.empty() ? 0 : Median(us);
}

// Context switches (voluntary and not) of every thread of this process so
// far, read from /proc.
long ProcessSwitches() {
  long total = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        total += std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
      }
    }
  }
  closedir(dir);
  return total;
}

// Wake-ups per second of this process while `seconds` pass quietly.
double WakeupsPerSecond(double seconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let everything settle
  const long before = ProcessSwitches();
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const long after = ProcessSwitches();
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  // The measuring thread's own sleep is one switch; it is not the channel's.
  return static_cast<double>(after - before - 1) / s;
}

class NullView : public qel::TerminalView {
 public:
  size_t TextLength() override { return 0; }
  void Apply(const qel::AppendPlan&) override {}
  void KeyCode(std::string_view) override {}
};

double PlainIdleWakeups(double seconds) {
  Pty pty;
  int slave = OpenRawSlave(pty.path);
  std::thread reader([slave] {
    uint8_t b[64];
    [[maybe_unused]] ssize_t n = read(slave, b, sizeof b);  // ends when the line closes
  });
  const double rate = WakeupsPerSecond(seconds);
  close(pty.master);  // the blocked read returns
  pty.master = -1;
  reader.join();
  close(slave);
  return rate;
}

double ChannelIdleWakeups(double seconds) {
  Pty pty;
  qel::bench::OpenChannel channel(pty.path, false);
  qel::CQELCOMM& comm = channel.comm;
  NullView view;
  qel::DisplayLoop display(comm, view);
  display.Start();
  const double rate = WakeupsPerSecond(seconds);
  display.Stop();
  comm.SetPortOpen(false);
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 2000;
  const size_t chunk = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 512;
  const int repeats = argc > 4 ? std::atoi(argv[4]) : 3;
  const double idleSeconds = argc > 5 ? std::atof(argv[5]) : 3.0;
  if (mib == 0 || mib > 4096 || rounds <= 0 || chunk == 0 || chunk > 1030 || repeats <= 0) {
    std::fprintf(stderr,
                 "usage: bench_channel [MiB 1..4096] [round trips > 0] [ReadBytes chunk 1..1030] "
                 "[repeats > 0]\n");
    return 2;
  }
  const std::vector<uint8_t> data = RandomBytes(mib * 1048576);

  // The two sides alternate, so that a busy machine weighs on both alike;
  // each figure is the median of the repeats.
  std::vector<double> plain, channel, plainUs, channelUs;
  size_t plainErrors = 0, channelErrors = 0;
  int failures = 0;
  for (int r = 0; r < repeats; ++r) {
    size_t errors = 0;
    plain.push_back(PlainReceive(data, &errors));
    plainErrors += errors;
    channel.push_back(ChannelReceive(data, chunk, &errors));
    channelErrors += errors;
    int failed = 0;
    plainUs.push_back(PlainLatencyUs(rounds));
    channelUs.push_back(ChannelLatencyUs(rounds, &failed));
    failures += failed;
  }
  const double p = Median(plain), c = Median(channel);
  std::printf(
      "(a) receive %zu MiB, median of %d: plain read() %.1f MiB/s, channel (ReadBytes of %zu) "
      "%.1f MiB/s, ratio %.2fx (target >= 0.8x); bytes lost or wrong: plain %zu, channel %zu\n",
      mib, repeats, p, chunk, c, c / p, plainErrors, channelErrors);
  const double pu = Median(plainUs), cu = Median(channelUs);
  std::printf(
      "(b) reply latency, median round trip of 7 bytes (%d x %d): plain %.1f us, channel %.1f us, "
      "ratio %.2fx (target <= 1.5x and < 500 us); failed round trips %d\n",
      repeats, rounds, pu, cu, cu / pu, failures);
  const double plainIdle = PlainIdleWakeups(idleSeconds);
  const double channelIdle = ChannelIdleWakeups(idleSeconds);
  std::printf(
      "(c) wake-ups per second, port open and quiet for %.1f s: plain blocked read() %.1f, "
      "channel with display thread %.1f (target 0)\n",
      idleSeconds, plainIdle, channelIdle);
  return channelErrors == 0 && failures == 0 ? 0 : 1;
}
