#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/e2e/cli_process.h"
#include "tests/support/pty.h"
#include "tests/support/qelsim_board.h"
#include "tests/support/temp_dir.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using testing::CliProcess;

class CliTerm : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    ASSERT_TRUE(board_.ok());
  }

  void WriteProfile(const std::string& text) { std::ofstream(profile_) << text; }

  std::vector<std::string> Args() {
    return {"--profile", profile_, "--device", board_.path(), "--settings", "115200,n,8,1", "term"};
  }

  test::TempDir temp_{"qelcli"};
  fs::path dir_ = temp_.Path();
  std::string profile_ = (dir_ / "qelterm.ini").string();
  // What the program sent, until `count` bytes came or the line stayed
  // silent for the deadline.
  std::string Receive(size_t count) {
    return board_.ReadText(count,
                           static_cast<int>(std::chrono::milliseconds(testing::kDeadline).count()));
  }
  void Send(const std::string& bytes) { ASSERT_TRUE(board_.Write(bytes)); }

  test::Pty board_;  // the master end plays the board
};

TEST_F(CliTerm, TypedKeysGoOutAsOemWithEnterAsLineFeed) {
  CliProcess cli(Args());
  cli.Type("h\xC3\xA9\xE2\x80\x94\r");  // h é — Enter
  EXPECT_EQ(Receive(4), "h\x82-\n");
  // A character split between two reads of stdin still goes out whole.
  cli.Type("a\xC3");
  EXPECT_EQ(Receive(1), "a");
  cli.Type("\xA9");
  EXPECT_EQ(Receive(1), "\x82");
  cli.CloseInput();
  EXPECT_EQ(cli.Wait(), 0) << cli.Err();
}

TEST_F(CliTerm, AnsiOptionOffSendsWindows1252) {
  WriteProfile("[View]\nAnsiOff=0\n");
  CliProcess cli(Args());
  cli.Type("\xC3\xA9\xE2\x82\xAC\n");  // é € LF
  EXPECT_EQ(Receive(3), "\xE9\x80\n");
  cli.CloseInput();
  EXPECT_EQ(cli.Wait(), 0) << cli.Err();
}

TEST_F(CliTerm, BoardTextComesOutThroughTheDisplayPath) {
  CliProcess cli(Args());
  cli.Type("x");
  ASSERT_EQ(Receive(1), "x");  // the port is open and configured
  using namespace std::string_literals;
  Send("Hello\r\n\x07"s + "A\nB\x82\0z\r"s);
  std::string expected = "Hello\n<7>AB\xC3\xA9<0>z\n";
  EXPECT_TRUE(cli.ReadOutputUntil([&](const std::string& out) { return out == expected; }))
      << cli.Out();
  // Backspaces at the start of a batch erase what is already on the line.
  Send("abc");
  expected += "abc";
  EXPECT_TRUE(cli.ReadOutputUntil([&](const std::string& out) { return out == expected; }))
      << cli.Out();
  Send("\b\bd\r");
  cli.CloseInput();
  EXPECT_EQ(cli.Wait(), 0) << cli.Err();
  EXPECT_EQ(cli.Out(), expected + "\b \b\b \bd\n");
}

// Threads a sanitizer's runtime adds to every process.
#if defined(__SANITIZE_THREAD__)
constexpr int kRuntimeThreads = 1;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr int kRuntimeThreads = 1;
#else
constexpr int kRuntimeThreads = 0;
#endif
#else
constexpr int kRuntimeThreads = 0;
#endif

// The number of threads of a running process.
int ThreadsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// On a line it can wait on, the terminal reads the port on its own thread,
// with no reader or display thread beside it, and a stream far larger than
// the channel's ring comes out whole and in order.
TEST_F(CliTerm, ABulkStreamComesOutWholeOnTheTerminalsOneThread) {
  CliProcess cli(Args());
  cli.Type("x");
  ASSERT_EQ(Receive(1), "x");
  EXPECT_EQ(ThreadsOf(cli.Pid()), 1 + kRuntimeThreads);
  std::string data, expected;
  for (int i = 0; data.size() < 1024 * 1024; ++i) {
    const std::string number = std::to_string(i);
    data += "line " + number + " \x82\r\n";
    expected += "line " + number + " \xC3\xA9\n";
  }
  std::thread board([&] { board_.Write(data); });
  const bool whole =
      cli.ReadOutputUntil([&](const std::string& out) { return out.size() >= expected.size(); });
  board.join();
  EXPECT_TRUE(whole) << cli.Out().size() << " of " << expected.size();
  EXPECT_TRUE(cli.Out() == expected) << "the output differs from the display transform";
  cli.CloseInput();
  EXPECT_EQ(cli.Wait(), 0) << cli.Err();
}

