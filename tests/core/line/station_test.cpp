// The station in process, followed through an observer that records what it
// is told: boards that appear in a watched folder (simulated boards
// registered under the paths of files made there), the cap on boards at
// once, cancelling one board and all of them (also while a network device
// still connects), the checks before any board is touched, and the totals.

#include "core/line/station.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app/profile.h"
#include "core/line/job_ui.h"
#include "core/net/net_options.h"
#include "core/serial/port_backend.h"
#include "sim/board/demo_device.h"
#include "sim/board/fault_plan.h"
#include "tests/support/silent_server.h"
#include "tests/support/temp_dir.h"

namespace qel::line {
namespace {

using namespace std::chrono_literals;

// What the observer was told, in order; the run's thread writes, the test
// reads after the run (or waits for a call under the mutex).
class Recorder : public StationObserver {
 public:
  struct Started {
    int id;
    std::string device;
  };

  void Watching(const std::string& pattern, const std::vector<std::string>& present) override {
    std::lock_guard lock(mutex_);
    watched_[pattern] = present;
  }
  void BoardStarted(int id, const std::string& device) override {
    {
      std::lock_guard lock(mutex_);
      started_.push_back({id, device});
    }
    changed_.notify_all();
  }
  void Progress(const std::vector<BoardState>& boards) override {
    std::lock_guard lock(mutex_);
    size_t running = 0;
    for (const BoardState& board : boards) {
      if (board.step == "Waiting for a free place") {
        sawWaiting_ = true;
      } else if (board.outcome == Outcome::Running) {
        ++running;
      }
    }
    mostRunning_ = std::max(mostRunning_, running);
  }
  void BoardAsked(const BoardState& board) override {
    std::lock_guard lock(mutex_);
    asked_.push_back(board.question);
  }
  void BoardEnded(const BoardState& board) override {
    std::lock_guard lock(mutex_);
    ended_.push_back(board);
  }
  void Finished(const std::vector<BoardState>& boards, const StationTotals& totals) override {
    std::lock_guard lock(mutex_);
    finished_ = boards;
    totals_ = totals;
    ++finishedCalls_;
  }

  // Waits until `count` boards were started; false after `limit`.
  bool WaitStarted(size_t count, std::chrono::seconds limit = 20s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return started_.size() >= count; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::vector<std::string>> watched_;
  std::vector<Started> started_;
  std::vector<std::string> asked_;
  std::vector<BoardState> ended_;
  std::vector<BoardState> finished_;
  StationTotals totals_;
  int finishedCalls_ = 0;
  size_t mostRunning_ = 0;
  bool sawWaiting_ = false;
};

// Simulated boards registered under the given names; dropped again when it
// goes.
class SimBoards {
 public:
  explicit SimBoards(std::vector<std::string> names, const std::string& fault = {})
      : names_(std::move(names)) {
    for (const std::string& name : names_) {
      RegisterPortBackend(name, [fault] {
        sim::FaultPlan plan;
        std::string error;
        if (!fault.empty()) {
          EXPECT_TRUE(plan.Add(fault, &error)) << error;
        }
        return std::unique_ptr<PortBackend>(
            std::make_unique<sim::DemoDevice>(sim::BoardConfig{}, std::move(plan)));
      });
    }
  }
  ~SimBoards() {
    for (const std::string& name : names_) RegisterPortBackend(name, nullptr);
  }

 private:
  std::vector<std::string> names_;
};

// The connect limit for the test's lifetime: long, so that only a cancel
// can end a connect within the test's guards.
class LongConnectLimit {
 public:
  LongConnectLimit() { net::SetConnectTimeoutMs(60000); }
  ~LongConnectLimit() { net::SetConnectTimeoutMs(net::kDefaultConnectTimeoutMs); }
};

std::string WriteImage(const test::TempDir& dir, size_t bytes) {
  const std::string path = dir / "fw.bin";
  std::ofstream out(path, std::ios::binary);
  for (size_t i = 0; i < bytes; ++i) out.put(static_cast<char>(i * 7));
  return path;
}

void Touch(const std::string& path) {
  std::ofstream out(path);
}

class StationTest : public testing::Test {
 protected:
  StationRequest LoadRequest(std::vector<std::string> devices, size_t bytes = 1500) {
    StationRequest request;
    request.operation = BoardOperation::Load;
    request.devices = std::move(devices);
    request.file = WriteImage(dir_, bytes);
    return request;
  }

