// `qelterm-cli term` against the plain programs that bound it, side by side
// in one run:
//   - key-to-wire latency: a key written to the keyboard's pseudo-terminal
//     until it arrives on the board's, through `qelterm-cli term` in raw
//     mode and through a plain raw read/write loop;
//   - bulk receive: 16 MiB of board text on a pseudo-terminal until the last
//     byte is out of stdout, through `qelterm-cli term` and through `cat`.
//     The terminal's output is checked to be exactly the display transform
//     (CR LF line ends become "\n", code page 437 becomes UTF-8).
// Prints the times and the ratios. Run from the build tree:
//   build/bin/bench_cli_term [MiB]

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pty.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string kBin = QEL_BIN_DIR;

void MakeRaw(int fd) {
  termios t{};
  ::tcgetattr(fd, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(fd, TCSANOW, &t);
}

// Starts `argv` with stdin, stdout and stderr on the given descriptors.
pid_t Spawn(const std::vector<std::string>& argv, int in, int out, int err) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

void Stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

// The plain loop: keys from a raw stdin straight to the line.
[[noreturn]] void PlainLoop(const std::string& keyboard, const std::string& line) {
  const int in = ::open(keyboard.c_str(), O_RDWR | O_NOCTTY);
  const int out = ::open(line.c_str(), O_RDWR | O_NOCTTY);
  MakeRaw(in);
  MakeRaw(out);
  char buffer[256];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n <= 0 || ::write(out, buffer, static_cast<size_t>(n)) != n) ::_exit(0);
  }
}

