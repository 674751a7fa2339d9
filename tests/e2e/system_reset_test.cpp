// The system reset against a pseudo-terminal on which the test plays the
// board byte by byte, and once against the simulated board.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app/profile.h"
#include "core/app/strings.h"
#include "core/flash/system_reset.h"
#include "core/serial/qel_comm.h"
#include "core/service/service_frame.h"
#include "sim/board/board.h"
#include "sim/board/pty_server.h"
#include "tests/support/pty.h"
#include "tests/support/scripted_ui.h"

namespace qel {
namespace {

using test::ScriptedUi;

// The dialog's steps, in order; a test that plays the board waits for the
// step that asks for the power cycle before the board announces itself.
class StepList : public ResetDialog {
 public:
  void Open() override { Add("open"); }
  void AddStep(std::string_view text) override {
    Add(text);
    if (afterStep) afterStep(text);
  }
  void Close() override { Add("close"); }

  // True once `step` has been added (false after 10 s: the wait ends).
  bool WaitForStep(std::string_view step) {
    std::unique_lock lock(mutex_);
    return added_.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::find(steps.begin(), steps.end(), step) != steps.end();
    });
  }

  std::vector<std::string> steps;  // read once the reset has ended
  std::function<void(std::string_view)> afterStep;

 private:
  void Add(std::string_view text) {
    std::lock_guard lock(mutex_);
    steps.emplace_back(text);
    added_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable added_;
};

class ResetOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    profile_.WriteProfileInt("View", "AnsiOff", 0);
    comm_.SetDevice(pty_.path());
    comm_.SetPortOpen(true);
    ASSERT_TRUE(comm_.IsPortOpen());
  }
  void TearDown() override { comm_.SetPortOpen(false); }

  // Runs the reset on a thread while the test plays the board.
  ServiceResult RunWith(std::string_view resetString, const std::function<void()>& board) {
    ServiceResult result = ServiceResult::Failed;
    std::thread run([&] { result = reset_.Run(resetString); });
    board();
    run.join();
    return result;
  }

  test::Pty pty_;
  Profile profile_;
  ScriptedUi ui_;
  CQELCOMM comm_{profile_, ui_};
  ServiceFrame frame_{comm_};
  StepList dialog_;
  SystemReset reset_{frame_, ui_, dialog_};
};