  // Runs the station on a thread of its own; the future gives Run's result.
  std::future<bool> RunAsync(Station& station) {
    return std::async(std::launch::async, [&station, this] {
      std::string error;
      const bool ran = station.Run(&totals_, &error);
      EXPECT_TRUE(ran) << error;
      return ran;
    });
  }

  test::TempDir dir_{"qelstation"};
  Profile profile_{"/nonexistent/qelterm.ini"};
  Recorder recorder_;
  StationTotals totals_;
};

TEST_F(StationTest, BoardsThatAppearAreRunAndThosePresentAtTheStartAreLeftAlone) {
  const std::string old = dir_ / "qel-old";
  Touch(old);
  const std::string first = dir_ / "qel-1", second = dir_ / "qel-2";
  SimBoards boards({old, first, second});
  StationRequest request = LoadRequest({});
  request.watches = {(dir_.Path() / "qel-*").string()};
  request.count = 2;
  Station station(request, profile_, recorder_);
  std::string error;
  ASSERT_TRUE(station.Prepare(&error)) << error;
  EXPECT_EQ(station.Header().size, 1500u);
  EXPECT_EQ(station.Header().sha256.size(), 64u);
  std::future<bool> ran = RunAsync(station);

  // The watch stands once it was told; then the boards come.
  const auto until = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    {
      std::lock_guard lock(recorder_.mutex_);
      if (!recorder_.watched_.empty()) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the watch was never told";
    std::this_thread::sleep_for(10ms);
  }
  Touch(first);
  Touch(second);
  ASSERT_EQ(ran.wait_for(60s), std::future_status::ready) << "the station did not end";
  ASSERT_TRUE(ran.get());

  std::lock_guard lock(recorder_.mutex_);
  ASSERT_EQ(recorder_.watched_.size(), 1u);
  EXPECT_EQ(recorder_.watched_.begin()->second, std::vector<std::string>{old});
  ASSERT_EQ(recorder_.started_.size(), 2u);
  ASSERT_EQ(recorder_.ended_.size(), 2u);
  for (const BoardState& board : recorder_.ended_) {
    EXPECT_NE(board.device, old);
    EXPECT_EQ(board.outcome, Outcome::Done) << board.device << ": " << board.message;
  }
  EXPECT_EQ(recorder_.finishedCalls_, 1);
  EXPECT_EQ(totals_.started, 2);
  EXPECT_EQ(totals_.done, 2);
  EXPECT_EQ(totals_.failed + totals_.cancelled, 0);
  EXPECT_FALSE(totals_.cancelledAll);
}

TEST_F(StationTest, AListRunsNoMoreBoardsAtOnceThanItsCap) {
  std::vector<std::string> names;
  for (int i = 0; i < 5; ++i) names.push_back("station-cap-" + std::to_string(i));
  SimBoards boards(names);
  StationRequest request = LoadRequest(names, 4000);
  request.maxRunning = 2;
  Station station(request, profile_, recorder_);
  std::string error;
  ASSERT_TRUE(station.Prepare(&error)) << error;
  ASSERT_TRUE(station.Run(&totals_, &error)) << error;

  EXPECT_LE(recorder_.mostRunning_, 2u);
  EXPECT_TRUE(recorder_.sawWaiting_);
  ASSERT_EQ(recorder_.finished_.size(), 5u);
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(recorder_.finished_[i].device, names[i]);  // in start order
    EXPECT_EQ(recorder_.finished_[i].outcome, Outcome::Done) << recorder_.finished_[i].message;
  }
  EXPECT_EQ(totals_.started, 5);
  EXPECT_EQ(totals_.done, 5);
}

// One board still connecting (a server that never answers the negotiation)
// is cancelled on its own: its connect ends at once, the other board is
// done.
TEST_F(StationTest, CancellingOneBoardEndsItsConnectAndLeavesTheOthers) {
  const LongConnectLimit limit;
  const test::SilentServer server;
  SimBoards boards({"station-one-good"});
  Station station(LoadRequest({server.Rfc2217Device(), "station-one-good"}), profile_, recorder_);
  std::string error;
  ASSERT_TRUE(station.Prepare(&error)) << error;
  std::future<bool> ran = RunAsync(station);
  ASSERT_TRUE(recorder_.WaitStarted(2));
  int silent = -1;
  {
    std::lock_guard lock(recorder_.mutex_);
    for (const auto& started : recorder_.started_) {
      if (started.device == server.Rfc2217Device()) silent = started.id;
    }
  }
  ASSERT_GE(silent, 0);
  std::this_thread::sleep_for(300ms);  // into its connect
  EXPECT_TRUE(station.Cancel(silent));
  // Guard only: without the cancel the connect would wait its minute.
  ASSERT_EQ(ran.wait_for(20s), std::future_status::ready) << "the cancel did not reach";
  ASSERT_TRUE(ran.get());
  EXPECT_FALSE(station.Cancel(silent));  // ended already

  ASSERT_EQ(recorder_.finished_.size(), 2u);
  EXPECT_EQ(recorder_.finished_[0].outcome, Outcome::Cancelled) << recorder_.finished_[0].message;
  EXPECT_EQ(recorder_.finished_[0].message, "load cancelled");
  EXPECT_EQ(recorder_.finished_[1].outcome, Outcome::Done) << recorder_.finished_[1].message;
  EXPECT_EQ(totals_.done, 1);
  EXPECT_EQ(totals_.cancelled, 1);
  EXPECT_FALSE(totals_.cancelledAll);
}

// Cancel all: the boards that connect end at once, the one waiting its turn
// ends without touching its device.
TEST_F(StationTest, CancellingAllEndsEveryBoardConnectingOrWaiting) {
  const LongConnectLimit limit;
  const test::SilentServer a, b, c;
  StationRequest request = LoadRequest({a.Rfc2217Device(), b.Rfc2217Device(), c.Rfc2217Device()});
  request.maxRunning = 2;
  Station station(request, profile_, recorder_);
  std::string error;
  ASSERT_TRUE(station.Prepare(&error)) << error;
  std::future<bool> ran = RunAsync(station);
  ASSERT_TRUE(recorder_.WaitStarted(3));
  std::this_thread::sleep_for(300ms);
  station.CancelAll();
  ASSERT_EQ(ran.wait_for(20s), std::future_status::ready) << "the cancel did not reach";
  ASSERT_TRUE(ran.get());

  ASSERT_EQ(recorder_.finished_.size(), 3u);
  for (const BoardState& board : recorder_.finished_) {
    EXPECT_EQ(board.outcome, Outcome::Cancelled) << board.device << ": " << board.message;
  }
  EXPECT_EQ(recorder_.finished_[2].message, "load cancelled before it began");
  EXPECT_EQ(recorder_.ended_.size(), 3u);
  EXPECT_EQ(totals_.cancelled, 3);
  EXPECT_TRUE(totals_.cancelledAll);
}

TEST_F(StationTest, AQuestionOfABoardIsToldAndItsRefusalFailsIt) {
  SimBoards boards({"station-ask"}, "program-error:1:-1");
  StationRequest request = LoadRequest({"station-ask"});
  Station station(request, profile_, recorder_);
  std::string error;
  ASSERT_TRUE(station.Prepare(&error)) << error;
  ASSERT_TRUE(station.Run(&totals_, &error)) << error;

  ASSERT_EQ(recorder_.asked_.size(), 1u)
      << (recorder_.ended_.empty() ? "" : recorder_.ended_[0].message);
  ASSERT_EQ(recorder_.ended_.size(), 1u);
  EXPECT_EQ(recorder_.ended_[0].outcome, Outcome::Failed);
  EXPECT_EQ(recorder_.ended_[0].message.rfind(recorder_.asked_[0], 0), 0u)
      << recorder_.ended_[0].message << " / " << recorder_.asked_[0];
  EXPECT_EQ(totals_.failed, 1);
}

// What is refused before any board is touched.
TEST_F(StationTest, BadInputIsRefusedBeforeAnyBoard) {
  Touch(dir_ / "board");
  const std::string empty = dir_ / "empty.bin";
  Touch(empty);
  struct Case {
    const char* name;
    std::vector<std::string> devices;
    BoardOperation operation;
    std::string file;
    std::string why;
  };
  const std::string fw = WriteImage(dir_, 100);
  const std::string board = dir_ / "board";
  const std::string sameBoard = (dir_.Path() / "." / "board").string();
  const Case cases[] = {
      {"a file under two names",
       {board, sameBoard},
       BoardOperation::Load,
       fw,
       "are the same board"},
      {"a server under two schemes",
       {"tcp://Host.example:4001", "rfc2217://host.EXAMPLE:4001"},
       BoardOperation::Load,
       fw,
       "are the same board"},
      {"an empty file to load", {board}, BoardOperation::Load, empty, "empty.bin"},
      {"a missing file", {board}, BoardOperation::EraseLoad, dir_ / "missing.bin", "missing.bin"},
      {"no device", {}, BoardOperation::Reset, "", "no device"},
  };
  for (const Case& c : cases) {
    StationRequest request;
    request.operation = c.operation;
    request.devices = c.devices;
    request.file = c.file;
    Station station(request, profile_, recorder_);
    std::string error;
    EXPECT_FALSE(station.Prepare(&error)) << c.name;
    EXPECT_NE(error.find(c.why), std::string::npos) << c.name << ": " << error;
  }
  EXPECT_TRUE(recorder_.started_.empty());
}

// A step in place of the operation: no file is read; each board's result is
// its step's (exit status, message, fields); cancelling one board reaches
// its step's own cancel, also one asked before the step could take it.
TEST_F(StationTest, EachBoardRunsTheStepAndItsResultIsTheBoards) {
  const std::string waits = "station-step-waits", done = "station-step-done",
                    fails = "station-step-fails";
  SimBoards boards({waits, done, fails});
  std::mutex mutex;
  std::condition_variable cancelled;
  bool cancelSeen = false;
  // The cancel is sent once the step waits for it: a board told as started
  // may still be opening its port, and a cancel then ends it before its step.
  bool stepWaiting = false;
  auto step = std::make_shared<BoardStep>();
  step->name = "test step";
  step->run = [&](BoardStepContext& board) {
    BoardStepResult result;
    if (board.device == done) {
      board.ui.SetStep("checking");
      result.exitStatus = 0;
      result.fields = {{"serial", "SN-2"}, {"fw_version", "2.4"}};
    } else if (board.device == fails) {
      result.exitStatus = 4;
    } else {
      board.onCancel([&] {
        std::lock_guard lock(mutex);
        cancelSeen = true;
        cancelled.notify_all();
      });
      std::unique_lock lock(mutex);
      stepWaiting = true;
      cancelled.notify_all();
      EXPECT_TRUE(cancelled.wait_for(lock, 20s, [&] { return cancelSeen; }));
      lock.unlock();
      board.onCancel(nullptr);
      result.exitStatus = 3;
      result.cancelled = true;
      result.fields = {{"waited", "yes"}};
    }
    return result;
  };
  StationRequest request;
  request.devices = {waits, done, fails};
  request.step = step;
  Station station(request, profile_, recorder_);
  std::string error;
  ASSERT_TRUE(station.Prepare(&error)) << error;
  EXPECT_TRUE(station.Settings().file.empty());
  std::future<bool> ran = RunAsync(station);
  ASSERT_TRUE(recorder_.WaitStarted(3));
  int waitsId = -1;
  {
    std::lock_guard lock(recorder_.mutex_);
    for (const auto& started : recorder_.started_) {
      if (started.device == waits) waitsId = started.id;
    }
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cancelled.wait_for(lock, 20s, [&] { return stepWaiting; }));
  }
  EXPECT_TRUE(station.Cancel(waitsId));
  ASSERT_EQ(ran.wait_for(30s), std::future_status::ready) << "the run did not end";

