#pragma once
// A qelsim process for the benchmarks: a simulated board at 115200 baud on a
// pseudo-terminal linked at a path, ready once it has said where it serves,
// ended with SIGTERM.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "bench/bench_io.h"

namespace qel::bench {

class QelsimBoard {
 public:
  explicit QelsimBoard(const std::string& link) {
    int out[2];
    if (::pipe(out) != 0) Die("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      for (int fd = 3; fd < 4096; ++fd) ::close(fd);
      const std::string path = std::string(QEL_BIN_DIR) + "/qelsim";
      ::execl(path.c_str(), path.c_str(), "--baud", "115200", "--link", link.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    std::string said;
    char buffer[256];
    while (said.find('\n') == std::string::npos) {
      pollfd fd{out[0], POLLIN, 0};
      if (::poll(&fd, 1, 10000) <= 0) Die("qelsim did not start");
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) Die("qelsim did not start");
      said.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
  }
  ~QelsimBoard() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  QelsimBoard(const QelsimBoard&) = delete;
  QelsimBoard& operator=(const QelsimBoard&) = delete;

 private:
  pid_t pid_ = -1;
};

}  // namespace qel::bench
