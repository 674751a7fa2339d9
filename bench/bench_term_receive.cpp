// The receive path of `qelterm-cli term` against `cat`, a plain blocking
// loop and the generic terminals tio and picocom (Debian packages), side by
// side in one run and on the same kind of line:
//   - bulk receive: the board writes a stream on the master of a
//     pseudo-terminal; each consumer reads the slave and writes to its
//     stdout, itself a raw pseudo-terminal as a terminal window would be.
//     The time runs from the first byte written until the last one came out
//     of the consumer's stdout; the output is checked byte for byte (the
//     CLI's is the display transform: CR LF becomes "\n").
//   - request and reply: one key typed on the consumer's keyboard (a raw
//     pseudo-terminal) goes to the line, the echo peer (this program) sends
//     it straight back and the consumer shows it on its stdout.
// The consumers take turns round by round, so all meet the same load of
// the machine; the medians and their ratios are printed. A terminal that is
// not installed is named as skipped. Run from the build tree:
//   build/bin/bench_term_receive [MiB] [rounds]
// QELTERM_CLI=PATH runs another build of the CLI; QELTERM_CLI_OTHER=PATH
// adds one beside it (a before and after under the same load).
// tio writes its output a byte at a time to a terminal, so its turns take
// far longer than the others'.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_io.h"
#include "tests/support/pty.h"

