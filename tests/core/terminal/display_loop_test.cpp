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
#include "tests/core/terminal/screen_model.h"

namespace qel {
namespace {

constexpr auto kDeadline = std::chrono::seconds(20);

// The far end of an in-process port: the test pushes the board's bytes.
struct Line {
  std::mutex mutex;
  std::condition_variable ready;
  std::string pending;
  bool interrupted = false;

  void Push(const std::string& bytes) {
    {
      std::lock_guard lock(mutex);
      pending += bytes;
    }
    ready.notify_all();
  }
};

class LinePort : public PortBackend {
 public:
  explicit LinePort(std::shared_ptr<Line> line) : line_(std::move(line)) {}
  int Open(const std::string&) override { return 0; }
  int Configure(const PortSettings&, FlowControl) override { return 0; }
  long Read(uint8_t* buffer, size_t max, int*) override {
    std::lock_guard lock(line_->mutex);
    size_t n = std::min(max, line_->pending.size());
    std::copy_n(line_->pending.begin(), n, buffer);
    line_->pending.erase(0, n);
    return static_cast<long>(n);
  }
  void WaitReadable(int timeoutMs) override {
    std::unique_lock lock(line_->mutex);
    line_->ready.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [&] { return !line_->pending.empty() || line_->interrupted; });
    line_->interrupted = false;
  }
  void Interrupt() override {
    {
      std::lock_guard lock(line_->mutex);
      line_->interrupted = true;
    }
    line_->ready.notify_all();
  }
  long Write(const uint8_t*, size_t length, int, int*) override {
    return static_cast<long>(length);
  }
  void Close() override {}

 private:
  std::shared_ptr<Line> line_;
};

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
    RegisterPortBackend("display-loop-test",
                        [line = line_] { return std::make_unique<LinePort>(line); });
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

  std::shared_ptr<Line> line_ = std::make_shared<Line>();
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
