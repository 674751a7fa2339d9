// One board request run on the simulated board: what the outcome says for
// each way an operation ends (done, the board's refusal, silence, a missing
// file, a cancel), and the reset's power moments as events of its step list.

#include "core/flash/board_request.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/app/profile.h"
#include "core/app/strings.h"
#include "core/flash/flash_operations.h"
#include "core/flash/system_reset.h"
#include "core/serial/port_backend.h"
#include "core/serial/qel_comm.h"
#include "core/service/service_frame.h"
#include "sim/board/demo_device.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_dir.h"

namespace qel {
namespace {

// The reset's steps and power events in the order they came; at the power-on
// event the simulated board is switched off and on.
class StepLog : public ResetDialog {
 public:
  // Keeps a reference to the channel, so the channel must outlive the StepLog. Run builds the
  // StepLog inside a call while the fixture owns comm_.
  explicit StepLog(CQELCOMM& comm) : comm_(comm) {}
  void Open() override {}
  void Close() override {}
  void AddStep(std::string_view text) override { log.emplace_back(text); }
  void PowerOffAsked() override { log.emplace_back("<off>"); }
  void PowerOnAsked() override {
    log.emplace_back("<on>");
    // The board is power-cycled only when the channel has a power switch; a null switch just logs
    // the event.
    if (PowerSwitch* power = comm_.GetPowerSwitch()) power->PowerCycle();
  }
  std::vector<std::string> log;

 private:
  CQELCOMM& comm_;
};

class BoardRequestRun : public ::testing::Test {
 protected:
  // Closes the port, then unregisters the backend name so its factory and the FaultPlan it holds
  // are released.
  void TearDown() override {
    if (comm_) comm_->SetPortOpen(false);
    RegisterPortBackend(device_, nullptr);
  }

  // Opens the simulated board with the given faults and drops its banner.
  void Open(const std::vector<std::string>& faults) {
    sim::FaultPlan plan;
    for (const std::string& fault : faults) {
      std::string error;
      // Each fault text is parsed by FaultPlan::Add; a text it rejects stops the test with the
      // parser's error.
      ASSERT_TRUE(plan.Add(fault, &error)) << error;
    }
    // Each Open registers a new name ("board-request-0", then "board-request-1", and so on), so a
    // case never picks up the previous case's backend.
    static int serial = 0;
    device_ = "board-request-" + std::to_string(serial++);
    // The factory can run after Open returns, so it holds its own shared copy of the plan rather
    // than a reference to the local one.
    auto holder = std::make_shared<sim::FaultPlan>(plan);
    RegisterPortBackend(device_, [holder] {
      sim::BoardConfig config;
      config.eraseMsPerKiB = 0;
      return std::make_unique<sim::DemoDevice>(config, *holder);
    });
    comm_ = std::make_unique<CQELCOMM>(profile_, ui_);
    comm_->SetDevice(device_);
    comm_->SetPortOpen(true);
    ASSERT_TRUE(comm_->IsPortOpen());
    comm_->Channel().DropUntilQuiet();
  }

  BoardOutcome Run(const BoardRequest& request, bool cancelFirst = false) {
    ServiceFrame frame(*comm_);
    // A Cancel at the operation's first wait.
    if (cancelFirst) ui_.onPump = [&frame](int) { frame.StopService(); };
    StepLog steps(*comm_);
    BoardOutcome outcome = RunBoardRequest(frame, ui_, steps, request);
    // Copied out because the StepLog is destroyed when Run returns.
    steps_ = steps.log;
    ui_.onPump = nullptr;
    return outcome;
  }

  test::TempDir dir_;
  Profile profile_;
  test::ScriptedUi ui_;
  std::unique_ptr<CQELCOMM> comm_;
  std::string device_;
  std::vector<std::string> steps_;
};

TEST_F(BoardRequestRun, TheOutcomeSaysHowAndWhyItEnded) {
  const std::string image = dir_ / "image.bin";
  // 3000 bytes in 1024-byte blocks are 1024 + 1024 + 952. So a full load reports 3000 done, and a
  // board silent after its second answer leaves only the first block, 1024 bytes.
  std::ofstream(image, std::ios::binary) << std::string(3000, 'q');  // three blocks
  struct Case {
    std::string name;
    std::vector<std::string> faults;
    BoardOperation operation;
    std::string file;
    bool cancelAtFirstWait;
    ServiceResult result;
    FailureKind kind;
    std::string reason;  // empty: no reason shown
    uint64_t bytesDone;
  } cases[] = {
      {"erase-load done",
       {},
       BoardOperation::EraseLoad,
       image,
       false,
       ServiceResult::Done,
       FailureKind::None,
       "",
       3000},
      {"board says not clear",
       {"not-clear:1"},
       BoardOperation::EraseLoad,
       image,
       false,
       ServiceResult::Failed,
       FailureKind::BoardAnswer,
       std::string(LoadString(ids::kFlashNotClear)),
       0},
      {"board goes silent",
       {"silence-after:2"},
       BoardOperation::Load,
       image,
       false,
       ServiceResult::Failed,
       FailureKind::NoAnswer,
       "",
       1024},  // the first block went through
      {"missing file",
       {},
       BoardOperation::Load,
       dir_ / "missing.bin",
       false,
       ServiceResult::Failed,
       FailureKind::File,
       "",
       0},
      {"cancelled at its first wait",
       {},
       BoardOperation::EraseLoad,
       image,
       true,
       ServiceResult::Cancelled,
       FailureKind::Cancelled,
       "",
       0},
  };
  // Each case opens its own board, then closes and unregisters it at the end of the loop, because
  // TearDown cleans up only the last one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(c.faults);
    BoardRequest request;
    request.operation = c.operation;
    request.file = c.file;
    const BoardOutcome outcome = Run(request, c.cancelAtFirstWait);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.kind, c.kind);
    if (!c.reason.empty()) {
      EXPECT_EQ(outcome.reason, c.reason);
    }
    // For no answer or a file failure the exact text is not fixed, but some reason must be given.
    if (c.kind == FailureKind::NoAnswer || c.kind == FailureKind::File) {
      EXPECT_FALSE(outcome.reason.empty());  // the question or the file's message
    }
    EXPECT_EQ(outcome.bytesDone, c.bytesDone);
    EXPECT_FALSE(outcome.lineLost);
    if (c.kind == FailureKind::None) {
      EXPECT_EQ(outcome.information, LoadString(ids::kDownloadSuccessful));
    }
    comm_->SetPortOpen(false);
    RegisterPortBackend(device_, nullptr);
  }
}

TEST_F(BoardRequestRun, TheResetTellsItsStepListWhenToSwitchTheBoard) {
  Open({});
  BoardRequest request;
  request.operation = BoardOperation::Reset;
  request.resetString = "5AA5";
  request.confirmed = true;
  const BoardOutcome outcome = Run(request);
  EXPECT_EQ(outcome.result, ServiceResult::Done) << outcome.reason;
  // The first four entries must be, in order: the power-off step text, its event, the power-on
  // step text, its event. Each event follows its own step.
  ASSERT_GE(steps_.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(steps_.begin(), steps_.begin() + 4),
            (std::vector<std::string>{std::string(kPowerOffStep), "<off>",
                                      std::string(kPowerOnStep), "<on>"}));
}

}  // namespace
}  // namespace qel
