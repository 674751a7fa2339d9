// qelsim: a simulated QEL-Nx board on a pseudo-terminal.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/board/pty_server.h"
#include "sim/board/sim_options.h"

namespace {

// Set only while Run is active, so the signal handler can reach the server; it is cleared before
// the flash is dumped.
qel::sim::PtyServer* g_server = nullptr;

// SIGUSR1 asks for a power cycle; each other signal installed below (SIGINT, SIGTERM, SIGHUP) asks
// the server to stop.
void OnSignal(int sig) {
  if (g_server == nullptr) return;
  if (sig == SIGUSR1) {
    g_server->RequestPowerCycle();
  } else {
    g_server->RequestStop();
  }
}

// Replaces an existing symbolic link but refuses to remove any other kind of file; lstat is used
// so that a link to a missing target still counts as existing.
bool MakeLink(const std::string& link, const std::string& target, std::string* error) {
  struct stat st {};
  if (lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      *error = link + " exists and is not a symbolic link";
      return false;
    }
    if (unlink(link.c_str()) != 0) {
      *error = "cannot replace " + link + ": " + std::strerror(errno);
      return false;
    }
  }
  if (symlink(target.c_str(), link.c_str()) != 0) {
    *error = "cannot make the link " + link + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// The dump is written when the board stops, possibly after a long session:
// a file that cannot be written is reported now, not then. A file this
// creates for the check is removed again.
bool CheckDumpWritable(const std::string& path, std::string* error) {
  // Whether the file existed decides whether the probe is removed afterwards; the open has no
  // O_TRUNC, so an existing dump keeps its contents.
  const bool existed = access(path.c_str(), F_OK) == 0;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = "cannot write the dump file " + path + ": " + std::strerror(errno);
    return false;
  }
  close(fd);
  if (!existed) unlink(path.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  qel::sim::SimOptions options;
  std::string error;
  // Argument errors exit with status 2, and every later failure exits with status 1.
  if (!qel::sim::SimOptions::Parse(args, &options, &error)) {
    std::fprintf(stderr, "qelsim: %s\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(qel::sim::SimOptions::Usage().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("qelsim %s\n", QELTERM_VERSION);
    return 0;
  }

  // The check runs before the pseudo-terminal is opened, so a bad dump path fails before any
  // session starts.
  if (!options.dump.empty() && !CheckDumpWritable(options.dump, &error)) {
    std::fprintf(stderr, "qelsim: %s\n", error.c_str());
    return 1;
  }

  qel::sim::Board board(options.board, options.faults);
  qel::sim::PtyServer server(board);
  if (!server.Open(&error)) {
    std::fprintf(stderr, "qelsim: %s\n", error.c_str());
    return 1;
  }
  // The link can only be made after Open, because the slave path is empty until then.
  if (!options.link.empty() && !MakeLink(options.link, server.SlavePath(), &error)) {
    std::fprintf(stderr, "qelsim: %s\n", error.c_str());
    return 1;
  }

  g_server = &server;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGUSR1, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  // With SIGPIPE ignored, a write with no reader returns an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);

  // The flush makes the slave path visible at once even when stdout is a pipe and fully buffered.
  std::printf("qelsim: board on %s\n", server.SlavePath().c_str());
  std::fflush(stdout);

  int status = 0;
  if (!server.Run(&error)) {
    std::fprintf(stderr, "qelsim: %s\n", error.c_str());
    status = 1;
  }
  g_server = nullptr;
  // The link is removed and the dump attempted even after Run fails; either failure leaves the
  // exit status at 1.
  if (!options.link.empty()) unlink(options.link.c_str());
  if (!options.dump.empty() && !board.Flash().Dump(options.dump, &error)) {
    std::fprintf(stderr, "qelsim: %s\n", error.c_str());
    status = 1;
  }
  return status;
}
