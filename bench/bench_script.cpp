// A Lua script against the same loop written in C++, side by side in one
// run: N short lines are sent to the simulated board (in process) and each
// echo is waited for before the next line goes out. The C++ loop keeps the
// received text in a string and looks for the echo in it, waking on the
// channel's wake-up as the engine does. Prints both times and the ratio.
// Run from the build tree:
//   build/bin/bench_script [LINES] [ROUNDS] [--pty]
// --pty: the board is qelsim on a pseudo-terminal instead of in process.
//
//   build/bin/bench_script send [MIB]
// A large qel.send (200 MiB unless told) to the in-process board: the peak
// memory of the whole program against the payload, and the time from a
// cancel to the end of the script, on the in-process board and against a
// TCP peer that never reads, side by side.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/app/profile.h"
#include "core/app/service_ui.h"
#include "core/script/script_engine.h"
#include "core/serial/port_backend.h"
#include "core/serial/qel_comm.h"
#include "sim/board/demo_device.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

class QuietHost : public qel::ScriptHost {
 public:
  void ShowReceived(const uint8_t*, size_t) override {}
  qel::ScriptServiceOutcome RunService(const qel::ScriptServiceRequest&) override { return {}; }
  void Log(std::string_view) override {}
  std::string EnterText() override { return "\r"; }
};

// Takes received text until `wanted` is in it; drops the text up to its end.
bool WaitFor(qel::CQELCOMM& comm, std::string& text, const std::string& wanted) {
  const auto end = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    if (const size_t at = text.find(wanted); at != std::string::npos) {
      text.erase(0, at + wanted.size());
      return true;
    }
    size_t n = 0;
    while ((n = std::min(comm.ReceivedCount(), qel::CQELCOMM::kBufferSize - 1)) != 0) {
      if (!comm.ReadBytes(static_cast<int>(n), false)) break;
      text.append(reinterpret_cast<const char*>(comm.ReceiveArea()), n);
    }
    if (text.find(wanted) != std::string::npos) continue;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return false;
    comm.WaitForReceivedData(static_cast<int>(left.count()), true);
  }
}

double CppLoop(qel::CQELCOMM& comm, int lines) {
  std::string text;
  const std::string sync = "sync\r";
  comm.Channel().Write(reinterpret_cast<const uint8_t*>(sync.data()), sync.size());
  if (!WaitFor(comm, text, "sync\r\n")) return -1;
  const auto start = Clock::now();
  for (int i = 1; i <= lines; ++i) {
    const std::string line = "line " + std::to_string(i);
    const std::string wire = line + "\r";
    if (comm.Channel().Write(reinterpret_cast<const uint8_t*>(wire.data()), wire.size()) !=
        qel::ProtocolError::None) {
      return -1;
    }
    if (!WaitFor(comm, text, line + "\r\n")) return -1;
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The whole run of the script: the Lua state's start-up, the banner and the
// loop (the C++ loop's time leaves out its banner wait).
bool LuaLoop(qel::CQELCOMM& comm, const std::string& script) {
  QuietHost host;
  qel::ScriptEngine engine(comm, host);
  const qel::ScriptEngine::Outcome out = engine.Run(script, {});
  if (out.status != 0) std::fprintf(stderr, "script failed: %s\n", out.message.c_str());
  return out.status == 0;
}

// Tells when the script has logged its first line.
class LogHost : public QuietHost {
 public:
  void Log(std::string_view) override { logged_.store(true); }
  std::atomic<bool> logged_{false};
};

// A value of /proc/self/status in KiB ("VmHWM", "VmRSS"); -1 when unknown.
long StatusKiB(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  }
  return -1;
}

std::string SendScript(size_t mib) {
  const fs::path script =
      fs::temp_directory_path() / ("qel_bench_send_" + std::to_string(::getpid()) + ".lua");
  // The log comes once the text is made: string.rep, a call into the Lua
  // library, does not look at a cancel; the send does.
  std::ofstream(script) << "local text = string.rep('x', " << mib
                        << " << 20)\nqel.log('in')\nqel.send(text)\n";
  return script.string();
}

// The whole send in a child of its own, so that its peak is its alone:
// the peak resident size in KiB, the size before the script, and the
// script's seconds.
struct Peak {
  long peakKiB = -1, startKiB = -1;
  double seconds = -1;
};
Peak PeakOfSend(size_t mib) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    qel::RegisterPortBackend("bench", [] { return std::make_unique<qel::sim::DemoDevice>(); });
    qel::Profile profile;
    qel::SilentUi ui;
    qel::CQELCOMM comm(profile, ui);
    comm.SetDevice("bench");
    comm.SetPortOpen(true);
    Peak peak;
    peak.startKiB = StatusKiB("VmRSS");
    QuietHost host;
    qel::ScriptEngine engine(comm, host);
    const std::string script = SendScript(mib);
    const auto start = Clock::now();
    const auto outcome = engine.Run(script, {});
    peak.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    fs::remove(script);
    if (outcome.status != 0) std::fprintf(stderr, "send failed: %s\n", outcome.message.c_str());
    peak.peakKiB = outcome.status == 0 ? StatusKiB("VmHWM") : -1;
    [[maybe_unused]] const ssize_t n = ::write(out[1], &peak, sizeof peak);
    ::_exit(0);
  }
  ::close(out[1]);
  Peak peak;
  if (::read(out[0], &peak, sizeof peak) != static_cast<ssize_t>(sizeof peak)) peak = {};
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  return peak;
}

