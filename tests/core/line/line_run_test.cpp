// A production run and its boards, in process: simulated boards registered as
// port back-ends under names of the test's own, driven by LineRun and LineJob
// as the command line drives them. The cap on boards at once, a cancel at
// every stage (waiting, opening, running, after the run ended), and what a
// board that falls silent is reported as.

#include "core/line/line_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/app/profile.h"
#include "core/flash/flash_operations.h"
#include "core/line/line_job.h"
#include "core/serial/port_backend.h"
#include "sim/board/demo_device.h"
#include "sim/board/fault_plan.h"

namespace qel::line {
namespace {

using Clock = std::chrono::steady_clock;

// How many of the boards' ports are open at once, and at most.
struct OpenCount {
  std::atomic<int> now{0};
  std::atomic<int> most{0};
  std::atomic<int> made{0};  // ports made (each open of a board)
};

// The simulated board, counting its port's opens and closes.
class CountedBoard : public sim::DemoDevice {
 public:
  CountedBoard(sim::FaultPlan faults, OpenCount& count)
      : sim::DemoDevice({}, std::move(faults)), count_(count) {}
  int Open(const std::string& device) override {
    const int result = sim::DemoDevice::Open(device);
    if (result == 0) {
      const int now = ++count_.now;
      int most = count_.most.load();
      while (now > most && !count_.most.compare_exchange_weak(most, now)) {
      }
      open_ = true;
    }
    return result;
  }
  void Close() override {
    if (open_) --count_.now;
    open_ = false;
    sim::DemoDevice::Close();
  }

 private:
  OpenCount& count_;
  bool open_ = false;
};

// Boards registered under `prefix`0, 1, ...; dropped again when it goes.
class Boards {
 public:
  Boards(const std::string& prefix, int count, const std::string& fault = {}) {
    for (int i = 0; i < count; ++i) {
      names_.push_back(prefix + std::to_string(i));
      RegisterPortBackend(names_.back(), [this, fault] {
        ++count_.made;
        sim::FaultPlan plan;
        std::string error;
        if (!fault.empty()) {
          EXPECT_TRUE(plan.Add(fault, &error)) << error;
        }
        return std::unique_ptr<PortBackend>(std::make_unique<CountedBoard>(plan, count_));
      });
    }
  }
  ~Boards() {
    for (const std::string& name : names_) RegisterPortBackend(name, nullptr);
  }
  const std::vector<std::string>& Names() const { return names_; }
  OpenCount& Count() { return count_; }

