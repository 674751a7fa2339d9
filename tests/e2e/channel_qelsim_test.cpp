// The channel against the simulated board program on its pseudo-terminal:
// terminal text goes out through WriteText and comes back as the board's
// echo through the reader thread and the ring.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/app/profile.h"
#include "core/serial/qel_comm.h"
#include "tests/support/scripted_ui.h"

extern char** environ;

namespace qel {
namespace {

using test::ScriptedUi;

// Runs qelsim and learns its device from the first line it prints.
class Qelsim {
 public:
  explicit Qelsim(std::vector<std::string> args) {
    const std::string program = std::string(QEL_BIN_DIR) + "/qelsim";
    if (access(program.c_str(), X_OK) != 0) {
      error_ = program + " is not built";
      return;
    }
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
      close(out[0]);
      pid_ = -1;
      error_ = "cannot start qelsim";
      return;
    }
    FILE* f = fdopen(out[0], "r");
    char line[256] = {};
    if (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
      const std::string text(line);
      const std::string prefix = "qelsim: board on ";
      if (text.rfind(prefix, 0) == 0) {
        device_ = text.substr(prefix.size());
        while (!device_.empty() && (device_.back() == '\n' || device_.back() == '\r')) {
          device_.pop_back();
        }
      }
    }
    if (f != nullptr) std::fclose(f);
    if (device_.empty()) error_ = "qelsim did not name its device";
  }
  ~Qelsim() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  const std::string& device() const { return device_; }
  const std::string& error() const { return error_; }

 private:
  pid_t pid_ = -1;
  std::string device_;
  std::string error_;
};

TEST(ChannelQelsim, TerminalTextComesBackAsTheBoardsEcho) {
  Qelsim sim({});
  ASSERT_TRUE(sim.error().empty()) << sim.error();
  Profile profile;
  ScriptedUi ui;
  CQELCOMM comm(profile, ui);
  comm.SetDevice(sim.device());
  comm.SetPortOpen(true);
  ASSERT_TRUE(comm.IsPortOpen());
  EXPECT_TRUE(ui.Messages().empty());

  // A line: carriage return comes back as CR LF, after whatever the board
  // printed when it powered on.
  ASSERT_EQ(comm.WriteText("Hello QEL\r"), 0);
  const std::string line = "Hello QEL\r\n";
  std::string got;
  uint8_t byte = 0;
  while (got.size() < 256 && !got.ends_with(line) && comm.ReadByte(&byte)) got += char(byte);
  ASSERT_TRUE(got.ends_with(line)) << got;

  // Far more text than the ring holds, sent before any of the echo is read:
  // it all comes back, in order.
  std::string text;
  for (int i = 0; text.size() < 40000; ++i) text += "line" + std::to_string(i) + " ";
  ASSERT_EQ(comm.WriteText(text), 0);
  std::string echo;
  while (echo.size() < text.size()) {
    const int n = static_cast<int>(std::min<size_t>(1000, text.size() - echo.size()));
    ASSERT_TRUE(comm.ReadBytes(n, true)) << "after " << echo.size() << " bytes";
    echo.append(reinterpret_cast<const char*>(comm.ReceiveArea()), n);
  }
  const auto diff = std::mismatch(echo.begin(), echo.end(), text.begin());
  EXPECT_TRUE(diff.first == echo.end())
      << "echo differs from the text sent at byte " << (diff.first - echo.begin()) << ": \""
      << echo.substr(diff.first - echo.begin(), 40) << "\" instead of \""
      << text.substr(diff.first - echo.begin(), 40) << '"';
  EXPECT_FALSE(comm.ReadBytes(1, false));
  comm.SetPortOpen(false);
}

}  // namespace
}  // namespace qel