// Starts the send on `device`, cancels it `after` into the send and returns
// the seconds from the cancel to the end of the script (-1 on failure).
// `listener`, when not -1, is a server that never reads: its connection is
// taken once the port is open.
double CancelDuringSend(const std::string& device, size_t mib, std::chrono::milliseconds after,
                        int listener) {
  qel::Profile profile;
  qel::SilentUi ui;
  qel::CQELCOMM comm(profile, ui);
  comm.SetDevice(device);
  comm.SetPortOpen(true);
  if (!comm.IsPortOpen()) return -1;
  const int peer = listener >= 0 ? ::accept(listener, nullptr, nullptr) : -1;
  LogHost host;
  qel::ScriptEngine engine(comm, host);
  const std::string script = SendScript(mib);
  qel::ScriptEngine::Outcome outcome;
  std::thread run([&] { outcome = engine.Run(script, {}); });
  while (!host.logged_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(after);
  const auto cancelled = Clock::now();
  engine.RequestCancel();
  run.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - cancelled).count();
  comm.SetPortOpen(false);
  if (peer >= 0) ::close(peer);
  fs::remove(script);
  return outcome.end == qel::ScriptEngine::End::Cancelled ? seconds : -1;
}

int SendBench(size_t mib) {
  const Peak peak = PeakOfSend(mib);
  if (peak.peakKiB < 0) return 1;
  const double payloadKiB = static_cast<double>(mib) * 1024;

  qel::RegisterPortBackend("bench", [] { return std::make_unique<qel::sim::DemoDevice>(); });
  const double demo = CancelDuringSend("bench", mib, std::chrono::milliseconds(500), -1);
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 ||
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 1;
  }
  const double tcp = CancelDuringSend("tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)),
                                      mib, std::chrono::milliseconds(1500), listener);
  ::close(listener);

  std::printf("qel.send of %zu MiB\n", mib);
  std::printf("  whole send to the in-process board:   %8.3f s\n", peak.seconds);
  std::printf("  resident before the script:          %8.1f MiB\n", peak.startKiB / 1024.0);
  std::printf("  peak resident (the whole program):    %8.1f MiB  = %.2f x the payload\n",
              peak.peakKiB / 1024.0, peak.peakKiB / payloadKiB);
  std::printf("  cancel to end, in-process board:      %8.3f s\n", demo);
  std::printf("  cancel to end, TCP peer not reading:  %8.3f s\n", tcp);
  return demo < 0 || tcp < 0 ? 1 : 0;
}

}  // namespace