std::string AsText(const std::vector<uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

TEST_F(ResetOnPty, DefaultStringAfterThePromptAndConfirmation) {
  ui_.Answers({Answer::Ok});
  const auto result = RunWith("5AA5", [&] {
    // An '!' before the prompt is noise; only the '&' starts the exchange.
    ASSERT_TRUE(dialog_.WaitForStep(kPowerOnStep));
    ASSERT_TRUE(pty_.Write("boot!junk&"));
    EXPECT_EQ(AsText(pty_.Read(5)), "&5AA5");
    ASSERT_TRUE(pty_.Write("!"));
  });
  EXPECT_EQ(result, ServiceResult::Done);
  EXPECT_EQ(dialog_.steps, (std::vector<std::string>{"open", "Power off QEL-Nx", "Power on QEL-Nx",
                                                     "Send reset sequence", "Wait for reset",
                                                     "System reset ok", "close"}));
  EXPECT_FALSE(frame_.TerminalPaused());
}

TEST_F(ResetOnPty, StringLengthLimit) {
  ui_.Answers({Answer::Ok});
  const std::string eighteen(18, 'x');
  EXPECT_EQ(RunWith(eighteen,
                    [&] {
                      ASSERT_TRUE(dialog_.WaitForStep(kPowerOnStep));
                      ASSERT_TRUE(pty_.Write("&"));
                      EXPECT_EQ(AsText(pty_.Read(19)), "&" + eighteen);
                      ASSERT_TRUE(pty_.Write("!"));
                    }),
            ServiceResult::Done);

  ui_.Clear();
  ui_.Answers({Answer::Ok});
  EXPECT_EQ(reset_.Run(std::string(19, 'x')), ServiceResult::Failed);
  EXPECT_EQ(ui_.Calls("Tell"),
            std::vector<std::string>{"Tell " + std::string(LoadString(ids::kResetStringInvalid)) +
                                     " [stop]"});
  EXPECT_TRUE(pty_.Read(1, 100).empty());  // nothing sent
}

TEST_F(ResetOnPty, EmptyStringSendsTheAmpersandAlone) {
  ui_.Answers({Answer::Ok});
  EXPECT_EQ(RunWith("",
                    [&] {
                      ASSERT_TRUE(dialog_.WaitForStep(kPowerOnStep));
                      ASSERT_TRUE(pty_.Write("&"));
                      EXPECT_EQ(AsText(pty_.Read(1)), "&");
                      ASSERT_TRUE(pty_.Write("!"));
                    }),
            ServiceResult::Done);
  EXPECT_TRUE(pty_.Read(1, 100).empty());
}

// The board switched off and on while the question was up: its prompt came
// before the user confirmed and is not taken as the answer. Nothing goes out
// until the board announces itself after the steps ask for the power cycle.
TEST_F(ResetOnPty, APromptBeforeTheConfirmationIsNotTheAnswer) {
  ui_.onAsk = [&](std::string_view) {
    ASSERT_TRUE(pty_.Write("boot text&"));
    // The stale prompt is in the receive ring before the answer is given.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (comm_.Channel().ReceivedCount() < 10 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(comm_.Channel().ReceivedCount(), 10u);
  };
  ui_.Answers({Answer::Ok});
  const auto result = RunWith("5AA5", [&] {
    ASSERT_TRUE(dialog_.WaitForStep(kPowerOnStep));
    EXPECT_TRUE(pty_.Read(1, 300).empty()) << "the stale prompt was answered";
    ASSERT_TRUE(pty_.Write("&"));
    EXPECT_EQ(AsText(pty_.Read(5)), "&5AA5");
    ASSERT_TRUE(pty_.Write("!"));
  });
  EXPECT_EQ(result, ServiceResult::Done);
  EXPECT_EQ(dialog_.steps, (std::vector<std::string>{"open", "Power off QEL-Nx", "Power on QEL-Nx",
                                                     "Send reset sequence", "Wait for reset",
                                                     "System reset ok", "close"}));
}

TEST_F(ResetOnPty, DeclinedQuestionSendsNothing) {
  ui_.Answers({Answer::Cancel});
  EXPECT_EQ(reset_.Run("5AA5"), ServiceResult::Cancelled);
  EXPECT_TRUE(dialog_.steps.empty());
}

TEST_F(ResetOnPty, CancelWhileWaitingForTheBoard) {
  ui_.Answers({Answer::Ok});
  int pumps = 0;
  ui_.onPump = [&](int) {
    if (++pumps == 5) frame_.StopService();
  };
  EXPECT_EQ(reset_.Run("5AA5"), ServiceResult::Cancelled);
  EXPECT_EQ(dialog_.steps,
            (std::vector<std::string>{"open", "Power off QEL-Nx", "Power on QEL-Nx", "close"}));
  EXPECT_TRUE(pty_.Read(1, 100).empty());
}

TEST(ResetOnBoard, SimulatedBoardAcceptsTheResetAfterAPowerCycle) {
  sim::Board board;
  sim::PtyServer server(board);
  std::string error;
  ASSERT_TRUE(server.Open(&error)) << error;
  std::thread serve([&] { server.Run(&error); });

  Profile profile;
  ScriptedUi ui;
  CQELCOMM comm(profile, ui);
  comm.SetDevice(server.SlavePath());
  comm.SetPortOpen(true);
  ServiceFrame frame(comm);
  StepList dialog;
  SystemReset reset(frame, ui, dialog);
  ui.Answers({Answer::Ok});
  dialog.afterStep = [&](std::string_view step) {
    if (step == kPowerOnStep) server.RequestPowerCycle();
  };
  EXPECT_EQ(reset.Run("5AA5"), ServiceResult::Done);
  comm.SetPortOpen(false);
  server.RequestStop();
  serve.join();
}

}  // namespace
}  // namespace qel
