#pragma once
// qelsim as a child process, for the end-to-end tests: started with its
// options, the device it serves (its pseudo-terminal, or the link it was
// told to make) read from the line it announces it with, ended with SIGTERM
// as a user ends it, and reaped on every path (killed when it does not end
// in time).

#include <signal.h>

#include <string>
#include <vector>

#include "tests/e2e/cli_process.h"

namespace qel::test {

class QelsimBoard {
 public:
  explicit QelsimBoard(const std::vector<std::string>& options = {}) : process_(options, "qelsim") {
    if (!process_.Started()) return;
    const std::string prefix = "qelsim: board on ";
    process_.ReadOutputUntil([&](const std::string& out) {
      const size_t at = out.find(prefix);
      const size_t end = at == std::string::npos ? at : out.find('\n', at);
      if (end == std::string::npos) return false;
      device_ = out.substr(at + prefix.size(), end - at - prefix.size());
      return true;
    });
  }
  ~QelsimBoard() { Stop(); }
  QelsimBoard(const QelsimBoard&) = delete;
  QelsimBoard& operator=(const QelsimBoard&) = delete;

  // True once the board announced its device.
  bool Started() const { return !device_.empty(); }
  const std::string& Device() const { return device_; }

  // Ends the board with SIGTERM (the first call only) and returns its exit
  // status: 0 for a clean end, 128+n when a signal n ended it, -1 when it
  // did not end in time (it is killed and reaped then).
  int Stop() {
    if (!stopped_) {
      stopped_ = true;
      process_.Signal(SIGTERM);
      status_ = process_.Wait();
    }
    return status_;
  }
  void Signal(int signal) { process_.Signal(signal); }
  // What the board wrote to stderr (and stdout) so far.
  const std::string& Err() const { return process_.Err(); }
  const std::string& Out() const { return process_.Out(); }

 private:
  testing::CliProcess process_;
  std::string device_;
  bool stopped_ = false;
  int status_ = -1;
};

}  // namespace qel::test
