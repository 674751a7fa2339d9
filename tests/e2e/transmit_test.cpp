// Transmit Text File against a pseudo-terminal: the test reads on the master
// side what the board receives.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/app/profile.h"
#include "core/serial/qel_comm.h"
#include "core/service/service_frame.h"
#include "core/terminal/display_loop.h"
#include "core/terminal/text_transmit.h"
#include "tests/support/pty.h"
#include "tests/support/scripted_ui.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using test::ScriptedUi;

// A main window as the transmit sees it: records the hooks, serves the
// user interface in its pump (where the busy window's Cancel is pressed)
// and routes the terminal-paused flag to a display thread when given one.
class RecordingFrame : public ServiceFrame {
 public:
  RecordingFrame(CQELCOMM& comm, ServiceUi& ui) : ServiceFrame(comm), ui_(ui) {}
  void EnableMainWindow(bool enable) override { events.push_back(enable ? "enable" : "disable"); }
  void FocusTerminal() override { events.push_back("focus"); }
  void PumpMessagesUntilCancel() override {
    ++pumps;
    ui_.Pump();
  }
  void SetTerminalPaused(bool paused) override {
    if (paused) {
      events.push_back("pause");
    } else {
      events.push_back(Comm().HasReceivedData() ? "resume, bytes left" : "resume");
    }
    ServiceFrame::SetTerminalPaused(paused);
    if (display) display->SetPaused(paused);
  }

  std::vector<std::string> events;
  int pumps = 0;
  DisplayLoop* display = nullptr;

 private:
  ServiceUi& ui_;
};

class NullView : public TerminalView {
 public:
  size_t TextLength() override { return 0; }
  void Apply(const AppendPlan&) override {}
  void KeyCode(std::string_view) override {}
};

class TransmitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    dir_ = fs::temp_directory_path() / ("transmit_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    comm_.SetDevice(pty_.path());
    comm_.SetPortOpen(true);
    ASSERT_TRUE(comm_.IsPortOpen());
  }
  void TearDown() override {
    comm_.SetPortOpen(false);
    fs::remove_all(dir_);
  }

  std::string MakeFile(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  std::string BoardReceives(size_t count) {
    const std::vector<uint8_t> bytes = pty_.Read(count);
    return {bytes.begin(), bytes.end()};
  }
  // Nothing more arrives at the board.
  bool LineQuiet() { return pty_.Read(1, 200).empty(); }
  // Waits until the board's bytes are in the receive ring.
  bool WaitReceived() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!comm_.HasReceivedData() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return comm_.HasReceivedData();
  }

  test::Pty pty_;
  fs::path dir_;
  Profile profile_;
  ScriptedUi ui_;
  CQELCOMM comm_{profile_, ui_};
  RecordingFrame frame_{comm_, ui_};
  TextTransmit transmit_{frame_, ui_};
};

// Byte i of a test file: printable text with line ends, a zero byte and an
// 'é' (Windows-1252 0xE9, code page 437 0x82) now and then.
std::string Pattern(size_t length) {
  std::string s;
  for (size_t i = 0; i < length; ++i) {
    if (i % 100 == 10) {
      s += '\0';
    } else if (i % 100 == 50) {
      s += '\xE9';
    } else if (i % 64 == 63) {
      s += '\r';
    } else {
      s += static_cast<char>('A' + i % 26);
    }
  }
  return s;
}

