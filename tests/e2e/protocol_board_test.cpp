// The block protocol against the simulated board: a whole session of every
// command, and every failure the frame layer and the commands report, each
// produced by a fault the board injects. Each case runs on two lines: the
// in-process demo device, and a board served on a pseudo-terminal from this
// process (so each case can have its own faults); one case runs the qelsim
// program itself.

#if __has_include("sim/board/pty_server.h")

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/app/profile.h"
#include "core/app/service_ui.h"
#include "core/serial/qel_comm.h"
#include "sim/board/board.h"
#include "sim/board/demo_device.h"
#include "sim/board/display_windows.h"
#include "sim/board/fault_plan.h"
#include "sim/board/pty_server.h"
#include "tests/support/scripted_ui.h"

namespace qel {
namespace {

using Bytes = std::vector<uint8_t>;

// Empty polls take 1 ms instead of 10, so a silent board costs about a
// second per frame read, not ten; bytes still wake the read at once.
class ShortPollWaiter : public ReadWaiter {
 public:
  void Wait(int) override { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
};

sim::FaultPlan Faults(const std::vector<std::string>& faults) {
  sim::FaultPlan plan;
  std::string error;
  for (const std::string& f : faults) {
    EXPECT_TRUE(plan.Add(f, &error)) << error;
  }
  return plan;
}

// A board with the given faults served on a pty on its own thread.
class BoardOnPty {
 public:
  explicit BoardOnPty(const std::vector<std::string>& faults, int eraseMsPerKiB = 0) {
    sim::BoardConfig config;
    config.eraseMsPerKiB = eraseMsPerKiB;
    board_ = std::make_unique<sim::Board>(config, Faults(faults));
    server_ = std::make_unique<sim::PtyServer>(*board_);
    std::string error;
    ok_ = server_->Open(&error);
    EXPECT_TRUE(ok_) << error;
    if (ok_) thread_ = std::thread([this] { server_->Run(&runError_); });
  }
  ~BoardOnPty() { Stop(); }

  bool ok() const { return ok_; }
  const std::string& Path() const { return server_->SlavePath(); }
  // Stops serving; the board may be inspected afterwards.
  void Stop() {
    if (thread_.joinable()) {
      server_->RequestStop();
      thread_.join();
    }
  }
  const sim::Board& Board() const { return *board_; }

 private:
  std::unique_ptr<sim::Board> board_;
  std::unique_ptr<sim::PtyServer> server_;
  std::thread thread_;
  std::string runError_;
  bool ok_ = false;
};

enum class Line { Demo, Pty };

// The simulated board on either line, under a device name for the channel.
class SimulatedBoard {
 public:
  SimulatedBoard(Line line, const std::vector<std::string>& faults, int eraseMsPerKiB = 0) {
    if (line == Line::Pty) {
      pty_ = std::make_unique<BoardOnPty>(faults, eraseMsPerKiB);
      device_ = pty_->ok() ? pty_->Path() : "";
      return;
    }
    static int serial = 0;
    device_ = "demo-protocol-" + std::to_string(serial++);
    sim::BoardConfig config;
    config.eraseMsPerKiB = eraseMsPerKiB;
    RegisterPortBackend(device_, [config, plan = Faults(faults), live = live_] {
      auto device = std::make_unique<sim::DemoDevice>(config, plan);
      *live = device.get();
      return device;
    });
  }

  const std::string& Device() const { return device_; }
  bool ok() const { return !device_.empty(); }
  // The board's flash; the demo device is asked while the channel holds it
  // open, the pty board once it has stopped.
  Bytes Flash() {
    if (pty_) {
      pty_->Stop();
      return pty_->Board().Flash().Bytes();
    }
    return (*live_)->Inspect([](const sim::Board& b) { return b.Flash().Bytes(); });
  }
  int CommandOutput() {
    if (pty_) {
      pty_->Stop();
      return pty_->Board().CommandOutput();
    }
    return (*live_)->Inspect([](const sim::Board& b) { return b.CommandOutput(); });
  }

