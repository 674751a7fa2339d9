// A paced erase-load through a serial server against the same load on the
// pseudo-terminal directly, side by side in one run.
//
// Three simulated boards pace their lines at 115200 baud; ser2net (on
// 127.0.0.1) serves the second one's pseudo-terminal as "rfc2217://" and the
// third one's as "tcp://" (a serial server gives each device one accepter).
// Each round runs qelterm-cli erase-load of a 64 KiB file three ways, one
// after the other: on the first board's pseudo-terminal directly, through the
// RFC 2217 accepter and through the raw one. The medians are set beside the direct one; a ratio
// near 1 means the network path adds next to nothing to the line time.
//
// Before that, the memory a hostile server can cost: a server inside the
// benchmark (127.0.0.1) floods qelterm-cli with data as fast as it reads,
// once without ever agreeing to port control and once agreeing but never
// confirming the settings, while qelterm-cli erase-load waits for it within
// its limit. The peak resident memory of qelterm-cli is printed for each,
// beside the amount the server sent; it stays bounded (under 64 MB) however
// much that is.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_io.h"
#include "tests/support/ser2net.h"

extern char** environ;

namespace {

using qel::bench::Median;
using qel::bench::Seconds;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr size_t kFileSize = 64 * 1024;
constexpr int kRounds = 3;

using qel::bench::Die;

pid_t Spawn(const std::vector<std::string>& args, const std::string& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A server that floods each client with data: at once (it never agrees to
// port control), or after agreeing (it never confirms the settings).
class FloodServer {
 public:
  explicit FloodServer(bool agree) : agree_(agree) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_, 4) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      Die("the flood server does not listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FloodServer() {
    stop_.store(true);
    thread_.join();
    ::close(listen_);
  }
  int Port() const { return port_; }
  double SentMiB() const { return static_cast<double>(sent_.load()) / (1024 * 1024); }

 private:
  void Serve() {
    const std::vector<uint8_t> chunk(64 * 1024, 'x');
    while (!stop_.load()) {
      pollfd wait = {listen_, POLLIN, 0};
      if (::poll(&wait, 1, 100) != 1) continue;
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (agree_) {
        const uint8_t doComPort[] = {255, 253, 44};  // IAC DO COM-PORT-OPTION
        ::send(fd, doComPort, sizeof doComPort, MSG_NOSIGNAL);
      }
      while (!stop_.load()) {
        pollfd out = {fd, POLLOUT, 0};
        if (::poll(&out, 1, 100) != 1) continue;
        if ((out.revents & (POLLERR | POLLHUP)) != 0) break;
        const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN) break;
        if (n > 0) sent_.fetch_add(static_cast<size_t>(n));
      }
      ::close(fd);
    }
  }

  bool agree_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> sent_{0};
  std::thread thread_;
};

// Runs qelterm-cli against a flood server; prints its peak memory.
void FloodRound(const std::string& bin, const std::string& profile, const std::string& file,
                const std::string& log, bool agree, const char* what) {
  FloodServer server(agree);
  const auto start = Clock::now();
  const pid_t cli = Spawn({bin + "/qelterm-cli", "--profile", profile, "--device",
                           "rfc2217://127.0.0.1:" + std::to_string(server.Port()), "--yes",
                           "--quiet", "erase-load", file},
                          log);
  int status = 0;
  rusage usage{};
  if (cli < 0 || ::wait4(cli, &status, 0, &usage) != cli) Die("qelterm-cli does not run");
  const double seconds = Seconds(start, Clock::now());
  std::printf("  %-40s peak RSS %6.1f MB   server sent %8.1f MiB in %.1f s, exit %d\n", what,
              usage.ru_maxrss / 1024.0, server.SentMiB(), seconds,
              WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "qelbenchnet.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) Die("no temporary folder");
  const fs::path dir = pattern;
  const std::string bin = QEL_BIN_DIR;

  {
    const std::string file = (dir / "flood.bin").string();
    std::ofstream(file, std::ios::binary) << std::string(4096, '\x5a');
    const std::string profile = (dir / "flood.ini").string();
    std::ofstream(profile) << "";
    const std::string log = (dir / "flood.log").string();
    std::printf("a server that floods before the port is set up (limit 5 s, erase-load):\n");
    FloodRound(bin, profile, file, log, false, "flood, no port control agreed");
    FloodRound(bin, profile, file, log, true, "flood, settings never confirmed");
  }

  // The boards, paced at 115200 baud.
  std::vector<pid_t> sims;
  std::vector<std::string> ptys;
  auto stopBoards = [&sims] {
    for (pid_t sim : sims) {
      ::kill(sim, SIGTERM);
      ::waitpid(sim, nullptr, 0);
    }
  };
  for (int i = 0; i < 3; ++i) {
    const std::string simLog = (dir / ("qelsim" + std::to_string(i) + ".log")).string();
    const fs::path link = dir / ("board" + std::to_string(i));
    const pid_t sim = Spawn({bin + "/qelsim", "--baud", "115200", "--link", link.string()}, simLog);
    if (sim < 0) Die("qelsim does not start");
    sims.push_back(sim);
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (Slurp(simLog).find("board on") == std::string::npos) {
      if (Clock::now() > until) {
        stopBoards();
        Die("qelsim does not come up: " + Slurp(simLog));
      }
      usleep(20000);
    }
    ptys.push_back(fs::read_symlink(link).string());
  }

  const int telnetPort = qel::test::Ser2net::FreePort();
  const int rawPort = qel::test::Ser2net::FreePort();
  qel::test::Ser2net server;
  std::string error;
  if (!server.Start(
          dir.string(),
          {{true, telnetPort, ptys[1], "115200n81"}, {false, rawPort, ptys[2], "115200n81"}},
          &error)) {
    stopBoards();
    Die(error);
  }

  std::mt19937 rng(7);
  std::string image(kFileSize, '\0');
  for (char& b : image) b = static_cast<char>(rng());
  const std::string file = (dir / "fw.bin").string();
  std::ofstream(file, std::ios::binary) << image;
  const std::string profile = (dir / "qelterm.ini").string();
  std::ofstream(profile) << "";

  const std::vector<std::string> devices = {ptys[0],
                                            "rfc2217://127.0.0.1:" + std::to_string(telnetPort),
                                            "tcp://127.0.0.1:" + std::to_string(rawPort)};
  std::vector<std::vector<double>> times(devices.size());
  for (int round = 0; round < kRounds; ++round) {
    for (size_t d = 0; d < devices.size(); ++d) {
      const std::string log = (dir / "cli.log").string();
      const auto start = Clock::now();
      const pid_t cli =
          Spawn({bin + "/qelterm-cli", "--profile", profile, "--device", devices[d], "--settings",
                 "115200,n,8,1", "--yes", "--quiet", "erase-load", file},
                log);
      int status = 0;
      if (cli < 0 || ::waitpid(cli, &status, 0) != cli || !WIFEXITED(status) ||
          WEXITSTATUS(status) != 0) {
        stopBoards();
        Die("erase-load on " + devices[d] + " failed: " + Slurp(log));
      }
      times[d].push_back(Seconds(start, Clock::now()));
    }
  }
  server.Stop(SIGTERM);
  stopBoards();
  fs::remove_all(dir);

  const double direct = Median(times[0]);
  std::printf("paced erase-load of %zu KiB at 115200 baud, median of %d rounds:\n",
              kFileSize / 1024, kRounds);
  std::printf("  pseudo-terminal directly   %7.3f s\n", direct);
  std::printf("  rfc2217:// through ser2net %7.3f s   ratio %.3f\n", Median(times[1]),
              Median(times[1]) / direct);
  std::printf("  tcp:// through ser2net     %7.3f s   ratio %.3f\n", Median(times[2]),
              Median(times[2]) / direct);
  return 0;
}
