#pragma once
// Runs qelterm-cli as a child process with its three standard streams on
// pipes, for the end-to-end tests. Every wait has a generous deadline so a
// hung program fails the test instead of hanging it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace qel::testing {

inline constexpr auto kDeadline = std::chrono::seconds(20);

class CliProcess {
 public:
  // Runs build/bin/`program` (qelterm-cli unless told) with `args`. With
  // `stdinDevice` (a terminal's path) stdin is that device instead of a pipe.
  explicit CliProcess(const std::vector<std::string>& args,
                      const std::string& program = "qelterm-cli",
                      const std::string& stdinDevice = "") {
    int in[2], out[2], err[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      if (stdinDevice.empty()) {
        ::dup2(in[0], 0);
      } else {
        // A process group of its own under the test, as a shell runs a job:
        // a stop signal then stops it (a group without a parent outside it
        // would ignore one).
        ::setpgid(0, 0);
        const int tty = ::open(stdinDevice.c_str(), O_RDWR | O_NOCTTY);
        if (tty < 0) ::_exit(126);
        ::dup2(tty, 0);
        ::close(tty);
      }
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      // Nothing else of the test's goes along: a line the test closes is
      // closed for the program too.
      for (int fd = 3; fd < 1024; ++fd) ::close(fd);
      std::string path = std::string(QEL_BIN_DIR) + "/" + program;
      std::vector<char*> argv{path.data()};
      std::vector<std::string> copy = args;
      for (std::string& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(path.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
  }
  ~CliProcess() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {stdin_, stdout_, stderr_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

  void Type(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(stdin_, text.data() + done, text.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  void CloseInput() {
    ::close(stdin_);
    stdin_ = -1;
  }
  // Stops reading stdout: the program's next write to it fails.
  void CloseOutput() {
    ::close(stdout_);
    stdout_ = -1;
  }

  // Reads stdout until `done(stdoutText)` holds or the deadline passes.
  bool ReadOutputUntil(const std::function<bool(const std::string&)>& done) {
    return ReadUntil(out_, done);
  }
  // The same for stderr.
  bool ReadErrorUntil(const std::function<bool(const std::string&)>& done) {
    return ReadUntil(err_, done);
  }

  // Waits for the exit, collecting both outputs; -1 when it did not end in
  // time (it is then killed), 128+n when killed by signal n.
  int Wait() {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (Drain(end)) {
    }
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
      }
      ::usleep(10000);
    }
    return -1;
  }

  void Signal(int signal) { ::kill(pid_, signal); }

  // Sends `signal` and waits for the exit, as Wait. ThreadSanitizer's runtime
  // now and then keeps a signal queued for a thread that is asleep on a
  // condition variable until that wait ends on its own; under it the signal
  // is sent again every 2 s until the program ends. Elsewhere it goes once.
  int SignalAndWait(int signal) {
    Signal(signal);
#if defined(__SANITIZE_THREAD__)
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    for (auto next = std::chrono::steady_clock::now() + std::chrono::seconds(2);
         next < end && (stdout_ >= 0 || stderr_ >= 0);
         next += std::chrono::seconds(2)) {
      while (Drain(next)) {
      }
      if (stdout_ < 0 && stderr_ < 0) break;
      Signal(signal);
    }
#endif
    return Wait();
  }

  // Waits until the program has stopped (SIGTSTP, SIGSTOP); false when it
  // ended or the deadline passed first.
  bool WaitForStop() {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG | WUNTRACED);
      if (r == pid_ && WIFSTOPPED(status)) return true;
      if (r == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
      }
      ::usleep(10000);
    }
    return false;
  }

  const std::string& Out() const { return out_; }
  const std::string& Err() const { return err_; }

 private:
  bool ReadUntil(const std::string& text, const std::function<bool(const std::string&)>& done) {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (!done(text)) {
      if (!Drain(end)) return done(text);
    }
    return true;
  }

  // Takes what is available on stdout and stderr; false once both are closed
  // or the deadline passed.
  bool Drain(std::chrono::steady_clock::time_point end) {
    pollfd fds[2] = {{stdout_, POLLIN, 0}, {stderr_, POLLIN, 0}};
    if (stdout_ < 0 && stderr_ < 0) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    if (::poll(fds, 2, static_cast<int>(left)) <= 0) return false;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        ::close(fds[i].fd);
        (i == 0 ? stdout_ : stderr_) = -1;
      } else {
        (i == 0 ? out_ : err_).append(buffer, static_cast<size_t>(n));
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1, stderr_ = -1;
  int status_ = -1;
  std::string out_, err_;
};

// Runs qelterm-cli with stdout on /dev/full or closed, and stderr kept;
// returns the exit status (-1 when it did not end in time).
inline int RunWithBrokenStdout(const std::vector<std::string>& args, bool closed,
                               std::string* err) {
  int errPipe[2];
  if (::pipe(errPipe) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(errPipe[1], 2);
    if (closed) {
      ::close(1);
    } else {
      const int full = ::open("/dev/full", O_WRONLY);
      if (full < 0) ::_exit(126);
      ::dup2(full, 1);
    }
    ::close(0);
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    std::string path = std::string(QEL_BIN_DIR) + "/qelterm-cli";
    std::vector<std::string> copy = args;
    std::vector<char*> argv{path.data()};
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(errPipe[1]);
  char buffer[4096];
  pollfd p = {errPipe[0], POLLIN, 0};
  bool ended = false;  // stderr closed: the program is ending
  while (!ended && ::poll(&p, 1, 20000) > 0) {
    const ssize_t n = ::read(errPipe[0], buffer, sizeof buffer);
    ended = n <= 0;
    if (n > 0) err->append(buffer, static_cast<size_t>(n));
  }
  ::close(errPipe[0]);
  if (!ended) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!ended) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace qel::testing