// qelsim on a pseudo-terminal; returns its pid and sets *device.
pid_t StartQelsim(std::string* device) {
  int out[2];
  if (::pipe(out) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    const std::string path = std::string(QEL_BIN_DIR) + "/qelsim";
    ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[256];
  const std::string prefix = "qelsim: board on ";
  for (;;) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    const size_t at = text.find(prefix), end = text.find('\n', at);
    if (at != std::string::npos && end != std::string::npos) {
      *device = text.substr(at + prefix.size(), end - at - prefix.size());
      break;
    }
  }
  ::close(out[0]);
  return device->empty() ? -1 : pid;
}

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "send") {
    const long mib = args.size() > 1 ? std::atol(args[1].c_str()) : 200;
    if (mib < 1) {
      std::fprintf(stderr, "usage: bench_script send [MIB]\n");
      return 2;
    }
    return SendBench(static_cast<size_t>(mib));
  }
  const bool pty = !args.empty() && args.back() == "--pty";
  if (pty) args.pop_back();
  const int lines = args.size() > 0 ? std::atoi(args[0].c_str()) : 10000;
  const int rounds = args.size() > 1 ? std::atoi(args[1].c_str()) : 15;
  if (lines < 1 || rounds < 1) {
    std::fprintf(stderr, "usage: bench_script [LINES] [ROUNDS] [--pty]\n");
    return 2;
  }
  // The board: in process (default) or qelsim on a pseudo-terminal.
  std::string device = "bench";
  pid_t sim = -1;
  if (pty) {
    sim = StartQelsim(&device);
    if (sim < 0) {
      std::fprintf(stderr, "qelsim did not start\n");
      return 1;
    }
  } else {
    qel::RegisterPortBackend("bench", [] { return std::make_unique<qel::sim::DemoDevice>(); });
  }
  const fs::path script = fs::temp_directory_path() / "qel_bench_script.lua";
  std::ofstream(script) << "qel.sendline('sync')\n"
                           "assert(qel.expect('sync\\r\\n'))\n"
                           "local n = " +
                               std::to_string(lines) +
                               "\n"
                               "for i = 1, n do\n"
                               "  local line = 'line ' .. i\n"
                               "  qel.sendline(line)\n"
                               "  assert(qel.expect(line .. '\\r\\n'))\n"
                               "end\n";

  qel::Profile profile;
  qel::SilentUi ui;
  std::vector<double> cpp, lua;
  for (int r = 0; r < rounds; ++r) {
    // The loops take turns going first, so neither always meets the
    // machine as the other left it.
    for (int turn = 0; turn < 2; ++turn) {
      const int which = (turn + r) % 2;
      qel::CQELCOMM comm(profile, ui);
      comm.SetDevice(device);
      comm.SetPortSettings("115200,n,8,1");
      comm.SetPortOpen(true);
      if (!comm.IsPortOpen()) return 1;
      if (which == 0) {
        const double t = CppLoop(comm, lines);
        if (t < 0) return 1;
        cpp.push_back(t);
      } else {
        const auto start = Clock::now();
        if (!LuaLoop(comm, script.string())) return 1;
        lua.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      }
      comm.SetPortOpen(false);
    }
  }
  fs::remove(script);
  if (sim > 0) {
    ::kill(sim, SIGTERM);
    ::waitpid(sim, nullptr, 0);
  }
  auto best = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
  // Each round runs both loops one after the other, so the median of the
  // rounds' ratios is the least disturbed by the machine's other work.
  std::vector<double> ratios;
  for (size_t i = 0; i < cpp.size(); ++i) ratios.push_back(lua[i] / cpp[i]);
  std::sort(ratios.begin(), ratios.end());
  const double median = ratios[ratios.size() / 2];
  const double c = best(cpp), l = best(lua);
  std::printf("%d lines to %s, each echo expected (%d rounds)\n", lines,
              pty ? "qelsim on a pseudo-terminal" : "the in-process board", rounds);
  std::printf("  C++ loop against the channel, best:        %8.3f s  (%.1f us a line)\n", c,
              c * 1e6 / lines);
  std::printf("  Lua script, whole run (start-up too), best: %8.3f s  (%.1f us a line)\n", l,
              l * 1e6 / lines);
  std::printf("  ratio Lua / C++: best to best %.2f, median of the rounds %.2f\n", l / c, median);
  return 0;
}