 private:
  std::unique_ptr<BoardOnPty> pty_;
  std::shared_ptr<sim::DemoDevice*> live_ = std::make_shared<sim::DemoDevice*>(nullptr);
  std::string device_;
};

class ProtocolBoard : public ::testing::TestWithParam<Line> {};

// The host channel, open on a device.
struct Host {
  explicit Host(const std::string& device) : comm(profile, ui) {
    comm.SetReadWaiter(&waiter);
    comm.SetDevice(device);
    comm.SetPortOpen(true);
    // The board greets in terminal mode with one line; take it off the line
    // so that the first frame read starts at a frame.
    while (comm.ReadBytes(1, true) && comm.ReceiveArea()[0] != '\n') {
    }
  }
  ~Host() {
    comm.SetPortOpen(false);
    comm.SetReadWaiter(nullptr);
  }
  Profile profile;
  test::ScriptedUi ui;
  ShortPollWaiter waiter;
  CQELCOMM comm;
};

TEST_P(ProtocolBoard, WholeSessionOfEveryCommand) {
  SimulatedBoard board(GetParam(), {});
  ASSERT_TRUE(board.ok());
  Host host(board.Device());
  CQELCOMM& c = host.comm;

  ASSERT_EQ(c.EnterBlockMode(), 0);
  ASSERT_EQ(c.EraseFlashMem(3 * 1024), 0);
  int status = 99;
  ASSERT_EQ(c.GetFlashMemStatus(&status), 0);
  EXPECT_EQ(status, 0);

  Bytes image(2500);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 1);
  for (int block = 0; block * 1024 < static_cast<int>(image.size()); ++block) {
    const int length = std::min<int>(1024, static_cast<int>(image.size()) - block * 1024);
    ASSERT_EQ(c.ProgramBlock(block, length, image.data() + block * 1024), 0);
    int result = 99;
    ASSERT_EQ(c.ReadProgramResult(&result), 0);
    EXPECT_EQ(result, 0) << "block " << block;
  }
  // Programming a block that is no longer clear: the board says so.
  const Bytes other(16, 0x00);
  ASSERT_EQ(c.ProgramBlock(2, 16, other.data()), 0);
  int result = 0;
  ASSERT_EQ(c.ReadProgramResult(&result), 0);
  EXPECT_EQ(result, -3);

  const sim::DisplayWindows windows;
  for (const sim::WindowInfo& w : windows.All()) {
    int number = w.number, width = 0, height = 0, format = 0;  // option 0: no cursor
    ASSERT_EQ(c.GetWindowInfo(&number, &width, &height, &format), 0) << w.number;
    EXPECT_EQ(number, w.number);
    EXPECT_EQ(width, w.width);
    EXPECT_EQ(height, w.height);
    EXPECT_EQ(format, w.format);

    const Bytes& palette = windows.Palette(w);
    Bytes got(palette.size() + 8, 0xEE);
    ASSERT_EQ(c.GetPalette(got.data(), palette.size()), 0) << w.number;
    EXPECT_EQ(Bytes(got.begin(), got.begin() + static_cast<long>(palette.size())), palette);
    EXPECT_EQ(got[palette.size()], 0xEE);

    for (int row : {0, w.height - 1}) {
      Bytes expected(1024);
      expected.resize(windows.EncodeRow(w, row, false, expected.data(), expected.size()));
      Bytes rowBuffer(expected.size());
      ASSERT_EQ(c.GetWindowRow(row, rowBuffer.data(), rowBuffer.size()), 0) << w.number;
      EXPECT_EQ(rowBuffer, expected) << "window " << w.number << " row " << row;
    }
  }
  ASSERT_EQ(c.SetCommandOutput(1), 0);
  ASSERT_EQ(c.LeaveBlockMode(false), 0);
  EXPECT_TRUE(host.ui.Told().empty());