bool WaitReadable(int fd, int ms) {
  pollfd p = {fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

struct Latency {
  double p10 = -1, median = -1, p90 = -1;
};

// One key through a path: microseconds, or -1 when it did not come through.
double OneKey(qel::test::Pty& keyboard, qel::test::Pty& board, char key) {
  char got = 0;
  const auto start = Clock::now();
  if (!keyboard.Write(&key, 1) || !WaitReadable(board.master(), 5000) ||
      ::read(board.master(), &got, 1) != 1 || got != key) {
    return -1;
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

Latency Summary(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  if (samples.empty() || samples.front() < 0) return {};
  return {samples[samples.size() / 10], samples[samples.size() / 2],
          samples[samples.size() * 9 / 10]};
}

// Microseconds from a key on the keyboard to its byte on the line, for two
// paths taking turns key by key, so both meet the same load of the machine:
// the low percentiles show the program's own cost, the high ones also the
// machine's other work (wake-ups that wait for a busy core).
void KeyLatency(qel::test::Pty* keyboards[2], qel::test::Pty* boards[2], int rounds,
                Latency out[2]) {
  std::vector<double> samples[2];
  for (int i = 0; i < 50 + rounds; ++i) {
    for (int path = 0; path < 2; ++path) {
      const double us = OneKey(*keyboards[path], *boards[path], static_cast<char>('a' + i % 26));
      if (i >= 50 || us < 0) samples[path].push_back(us);  // the first 50 warm up
    }
  }
  out[0] = Summary(samples[0]);
  out[1] = Summary(samples[1]);
}

// Seconds from the first byte the board writes until `expected` bytes came
// out of the consumer's stdout; the output is kept in *output.
double Bulk(const std::vector<std::string>& argv, qel::test::Pty& board, int in,
            const std::string& data, size_t expected, std::string* output) {
  int out[2];
  if (::pipe(out) != 0) return -1;
  const int null = ::open("/dev/null", O_WRONLY);
  const pid_t pid = Spawn(argv, in, out[1], null);
  ::close(out[1]);
  ::close(null);
  ::usleep(300000);  // the consumer has opened the line
  output->clear();
  output->reserve(expected);
  const auto start = Clock::now();
  std::thread writer([&] { board.Write(data); });
  std::vector<char> buffer(1 << 16);
  while (output->size() < expected) {
    if (!WaitReadable(out[0], 10000)) break;
    const ssize_t n = ::read(out[0], buffer.data(), buffer.size());
    if (n <= 0) break;
    output->append(buffer.data(), static_cast<size_t>(n));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  writer.join();
  Stop(pid);
  ::close(out[0]);
  return output->size() == expected ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
  const std::string cli = kBin + "/qelterm-cli";
  const std::string profile = "/nonexistent/qelterm-bench.ini";

  // --- key-to-wire latency ---
  constexpr int kRounds = 2000;
  Latency latency[2];
  {
    qel::test::Pty keyboard0, board0, keyboard1, board1;
    MakeRaw(board0.slave());
    const pid_t plainPid = ::fork();
    if (plainPid == 0) PlainLoop(keyboard0.path(), board0.path());
    const int in = ::open(keyboard1.path().c_str(), O_RDWR | O_NOCTTY);
    const int null = ::open("/dev/null", O_WRONLY);
    const pid_t termPid = Spawn({cli, "--profile", profile, "--device", board1.path(), "--settings",
                                 "115200,n,8,1", "term", "--no-echo"},
                                in, null, null);
    ::close(in);
    ::close(null);
    ::usleep(300000);
    qel::test::Pty* keyboards[2] = {&keyboard0, &keyboard1};
    qel::test::Pty* boards[2] = {&board0, &board1};
    KeyLatency(keyboards, boards, kRounds, latency);
    Stop(plainPid);
    Stop(termPid);
  }
  const Latency& plain = latency[0];
  const Latency& term = latency[1];
  std::printf(
      "key to wire, raw mode, %d keys each, taking turns (10th percentile, median, 90th):\n",
      kRounds);
  std::printf("  plain raw read/write loop  %8.1f us %8.1f us %8.1f us\n", plain.p10, plain.median,
              plain.p90);
  std::printf("  qelterm-cli term           %8.1f us %8.1f us %8.1f us\n", term.p10, term.median,
              term.p90);
  std::printf("  ratio                      %8.2f x  %8.2f x  %8.2f x the plain loop\n",
              term.p10 / plain.p10, term.median / plain.median, term.p90 / plain.p90);

  // --- bulk receive ---
  std::string data, expected;
  const std::string line = "QEL-Nx> status 0123456789 abcdefghij \x82t\x8A ok\r\n";
  const std::string shown = "QEL-Nx> status 0123456789 abcdefghij \xC3\xA9t\xC3\xA8 ok\n";
  while (data.size() < mib * 1024 * 1024) {
    data += line;
    expected += shown;
  }
  // The two consumers take turns; the best of each counts, as the
  // machine's other work only ever adds time.
  constexpr int kTurns = 3;
  std::string output;
  double catSeconds = 1e9, termSeconds = 1e9;
  bool exact = true;
  for (int turn = 0; turn < kTurns; ++turn) {
    {
      qel::test::Pty board;
      MakeRaw(board.slave());
      const int in = ::open(board.path().c_str(), O_RDWR | O_NOCTTY);
      const double s = Bulk({"/bin/cat"}, board, in, data, data.size(), &output);
      catSeconds = s < 0 ? -1 : std::min(catSeconds, s);
      ::close(in);
    }
    {
      qel::test::Pty board;
      int keep[2];
      if (::pipe(keep) != 0) return 1;  // stdin: a pipe that stays open
      const double s = Bulk({cli, "--profile", profile, "--device", board.path(), "--settings",
                             "115200,n,8,1", "term"},
                            board, keep[0], data, expected.size(), &output);
      termSeconds = s < 0 ? -1 : std::min(termSeconds, s);
      exact = exact && output == expected;
      ::close(keep[0]);
      ::close(keep[1]);
    }
  }
  const double mb = static_cast<double>(data.size()) / (1024 * 1024);
  std::printf("bulk receive, %.0f MiB on a pseudo-terminal, best of %d turns each:\n", mb, kTurns);
  std::printf("  cat                        %8.3f s  %7.1f MiB/s\n", catSeconds, mb / catSeconds);
  std::printf("  qelterm-cli term           %8.3f s  %7.1f MiB/s   %.2f x cat%s\n", termSeconds,
              mb / termSeconds, catSeconds / termSeconds,
              exact ? ", output exactly the display transform" : ", OUTPUT DIFFERS");
  return (plain.median > 0 && term.median > 0 && catSeconds > 0 && termSeconds > 0 && exact) ? 0
                                                                                             : 1;
}