// A signal ends the session in order, with the status a shell shows for it.
TEST_F(CliTerm, InterruptEndsTheSessionAndClosesThePort) {
  const std::pair<int, int> cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
  for (const auto& [signal, status] : cases) {
    SCOPED_TRACE(signal);
    CliProcess cli(Args());
    cli.Type("q");
    ASSERT_EQ(Receive(1), "q");
    ::kill(cli.Pid(), signal);
    EXPECT_EQ(cli.Wait(), status) << cli.Err();
    // Closed cleanly: the exclusive lock is gone, so the port opens again.
    CliProcess again(Args());
    again.Type("r");
    EXPECT_EQ(Receive(1), "r");
    again.CloseInput();
    EXPECT_EQ(again.Wait(), 0) << again.Err();
  }
}

TEST_F(CliTerm, ALineThatGoesAwayEndsTheSessionWithStatus1AndAMessage) {
  CliProcess cli(Args());
  cli.Type("z");
  ASSERT_EQ(Receive(1), "z");
  board_.CloseMaster();  // the adapter is pulled; stdin stays open
  EXPECT_EQ(cli.Wait(), 1) << cli.Err();
  EXPECT_NE(cli.Err().find(board_.path() + ": the board's line is gone"), std::string::npos)
      << cli.Err();
}

TEST_F(CliTerm, MissingDeviceIsNamedOnceAndStatus1) {
  const std::string device = (dir_ / "no-such-tty").string();
  CliProcess cli({"--profile", profile_, "--device", device, "term"});
  cli.CloseInput();
  EXPECT_EQ(cli.Wait(), 1);
  EXPECT_EQ(cli.Err(), "qelterm-cli: " + device +
                           ": No such file or directory (is the board "
                           "plugged in? 'qelterm-cli ports' lists the ports)\n");
}

TEST_F(CliTerm, PortsListsProfileMappingsAndTheDemoBoard) {
  WriteProfile("[Ports]\nCOM2=" + (dir_ / "gone").string() + "\nCOM3=demo\nCOM4=" + board_.path() +
               "\n");
  CliProcess cli({"--profile", profile_, "ports"});
  EXPECT_EQ(cli.Wait(), 0) << cli.Err();
  const std::string& out = cli.Out();
  auto lineOf = [&](const std::string& path) {
    size_t at = out.find(path + " ");
    return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
  };
  EXPECT_NE(lineOf((dir_ / "gone").string()).find("COM2"), std::string::npos) << out;
  EXPECT_NE(lineOf((dir_ / "gone").string()).find("not present"), std::string::npos) << out;
  EXPECT_NE(lineOf("demo").find("COM3"), std::string::npos) << out;
  EXPECT_NE(lineOf(board_.path()).find("COM4"), std::string::npos) << out;
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

TEST(CliDemo, TermTalksToTheSimulatedBoard) {
  CliProcess cli({"--profile", "/nonexistent/qelterm.ini", "--device", "demo", "term"});
  cli.Type("echo hi\xC3\xA9\r");
  cli.CloseInput();
  EXPECT_EQ(cli.Wait(), 0) << cli.Err();
  // The banner and the monitor's prompt, then its answer to the typed line
  // (é went out as 0x82 and comes back as é; Enter went out as a line feed).
  EXPECT_EQ(cli.Out(), "QEL-Nx simulated board\nQEL> hi\xC3\xA9\nQEL> ");
}

// The first look: a new profile (local echo on) on the built-in board shows
// what is typed once, then the board's answer to the line.
TEST(CliDemo, TypedTextShowsOnceWithANewProfile) {
  test::TempDir temp("qelcli");
  test::Pty keyboard;
  ASSERT_TRUE(keyboard.ok());
  const std::string profile = (temp.Path() / "new.ini").string();
  CliProcess cli({"--profile", profile, "--device", "demo", "term"}, "qelterm-cli",
                 keyboard.path());
  ASSERT_TRUE(cli.ReadOutputUntil([](const std::string& o) {
    return o.find("QEL> ") != std::string::npos;
  })) << cli.Out();
  ASSERT_TRUE(keyboard.Write("hello\r"));
  // Enter shows as the line-feed marker its local echo gives.
  const std::string expected = "QEL> hello<LF>\nunknown command: hello (help lists the commands)\n";
  ASSERT_TRUE(cli.ReadOutputUntil([&](const std::string& o) {
    return o.find(expected) != std::string::npos;
  })) << cli.Out();
  EXPECT_EQ(cli.Out().find("hheelllloo"), std::string::npos) << cli.Out();
  ASSERT_TRUE(keyboard.Write("\x14q"));
  EXPECT_EQ(cli.Wait(), 0) << cli.Err();
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

TEST(CliQelsim, TermTalksToTheBoardOnAPseudoTerminal) {
  test::QelsimBoard sim;
  ASSERT_TRUE(sim.Started()) << sim.Out() << sim.Err();
  const std::string device = sim.Device();

  CliProcess cli({"--profile", "/nonexistent/qelterm.ini", "--device", device, "term"});
  cli.Type("ok\r");
  cli.CloseInput();
  EXPECT_EQ(cli.Wait(), 0) << cli.Err();
  EXPECT_NE(cli.Out().find("ok\n"), std::string::npos) << cli.Out();
  EXPECT_EQ(sim.Stop(), 0) << sim.Err();
}

}  // namespace
}  // namespace qel