  EXPECT_EQ(board.CommandOutput(), 1);
  const Bytes flash = board.Flash();
  EXPECT_EQ(Bytes(flash.begin(), flash.begin() + static_cast<long>(image.size())), image);
}

// Each failure the host reports, as a board fault produces it.
TEST_P(ProtocolBoard, FailuresProducedByTheBoard) {
  struct Case {
    const char* name;
    std::vector<std::string> faults;
    // Runs after block mode was entered; returns the operation's result.
    std::function<int(CQELCOMM&)> op;
    std::vector<std::string> told;
  };
  auto status = [](CQELCOMM& c) {
    int s = 0;
    return c.GetFlashMemStatus(&s);
  };
  const int firstWindow = sim::DisplayWindows().All().front().number;
  auto windowInfo = [=](CQELCOMM& c) {
    int window = firstWindow, width = -1, height = -1, format = 0;
    const int r = c.GetWindowInfo(&window, &width, &height, &format);
    // A refused reply leaves the caller's values as they were.
    if (r != 0 && (width != -1 || height != -1)) return 2;
    return r;
  };
  auto programResult = [](CQELCOMM& c) {
    const Bytes data(8, 0x42);
    int result = 0;
    if (c.ProgramBlock(0, 8, data.data()) != 0) return 1;
    return c.ReadProgramResult(&result);
  };
  const Case cases[] = {
      {"acknowledged with 0xFF", {"reject:2"}, status, {"CMD-ERROR"}},
      {"acknowledged with another code", {"unknown-ack:2"}, status, {"CMD-UNKNOWN"}},
      {"acknowledgement lost",
       {"drop-ack:2"},
       [](CQELCOMM& c) { return c.SetCommandOutput(1); },
       {}},
      {"acknowledgement lost, reply taken for it", {"drop-ack:2"}, status, {"CMD-UNKNOWN"}},
      {"board falls silent", {"silence-after:1"}, status, {}},
      {"acknowledgement with a bad checksum", {"bad-checksum:2"}, status, {}},
      {"reply with a bad checksum", {"bad-checksum:3"}, status, {}},
      {"status reply with another code", {"wrong-reply:1"}, status, {}},
      {"status reply too long", {"long-reply:1:1"}, status, {}},
      {"program result too long", {"long-reply:1:1"}, programResult, {}},
      {"window information too long", {"long-reply:1:1"}, windowInfo, {}},
      {"row reply for another row",
       {"wrong-row:1"},
       [=](CQELCOMM& c) {
         int window = firstWindow, width = 0, height = 0, format = 0;
         if (c.GetWindowInfo(&window, &width, &height, &format) != 0) return 2;
         uint8_t row[1024];
         return c.GetWindowRow(1, row, sizeof row);
       },
       {}},
      // With the board's default seed these bytes announce a frame of more
      // than 1024 bytes.
      {"garbage before the acknowledgement", {"garbage:9:2"}, status, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SimulatedBoard board(GetParam(), k.faults);
    ASSERT_TRUE(board.ok());
    Host host(board.Device());
    ASSERT_EQ(host.comm.EnterBlockMode(), 0);
    EXPECT_EQ(k.op(host.comm), 1);
    EXPECT_EQ(host.ui.Told(), k.told);
  }
}

// Cancel while the board erases: the host waits without a time-out until the
// abort request ends the wait.
TEST_P(ProtocolBoard, CancelWhileTheBoardErases) {
  class CancelAfterWaits : public ReadWaiter {
   public:
    explicit CancelAfterWaits(CQELCOMM* comm) : comm_(comm) {}
    void Wait(int) override {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (++waits_ == 50) comm_->SetAbortRequest(true);
    }
    int waits_ = 0;

   private:
    CQELCOMM* comm_;
  };
  SimulatedBoard board(GetParam(), {}, /*eraseMsPerKiB=*/1000);
  ASSERT_TRUE(board.ok());
  Host host(board.Device());
  ASSERT_EQ(host.comm.EnterBlockMode(), 0);
  CancelAfterWaits cancel(&host.comm);
  host.comm.SetReadWaiter(&cancel);
  host.comm.SetNoTimeout(true);
  EXPECT_EQ(host.comm.EraseFlashMem(512 * 1024), 1);
  EXPECT_EQ(cancel.waits_, 50) << "no time-out ended the wait";
  EXPECT_FALSE(host.comm.AbortRequested());
  EXPECT_TRUE(host.ui.Told().empty());
  host.comm.SetNoTimeout(false);
  host.comm.SetReadWaiter(&host.waiter);
}

TEST_P(ProtocolBoard, BoardResultsReachTheCaller) {
  struct Case {
    std::vector<std::string> faults;
    int result;
  };
  const Case cases[] = {
      {{"program-error:0:-1"}, -1},
      {{"program-error:0:-2"}, -2},
      {{"program-error:0:-3"}, -3},
      {{"program-error:0:-128"}, -128},
  };
  const Bytes data(1024, 0x42);
  for (const Case& k : cases) {
    SimulatedBoard board(GetParam(), k.faults);
    ASSERT_TRUE(board.ok());
    Host host(board.Device());
    ASSERT_EQ(host.comm.EnterBlockMode(), 0);
    ASSERT_EQ(host.comm.ProgramBlock(0, 1024, data.data()), 0);
    int result = 0;
    ASSERT_EQ(host.comm.ReadProgramResult(&result), 0);
    EXPECT_EQ(result, k.result);
  }

  SimulatedBoard board(GetParam(), {"not-clear:1"});
  ASSERT_TRUE(board.ok());
  Host host(board.Device());
  ASSERT_EQ(host.comm.EnterBlockMode(), 0);
  int status = 0;
  ASSERT_EQ(host.comm.GetFlashMemStatus(&status), 0);
  EXPECT_NE(status, 0);
}

TEST_P(ProtocolBoard, LongRepliesAreStoredOnlyAsFarAsTheBufferGoes) {
  SimulatedBoard board(GetParam(), {"long-reply:1:40"});
  ASSERT_TRUE(board.ok());
  Host host(board.Device());
  CQELCOMM& c = host.comm;
  ASSERT_EQ(c.EnterBlockMode(), 0);

  // A window with a palette of at least three bytes.
  const sim::DisplayWindows windows;
  const sim::WindowInfo* found = nullptr;
  for (const sim::WindowInfo& candidate : windows.All()) {
    if (found == nullptr && windows.Palette(candidate).size() >= 3) found = &candidate;
  }
  ASSERT_NE(found, nullptr);
  const sim::WindowInfo& w = *found;
  int number = w.number, width = 0, height = 0, format = 0;
  ASSERT_EQ(c.GetWindowInfo(&number, &width, &height, &format), 1) << "9 + 40 bytes";
  // The board still serves the window's rows; each reply is 40 bytes longer
  // than the row. The checksum covers them all, so the reply counts, and the
  // row buffer gets exactly its size.
  Bytes expected(1024);
  expected.resize(windows.EncodeRow(w, 0, false, expected.data(), expected.size()));
  Bytes buffer(expected.size() + 1, 0xEE);
  // The window information reply was refused, but the board did select the
  // window; ask for its first row.
  ASSERT_EQ(c.GetWindowRow(0, buffer.data(), expected.size()), 0);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.end() - 1), expected);
  EXPECT_EQ(buffer.back(), 0xEE);