  std::lock_guard lock(recorder_.mutex_);
  std::map<std::string, BoardState> ended;
  for (const BoardState& board : recorder_.finished_) ended[board.device] = board;
  ASSERT_EQ(ended.size(), 3u);
  EXPECT_EQ(ended[waits].outcome, Outcome::Cancelled);
  EXPECT_EQ(ended[waits].exitStatus, 3);
  EXPECT_EQ(ended[waits].message, "test step cancelled");
  EXPECT_EQ(ended[waits].fields, (BoardFields{{"waited", "yes"}}));
  EXPECT_EQ(ended[done].outcome, Outcome::Done);
  EXPECT_EQ(ended[done].step, "checking");
  EXPECT_EQ(ended[done].fields, (BoardFields{{"serial", "SN-2"}, {"fw_version", "2.4"}}));
  EXPECT_EQ(ended[fails].outcome, Outcome::Failed);
  EXPECT_EQ(ended[fails].exitStatus, 4);
  EXPECT_EQ(ended[fails].message, "test step failed");
  // A registered demo device is no USB device.
  EXPECT_FALSE(ended[done].identity.Known());
  EXPECT_EQ(totals_.done, 1);
  EXPECT_EQ(totals_.failed, 1);
  EXPECT_EQ(totals_.cancelled, 1);
}

}  // namespace
}  // namespace qel::line