namespace {

using qel::bench::Clock;
const std::string kBin = QEL_BIN_DIR;
// QELTERM_CLI names another build of the CLI.
const std::string kCli =
    std::getenv("QELTERM_CLI") != nullptr ? std::getenv("QELTERM_CLI") : kBin + "/qelterm-cli";
// The line the CLI opens keeps its settings from a profile that is not there.
const std::string kProfile = "/nonexistent/qelterm-bench.ini";
constexpr const char* kPort = "@PORT@";  // replaced by the line's path

void MakeRaw(int fd) {
  termios t{};
  ::tcgetattr(fd, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(fd, TCSANOW, &t);
}

bool Raw(int fd) {
  termios t{};
  return ::tcgetattr(fd, &t) == 0 && (t.c_lflag & ICANON) == 0;
}

bool OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string file = dirs.substr(start, end - start) + "/" + name;
    if (::access(file.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

bool WaitReadable(int fd, int ms) {
  pollfd p = {fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

// Throws away what is buffered on a descriptor (a consumer's greeting).
void Discard(int fd) {
  char buffer[4096];
  while (WaitReadable(fd, 0) && ::read(fd, buffer, sizeof buffer) > 0) {
  }
}

// The plain blocking loop: waits on the keyboard and the line, moves what
// comes from one to the other (the line's bytes to stdout).
[[noreturn]] void PlainLoop(const std::string& line) {
  const int port = ::open(line.c_str(), O_RDWR | O_NOCTTY);
  if (port < 0) ::_exit(1);
  MakeRaw(port);
  char buffer[65536];
  for (;;) {
    pollfd fds[2] = {{0, POLLIN, 0}, {port, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) ::_exit(1);
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(0, buffer, sizeof buffer);
      if (n <= 0 ||
          !qel::bench::WriteAll(port, reinterpret_cast<uint8_t*>(buffer), static_cast<size_t>(n))) {
        ::_exit(0);
      }
    }
    if (fds[1].revents != 0) {
      const ssize_t n = ::read(port, buffer, sizeof buffer);
      if (n <= 0 ||
          !qel::bench::WriteAll(1, reinterpret_cast<uint8_t*>(buffer), static_cast<size_t>(n))) {
        ::_exit(0);
      }
    }
  }
}

struct Consumer {
  std::string name;
  std::vector<std::string> argv;  // empty: the plain loop
  bool transforms = false;        // output is the CLI's display transform
  bool stdinIsLine = false;       // cat reads the line as its stdin
  bool available = true;
};

// One consumer running on a fresh line, keyboard and screen.
class Run {
 public:
  explicit Run(const Consumer& c) {
    MakeRaw(keyboard_.slave());
    MakeRaw(screen_.slave());
    if (c.stdinIsLine) MakeRaw(line_.slave());
    pid_ = ::fork();
    if (pid_ == 0) {
      const int in = c.stdinIsLine ? ::open(line_.path().c_str(), O_RDWR | O_NOCTTY)
                                   : ::open(keyboard_.path().c_str(), O_RDWR);
      const int out = ::open(screen_.path().c_str(), O_RDWR | O_NOCTTY);
      const int null = ::open("/dev/null", O_WRONLY);
      ::setsid();
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(null, 2);
      for (int fd = 3; fd < 1024; ++fd) ::close(fd);
      if (c.argv.empty()) PlainLoop(line_.path());
      std::vector<std::string> argv = c.argv;
      std::vector<char*> args;
      for (std::string& a : argv) {
        if (a == kPort) a = line_.path();
        args.push_back(a.data());
      }
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    // The consumer has set the line up (raw: no line editing), so nothing
    // the board writes meets the system's line discipline; its greeting is
    // dropped.
    for (int i = 0; i < 1000 && !Raw(line_.slave()); ++i) ::usleep(10000);
    ::usleep(200000);
    Discard(screen_.master());
  }
  ~Run() {
    // Asked to end first (a profiler around the consumer writes its data),
    // then made to.
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) ::usleep(10000);
    if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  qel::test::Pty& line() { return line_; }
  qel::test::Pty& keyboard() { return keyboard_; }
  qel::test::Pty& screen() { return screen_; }

 private:
  qel::test::Pty line_, keyboard_, screen_;
  pid_t pid_ = -1;
};

// Seconds from the first byte of `data` on the line until `expected` came
// out on the screen, or -1 when the output was short or different.
double Bulk(const Consumer& c, const std::string& data, const std::string& expected) {
  Run run(c);
  std::string output;
  output.reserve(expected.size());
  const auto start = Clock::now();
  std::thread writer([&] { run.line().Write(data); });
  std::vector<char> buffer(1 << 16);
  while (output.size() < expected.size()) {
    if (!WaitReadable(run.screen().master(), 10000)) break;
    const ssize_t n = ::read(run.screen().master(), buffer.data(), buffer.size());
    if (n <= 0) break;
    output.append(buffer.data(), static_cast<size_t>(n));
  }
  const double seconds = qel::bench::Seconds(start, Clock::now());
  writer.join();
  if (output != expected) {
    std::fprintf(stderr, "%s: output differs (%zu of %zu bytes)\n", c.name.c_str(), output.size(),
                 expected.size());
    return -1;
  }
  return seconds;
}

// Microseconds of one key's round trip: keyboard -> line -> echo peer ->
// line -> screen, or -1 when the key did not come back.
double OneKey(Run& run, char key) {
  char got = 0;
  const auto start = Clock::now();
  if (!run.keyboard().Write(&key, 1) || !WaitReadable(run.line().master(), 5000) ||
      ::read(run.line().master(), &got, 1) != 1 || got != key || !run.line().Write(&got, 1) ||
      !WaitReadable(run.screen().master(), 5000) || ::read(run.screen().master(), &got, 1) != 1 ||
      got != key) {
    return -1;
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 8;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  ::signal(SIGPIPE, SIG_IGN);

  std::vector<Consumer> consumers = {
      {"cat", {"cat"}, false, true},
      {"plain blocking loop", {}, false, false},
      {"qelterm-cli term",
       {kCli, "--profile", kProfile, "--device", kPort, "--settings", "115200,n,8,1", "term",
        "--no-echo", "--quiet"},
       true,
       false},
      {"tio", {"tio", "--mute", "--baudrate", "115200", kPort}, false, false},
      {"picocom", {"picocom", "--quiet", "--baud", "115200", kPort}, false, false},
  };
  // QELTERM_CLI_OTHER adds a second build of the CLI to the same run (a
  // before and after under the same load).
  if (const char* other = std::getenv("QELTERM_CLI_OTHER")) {
    Consumer c = consumers[2];
    c.name = "qelterm-cli (other)";
    c.argv[0] = other;
    consumers.insert(consumers.begin() + 3, c);
  }
  for (Consumer& c : consumers) {
    if (!c.argv.empty() && c.argv[0].find('/') == std::string::npos && !OnPath(c.argv[0])) {
      c.available = false;
    }
  }

  std::string data, shown;
  const std::string line = "QEL-Nx> status 0123456789 abcdefghij ABCDEFGHIJ ok\r\n";
  const std::string lineShown = "QEL-Nx> status 0123456789 abcdefghij ABCDEFGHIJ ok\n";
  while (data.size() < mib * 1024 * 1024) {
    data += line;
    shown += lineShown;
  }

  // --- bulk receive ---
  std::vector<std::vector<double>> times(consumers.size());
  bool ok = true;
  for (int round = 0; round < rounds; ++round) {
    for (size_t i = 0; i < consumers.size(); ++i) {
      if (!consumers[i].available) continue;
      const double s = Bulk(consumers[i], data, consumers[i].transforms ? shown : data);
      if (s < 0) ok = false;
      times[i].push_back(s);
    }
  }
  const double mb = static_cast<double>(data.size()) / (1024 * 1024);
  const double catSeconds = qel::bench::Median(times[0]);
  std::printf("bulk receive, %.0f MiB on a pseudo-terminal, stdout a raw pseudo-terminal,\n", mb);
  std::printf("median of %d rounds taking turns:\n", rounds);
  for (size_t i = 0; i < consumers.size(); ++i) {
    if (!consumers[i].available) {
      std::printf("  %-22s skipped: %s not found\n", consumers[i].name.c_str(),
                  consumers[i].argv[0].c_str());
      continue;
    }
    const double s = qel::bench::Median(times[i]);
    std::printf("  %-22s %8.3f s  %7.1f MiB/s  %5.2f x cat\n", consumers[i].name.c_str(), s, mb / s,
                catSeconds / s);
  }

  // --- request and reply ---
  // All consumers run at once and take turns key by key, so each meets the
  // same load of the machine.
  constexpr int kKeys = 400;
  std::vector<std::vector<double>> replies(consumers.size());
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::unique_ptr<Run>> runs(consumers.size());
    for (size_t i = 1; i < consumers.size(); ++i) {  // cat has no keyboard
      if (consumers[i].available) runs[i] = std::make_unique<Run>(consumers[i]);
    }
    std::vector<std::vector<double>> samples(consumers.size());
    for (int k = 0; k < 50 + kKeys; ++k) {
      for (size_t i = 1; i < consumers.size(); ++i) {
        if (!runs[i]) continue;
        const double us = OneKey(*runs[i], static_cast<char>('a' + k % 26));
        if (us < 0) {
          std::fprintf(stderr, "%s: key %d did not come back\n", consumers[i].name.c_str(), k);
          ok = false;
        }
        if (k >= 50) samples[i].push_back(us);  // the first 50 warm up
      }
    }
    for (size_t i = 1; i < consumers.size(); ++i) {
      if (runs[i]) replies[i].push_back(qel::bench::Median(samples[i]));
    }
  }
  const double plainUs = qel::bench::Median(replies[1]);
  std::printf("request and reply, one key echoed by the line's peer, %d keys a round,\n", kKeys);
  std::printf("median of %d round medians:\n", rounds);
  for (size_t i = 1; i < consumers.size(); ++i) {
    if (!consumers[i].available) {
      std::printf("  %-22s skipped: %s not found\n", consumers[i].name.c_str(),
                  consumers[i].argv[0].c_str());
      continue;
    }
    const double us = qel::bench::Median(replies[i]);
    std::printf("  %-22s %8.1f us  %5.2f x the plain loop\n", consumers[i].name.c_str(), us,
                us / plainUs);
  }
  return ok ? 0 : 1;
}
