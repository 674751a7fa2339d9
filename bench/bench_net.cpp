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

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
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

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "qelbenchnet.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) Die("no temporary folder");
  const fs::path dir = pattern;
  const std::string bin = QEL_BIN_DIR;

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
