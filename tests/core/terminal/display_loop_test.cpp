#include "core/terminal/display_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include "core/app/profile.h"
#include "core/app/service_ui.h"
#include "core/serial/port_backend.h"
#include "core/serial/qel_comm.h"
#include "tests/core/terminal/line_port.h"
#include "tests/core/terminal/screen_model.h"

namespace qel {
namespace {

constexpr auto kDeadline = std::chrono::seconds(20);

// The screen model, shared between the display thread and the test.
class WatchedScreen : public TerminalView {
 public:
  size_t TextLength() override {
    std::lock_guard lock(mutex_);
    return screen_.TextLength();
  }
  void Apply(const AppendPlan& plan) override {
    {
      std::lock_guard lock(mutex_);
      screen_.Apply(plan);
    }
    changed_.notify_all();
  }
  void KeyCode(std::string_view text) override {
    {
      std::lock_guard lock(mutex_);
      screen_.KeyCode(text);
    }
    changed_.notify_all();
  }
  // The display thread flushes the view each time before it goes to sleep.
  void Flush() override { flushes_.fetch_add(1); }
  int Flushes() const { return flushes_.load(); }
  bool WaitFor(const std::function<bool(const testing::ScreenModel&)>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return done(screen_); });
  }
  std::string Text() {
    std::lock_guard lock(mutex_);
    return screen_.Text();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  testing::ScreenModel screen_;
  std::atomic<int> flushes_{0};
};

// A screen whose Flush can hold the display thread at the point where it
// has found the ring empty and is about to sleep on the channel.
class HeldScreen : public WatchedScreen {
 public:
  void Flush() override {
    std::unique_lock lock(gateMutex_);
    if (!hold_) return;
    held_ = true;
    gate_.notify_all();
    gate_.wait(lock, [this] { return !hold_; });
  }
  void Hold() {
    std::lock_guard lock(gateMutex_);
    hold_ = true;
  }
  bool WaitUntilHeld() {
    std::unique_lock lock(gateMutex_);
    return gate_.wait_for(lock, kDeadline, [this] { return held_; });
  }
  void Release() {
    {
      std::lock_guard lock(gateMutex_);
      hold_ = false;
    }
    gate_.notify_all();
  }

 private:
  std::mutex gateMutex_;
  std::condition_variable gate_;
  bool hold_ = false;
  bool held_ = false;
};

class StringLog : public LogSink {
 public:
  void Write(std::string_view text) override {
    std::lock_guard lock(mutex_);
    text_ += text;
  }
  std::string Text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

class DisplayLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::RegisterLine("display-loop-test", line_);
    comm_.SetDevice("display-loop-test");
    comm_.SetPortOpen(true);
    ASSERT_TRUE(comm_.IsPortOpen());
  }
  void TearDown() override {
    loop_.Stop();
    EXPECT_FALSE(loop_.Running());
    comm_.SetPortOpen(false);
    RegisterPortBackend("display-loop-test", nullptr);
  }