// Every byte goes out once, in order, in blocks of 256 with a pump after
// each; zero bytes too; 'é' as code page 437 when the ANSI option is on.
TEST_F(TransmitTest, SendsEveryByteInBlocks) {
  struct Case {
    size_t length;
    int ansiOff;
    int blocks;
  };
  const Case cases[] = {{0, 0, 0}, {300, 0, 2}, {512, 0, 2}, {512, 1, 2}, {300, 1, 2}, {20, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE("length " + std::to_string(c.length) + " AnsiOff " + std::to_string(c.ansiOff));
    profile_.WriteProfileInt("View", "AnsiOff", c.ansiOff);
    const std::string content = Pattern(c.length);
    std::string expected = content;
    if (c.ansiOff != 0) {
      for (char& ch : expected) {
        if (ch == '\xE9') ch = '\x82';
      }
    }
    frame_.events.clear();
    frame_.pumps = 0;
    ui_.Clear();

    EXPECT_EQ(transmit_.Run(MakeFile("file.txt", content)), ServiceResult::Done);
    EXPECT_EQ(BoardReceives(expected.size()), expected);
    EXPECT_TRUE(LineQuiet());
    EXPECT_EQ(frame_.pumps, c.blocks);
    EXPECT_EQ(frame_.events,
              (std::vector<std::string>{"disable", "pause", "resume", "enable", "focus"}));
    EXPECT_EQ(ui_.Calls(), (std::vector<std::string>{"BusyBegin Transmitting File...", "BusyEnd"}));
    // The closing step is the busy window's Cancel action.
    EXPECT_TRUE(frame_.Cancelled());
    EXPECT_FALSE(frame_.TerminalPaused());
  }
}

// A file that cannot be opened is reported; nothing is sent and the window
// is never disabled.
TEST_F(TransmitTest, MissingFileSendsNothing) {
  const std::string path = (dir_ / "missing.txt").string();
  EXPECT_EQ(transmit_.Run(path), ServiceResult::Failed);
  EXPECT_TRUE(LineQuiet());
  EXPECT_TRUE(frame_.events.empty());
  const auto tells = ui_.Calls("Tell");
  ASSERT_EQ(tells.size(), 1u);
  EXPECT_NE(tells[0].find(path), std::string::npos);
  EXPECT_TRUE(ui_.Calls("BusyBegin").empty());
}

// A file that grows while it goes out (the open log, say, taking the
// board's echo) is sent as long as it was at the start.
TEST_F(TransmitTest, GrowingFileIsSentAtItsStartLength) {
  profile_.WriteProfileInt("View", "AnsiOff", 0);
  const std::string content = Pattern(300);
  const std::string path = MakeFile("growing.txt", content);
  ui_.onPump = [&](int) { std::ofstream(path, std::ios::binary | std::ios::app) << Pattern(256); };

  EXPECT_EQ(transmit_.Run(path), ServiceResult::Done);
  EXPECT_EQ(BoardReceives(300), content);
  EXPECT_TRUE(LineQuiet());
}

// Cancel in the busy window during a long transmit: the block being written
// is the last one; what the board sent is dropped; the window comes back
// enabled with the focus in the terminal. The display thread runs meanwhile
// and is paused only for the drain.
TEST_F(TransmitTest, CancelStopsAfterTheBlockBeingWritten) {
  profile_.WriteProfileInt("View", "AnsiOff", 0);
  NullView view;
  DisplayLoop display(comm_, view);
  frame_.display = &display;
  const std::string content = Pattern(20 * 256);
  const std::string path = MakeFile("long.txt", content);

  // The board's output waits in the ring for the drain.
  ASSERT_TRUE(pty_.Write("board output"));
  ASSERT_TRUE(WaitReceived());
  // Cancel is pressed once, while the second block's pump serves the window.
  bool pressed = false;
  ui_.onPump = [&](int) {
    if (frame_.pumps == 2 && !pressed) {
      pressed = true;
      frame_.StopService();
    }
  };
  display.SetPaused(true);  // the display leaves the ring alone until the drain
  display.Start();

  EXPECT_EQ(transmit_.Run(path), ServiceResult::Cancelled);
  EXPECT_EQ(BoardReceives(512), content.substr(0, 512));
  EXPECT_TRUE(LineQuiet());
  EXPECT_EQ(frame_.pumps, 2);
  EXPECT_FALSE(display.Paused());
  EXPECT_EQ(frame_.events,
            (std::vector<std::string>{"disable", "pause", "resume", "enable", "focus"}));
  EXPECT_EQ(ui_.Calls(), (std::vector<std::string>{"BusyBegin Transmitting File...", "BusyEnd"}));
  display.Stop();
}

}  // namespace
}  // namespace qel