 private:
  std::vector<std::string> names_;
  OpenCount count_;
};

LineSettings LoadSettings(size_t bytes) {
  LineSettings settings;
  settings.operation = BoardOperation::Load;
  settings.file = "fw.bin";
  auto image = std::make_shared<std::vector<uint8_t>>(bytes);
  for (size_t i = 0; i < bytes; ++i) (*image)[i] = static_cast<uint8_t>(i * 7);
  settings.image = image;
  return settings;
}

// Waits as the command line does until no board runs; false when that took
// longer than `limit`.
bool WaitForAll(LineRun& run, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto until = Clock::now() + limit;
  while (run.RunningCount() > 0) {
    if (Clock::now() >= until) return false;
    run.WaitForChange(until);
  }
  run.TakeEnded();
  return true;
}

class LineRunTest : public testing::Test {
 protected:
  Profile profile_{"/nonexistent/qelterm.ini"};
};

TEST_F(LineRunTest, NeverMoreBoardsAtOnceThanTheCapAndEveryOneIsDone) {
  Boards boards("line-cap-", 10);
  LineSettings settings = LoadSettings(3000);
  settings.maxRunning = 3;
  LineRun run(settings, profile_);
  for (const std::string& device : boards.Names()) EXPECT_GE(run.Start(device), 0);
  // The boards beyond the cap wait, and say so.
  EXPECT_LE(run.ActiveCount(), 3u);
  EXPECT_EQ(run.Boards().back().step, "Waiting for a free place");
  const auto until = Clock::now() + std::chrono::seconds(60);
  while (run.RunningCount() > 0 && Clock::now() < until) {
    EXPECT_LE(run.ActiveCount(), 3u);
    run.WaitForChange(until);
  }
  ASSERT_EQ(run.RunningCount(), 0u);
  EXPECT_LE(boards.Count().most.load(), 3);
  const std::vector<BoardState> states = run.Boards();
  ASSERT_EQ(states.size(), 10u);
  for (const BoardState& board : states) {
    EXPECT_EQ(board.outcome, Outcome::Done) << board.device << ": " << board.message;
    EXPECT_EQ(board.bytesDone, 3000u) << board.device;
  }
  // All ended and taken, once each.
  EXPECT_EQ(run.TakeEnded().size(), 10u);
  EXPECT_TRUE(run.TakeEnded().empty());
}

TEST_F(LineRunTest, CancelAllEndsTheRunningAndTheWaitingAndNoBoardStartsAfter) {
  // A silent board holds the one place until the cancel.
  Boards silent("line-cancel-silent-", 1, "silence-after:1");
  Boards waiting("line-cancel-waiting-", 2);
  LineSettings settings = LoadSettings(3000);
  settings.maxRunning = 1;
  LineRun run(settings, profile_);
  EXPECT_EQ(run.Start(silent.Names()[0]), 0);
  for (const std::string& device : waiting.Names()) run.Start(device);
  // Once the silent board is in the download.
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (run.Boards()[0].percent < 0 && Clock::now() < until) run.WaitForChange(until);
  ASSERT_EQ(run.Boards()[0].percent, 0) << run.Boards()[0].step;
  // The others have waited a while by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  run.CancelAll();
  EXPECT_TRUE(run.Cancelled());
  EXPECT_EQ(run.Start(waiting.Names()[0] + "-late"), -1);
  ASSERT_TRUE(WaitForAll(run, std::chrono::seconds(10)));

  const std::vector<BoardState> states = run.Boards();
  ASSERT_EQ(states.size(), 3u);
  for (const BoardState& board : states) {
    EXPECT_EQ(board.outcome, Outcome::Cancelled) << board.device;
  }
  EXPECT_NE(states[0].message.find("load cancelled"), std::string::npos) << states[0].message;
  EXPECT_EQ(states[1].message, "load cancelled before it began");
  EXPECT_LT(states[1].seconds, 1.0);  // its time counts from when it would have begun
  // The waiting boards' devices were never opened.
  EXPECT_EQ(waiting.Count().made.load(), 0);
}

TEST_F(LineRunTest, CtrlCEndsTheWaitForANewDeviceToOpen) {
  LineSettings settings = LoadSettings(100);
  // A station waits long for a new device's permissions.
  settings.openRetryMs = 30000;
  LineRun run(settings, profile_);
  ASSERT_EQ(run.Start("/nonexistent-qel-folder/ttyQEL0"), 0);
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (run.Boards()[0].step.rfind("Open ", 0) != 0 && Clock::now() < until) {
    run.WaitForChange(until);
  }
  // Well into the tries to open it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  run.CancelAll();
  ASSERT_TRUE(WaitForAll(run, std::chrono::seconds(10)));
  EXPECT_EQ(run.Boards()[0].outcome, Outcome::Cancelled);
}

// A board that falls silent in the middle of a download is named as such,
// with the block it did not answer and the bytes it took; the warning that
// it may still be in block mode (its exit request went unanswered too)
// follows the cause. With a time limit the retries end within it.
TEST_F(LineRunTest, ABoardThatFallsSilentIsToldWithTheBlockAndTheBytes) {
  // Requests: the block-mode entry, block 1, block 2; block 3 goes unanswered.
  Boards boards("line-silent-", 2, "silence-after:3");
  LineSettings natural = LoadSettings(4 * 1024 + 10);
  LineSettings limited = natural;
  limited.yes = true;  // Retry until the limit ends it
  limited.timeLimitSeconds = 1;
  LineRun first(natural, profile_);
  LineRun second(limited, profile_);
  const auto started = Clock::now();
  first.Start(boards.Names()[0]);
  second.Start(boards.Names()[1]);
  ASSERT_TRUE(WaitForAll(second, std::chrono::seconds(30)));
  // The read that found the board silent (10 s) and the limit on the
  // retries, not the retries' whole budget.
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(20));
  ASSERT_TRUE(WaitForAll(first, std::chrono::seconds(60)));

  const BoardState one = first.Boards()[0];
  EXPECT_EQ(one.outcome, Outcome::Failed);
  EXPECT_EQ(one.message,
            std::string("no answer to block 3 of 5 within 10 s. ") + kStillInBlockModeText);
  EXPECT_EQ(one.bytesDone, 2048u);

  const BoardState two = second.Boards()[0];
  EXPECT_EQ(two.outcome, Outcome::Failed);
  EXPECT_EQ(two.message, std::string("no answer to block 3 of 5 within 1 s: load cancelled. ") +
                             kStillInBlockModeText);
  EXPECT_EQ(two.bytesDone, 2048u);
}

}  // namespace
}  // namespace qel::line