  bool WaitForRing() {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (!comm_.HasReceivedData()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  std::shared_ptr<test::Line> line_ = std::make_shared<test::Line>();
  Profile profile_;
  SilentUi ui_;
  CQELCOMM comm_{profile_, ui_};
  WatchedScreen screen_;
  StringLog log_;
  DisplayLoop loop_{comm_, screen_, &log_};
};

TEST_F(DisplayLoopTest, ShowsWhatArrivesAndLogsExactlyTheInsertedText) {
  loop_.Start();
  line_->Push("Hello\r\nA\nB");
  EXPECT_TRUE(screen_.WaitFor([](auto& s) { return s.Text() == "Hello\r\nAB"; })) << screen_.Text();
  line_->Push("\b\x07\r");
  EXPECT_TRUE(screen_.WaitFor([](auto& s) { return s.Text() == "Hello\r\nA<7>\r\n"; }))
      << screen_.Text();
  loop_.Stop();                                  // the log is written after the screen
  EXPECT_EQ(log_.Text(), "Hello\r\nAB<7>\r\n");  // the log keeps what was inserted
}

TEST_F(DisplayLoopTest, PausedTerminalLeavesTheRingToTheServiceOperation) {
  loop_.Start();
  loop_.SetPaused(true);
  line_->Push("abc");
  ASSERT_TRUE(WaitForRing());
  uint8_t byte = 0;
  ASSERT_TRUE(comm_.ReadByte(&byte));  // the service operation reads
  EXPECT_EQ(byte, 'a');
  EXPECT_EQ(screen_.Text(), "");
  loop_.SetPaused(false);
  EXPECT_TRUE(screen_.WaitFor([](auto& s) { return s.Text() == "bc"; })) << screen_.Text();
}

// The channel's wait for data has room for one sleeper. A pause that comes
// as the display thread is about to sleep there must keep it out: otherwise
// it takes the wake-ups of the one who paused it (a script waiting for the
// board's text or for its stop), and after the pause it sleeps on with no
// one left to wake it, so nothing more is shown.
TEST_F(DisplayLoopTest, APauseAsTheThreadGoesToSleepLeavesTheDataWaitToThePauser) {
  HeldScreen screen;
  DisplayLoop loop(comm_, screen);
  screen.Hold();
  loop.Start();
  ASSERT_TRUE(screen.WaitUntilHeld());  // the ring was empty: it is about to sleep
  loop.SetPaused(true);
  // The pauser's first look at the ring, as a script's expect takes it.
  comm_.WaitForReceivedData(0);
  screen.Release();
  // Time for the display thread to go wherever it goes while paused; the
  // board's text comes after the pauser has started to wait for it.
  std::thread board([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    line_->Push("a");
  });
  const auto start = std::chrono::steady_clock::now();
  const bool came = comm_.WaitForReceivedData(60000);
  const auto waited = std::chrono::steady_clock::now() - start;
  board.join();
  EXPECT_TRUE(came);
  EXPECT_LT(waited, std::chrono::seconds(10)) << "the pauser slept through the board's text";
  uint8_t byte = 0;
  ASSERT_TRUE(comm_.ReadByte(&byte));
  EXPECT_EQ(byte, 'a');
  loop.SetPaused(false);
  line_->Push("b");
  EXPECT_TRUE(screen.WaitFor([](auto& s) { return s.Text() == "b"; })) << screen.Text();
  EXPECT_EQ(screen.Text(), "b");
  loop.Stop();
}

TEST_F(DisplayLoopTest, LongInputComesInOrderInBatchesOfAtMost1031) {
  std::string input;
  for (int i = 0; i < 3000; ++i) input += static_cast<char>('a' + i % 26);
  line_->Push(input);
  ASSERT_TRUE(WaitForRing());
  loop_.Start();
  EXPECT_TRUE(screen_.WaitFor([&](auto& s) { return s.Text() == input; }));
  EXPECT_GE(loop_.Batches(), 3u);
}

// Bytes a caller took itself go through the same steps on its thread, in
// batches of the loop's size, with the loop's options.
TEST_F(DisplayLoopTest, ShowOnTheCallersThreadTakesTheSameSteps) {
  std::string input;
  for (int i = 0; i < 2500; ++i) input += static_cast<char>('a' + i % 26);
  input += "\r\nX\bY\x1B[AB!";
  loop_.SetKeyboardFilter(true);
  loop_.Show(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  EXPECT_FALSE(loop_.Running());
  EXPECT_EQ(loop_.Batches(), 3u);
  const std::string shown = input.substr(0, 2500) + "\r\nY\x1B[AB!";
  EXPECT_EQ(screen_.Text(), shown);
  EXPECT_EQ(log_.Text(), shown);
  EXPECT_EQ(loop_.KeyCodeText(), "0x4142");
  loop_.SetBinary(true);
  loop_.Show(reinterpret_cast<const uint8_t*>("1"), 1);
  EXPECT_EQ(screen_.Text(), shown + "0x31,");
}

// The stamps replaced by "[T] ", so the text can be compared.
std::string Unstamped(const std::string& text) {
  static const std::regex stamp(R"(\[\d\d:\d\d:\d\d\.\d\d\d\] )");
  return std::regex_replace(text, stamp, "[T] ");
}

TEST_F(DisplayLoopTest, TimestampsStartEachLineAndABackspaceStopsAtThem) {
  auto show = [this](std::string_view text) {
    loop_.Show(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  };
  show("before");
  // Switched on in the middle of a line: the next line is the first stamped.
  loop_.SetTimestamps(true);
  show(" on\r\nfirst\r");
  show("sec");
  show("ond\r\n");
  // Backspaces at the start of a line take nothing of the stamp (nor of
  // the line before); within the line they take the board's characters.
  show("\b\bxyz");
  show("\by");
  // Off again: no more stamps.
  loop_.SetTimestamps(false);
  show("\r\nplain\r\n");
  const std::string expected = "before on\r\n[T] first\r\n[T] second\r\n[T] xyy\r\nplain\r\n";
  EXPECT_EQ(Unstamped(screen_.Text()), expected) << screen_.Text();
  // The log holds what was put on screen, stamps and all (what a backspace
  // took stays in it).
  EXPECT_EQ(Unstamped(log_.Text()), "before on\r\n[T] first\r\n[T] second\r\n[T] xyzy\r\nplain\r\n")
      << log_.Text();
}

TEST_F(DisplayLoopTest, KeyboardFilterAndBinaryOptionsTakeEffect) {
  loop_.SetKeyboardFilter(true);
  loop_.Start();
  line_->Push("\x1B[AB!");
  EXPECT_TRUE(screen_.WaitFor([](auto& s) { return s.KeyCodes().size() == 1; }));
  EXPECT_EQ(loop_.KeyCodeText(), "0x4142");
  EXPECT_TRUE(screen_.WaitFor([](auto& s) { return s.Text() == "\x1B[AB!"; }));
  loop_.SetBinary(true);
  line_->Push("1\r");
  EXPECT_TRUE(screen_.WaitFor([](auto& s) { return s.Text() == "\x1B[AB!0x31,0x0D,"; }))
      << screen_.Text();
}

// A request left over from a stopped service operation must neither stall
// the terminal nor keep it spinning: what comes next is shown, and the first
// read clears the request.
TEST_F(DisplayLoopTest, LeftoverAbortRequestDoesNotStopTheTerminal) {
  comm_.SetAbortRequest(true);
  loop_.Start();
  line_->Push("after stop");
  EXPECT_TRUE(screen_.WaitFor([](auto& s) { return s.Text() == "after stop"; })) << screen_.Text();
  EXPECT_FALSE(comm_.AbortRequested());
}

TEST_F(DisplayLoopTest, StartsShowingOnceThePortOpens) {
  comm_.SetPortOpen(false);
  loop_.Start();
  comm_.SetPortOpen(true);
  loop_.Wake();
  line_->Push("late");
  EXPECT_TRUE(screen_.WaitFor([](auto& s) { return s.Text() == "late"; })) << screen_.Text();
}

TEST_F(DisplayLoopTest, AClosedOrLostPortLetsTheThreadSleepUntilWoken) {
  // Each time the thread goes to sleep it flushes the view first, so the
  // flushes count its wake-ups. A closed port is not looked at again until
  // the opener wakes the thread: over half a second (five rounds of a
  // 100 ms poll) it goes to sleep once.
  comm_.SetPortOpen(false);
  loop_.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_LE(screen_.Flushes(), 1);
  comm_.SetPortOpen(true);
  loop_.Wake();
  line_->Push("open");
  EXPECT_TRUE(screen_.WaitFor([](auto& s) { return s.Text() == "open"; })) << screen_.Text();

  // A lost device: the same until the port is opened again. The thread may
  // still be settling after the text and the loss, so the quiet span is
  // counted once it has settled.
  line_->Fail(5);
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (!comm_.PortLost() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(comm_.PortLost());
  // Settled: no flush for 200 ms (a thread that polls never gets there).
  for (int last = -1; last != screen_.Flushes() && std::chrono::steady_clock::now() < end;) {
    last = screen_.Flushes();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const int settled = screen_.Flushes();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_LE(screen_.Flushes() - settled, 1);
}

}  // namespace
}  // namespace qel