  const Bytes& palette = windows.Palette(w);
  Bytes narrow(4, 0xEE);
  ASSERT_EQ(c.GetPalette(narrow.data(), 3), 0);
  EXPECT_EQ(narrow, (Bytes{palette[0], palette[1], palette[2], 0xEE}));
  // The frames stayed in step: the next request works.
  ASSERT_EQ(c.SetCommandOutput(0), 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, ProtocolBoard, ::testing::Values(Line::Demo, Line::Pty),
                         [](const ::testing::TestParamInfo<Line>& info) {
                           return info.param == Line::Demo ? "Demo" : "Pty";
                         });

TEST(ProtocolBoardPty, BoardGoneFailsTheWrite) {
  auto board = std::make_unique<BoardOnPty>(std::vector<std::string>{});
  ASSERT_TRUE(board->ok());
  Host host(board->Path());
  ASSERT_EQ(host.comm.EnterBlockMode(), 0);
  board.reset();  // the pty goes away
  EXPECT_EQ(host.comm.LeaveBlockMode(false), 1);
  ASSERT_FALSE(host.ui.Told().empty());
  // The system's reason follows the text, whichever the device gave.
  EXPECT_EQ(
      host.ui.Told().front().rfind("Error: writing to " + host.comm.DevicePath() + " failed (", 0),
      0u)
      << host.ui.Told().front();
}

// qelsim itself, with a fault on its command line.
TEST(ProtocolBoardPty, QelsimProgram) {
  const std::string program = std::string(QEL_BIN_DIR) + "/qelsim";
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "qelsim not built";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(program.c_str(), "qelsim", "--fault", "reject:3", "--erase-ms-per-kib", "0",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string line;
  char ch = 0;
  while (read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
  const std::string prefix = "qelsim: board on ";
  ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
  {
    Host host(line.substr(prefix.size()));
    CQELCOMM& c = host.comm;
    ASSERT_EQ(c.EnterBlockMode(), 0);
    int status = 5;
    EXPECT_EQ(c.GetFlashMemStatus(&status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(c.EraseFlashMem(1024), 1);
    EXPECT_EQ(host.ui.Told(), std::vector<std::string>{"CMD-ERROR"});
    EXPECT_EQ(c.LeaveBlockMode(true), 0);
  }
  kill(pid, SIGTERM);
  int exitStatus = 0;
  waitpid(pid, &exitStatus, 0);
  close(out[0]);
  EXPECT_TRUE(WIFEXITED(exitStatus));
}

}  // namespace
}  // namespace qel

#endif  // the simulated board is part of the build
