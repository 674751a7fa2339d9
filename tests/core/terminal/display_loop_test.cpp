#include "core/terminal/display_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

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

TEST_F(DisplayLoopTest, LongInputComesInOrderInBatchesOfAtMost1031) {
  std::string input;
  for (int i = 0; i < 3000; ++i) input += static_cast<char>('a' + i % 26);
  line_->Push(input);
  ASSERT_TRUE(WaitForRing());
  loop_.Start();
  EXPECT_TRUE(screen_.WaitFor([&](auto& s) { return s.Text() == input; }));
  EXPECT_GE(loop_.Batches(), 3u);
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

}  // namespace
}  // namespace qel
