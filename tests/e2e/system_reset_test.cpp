// The system reset against a pseudo-terminal on which the test plays the
// board byte by byte, and once against the simulated board.

#include <gtest/gtest.h>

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

class StepList : public ResetDialog {
 public:
  void Open() override { steps.push_back("open"); }
  void AddStep(std::string_view text) override { steps.emplace_back(text); }
  void Close() override { steps.push_back("close"); }
  std::vector<std::string> steps;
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
                      ASSERT_TRUE(pty_.Write("&"));
                      EXPECT_EQ(AsText(pty_.Read(1)), "&");
                      ASSERT_TRUE(pty_.Write("!"));
                    }),
            ServiceResult::Done);
  EXPECT_TRUE(pty_.Read(1, 100).empty());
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
  bool cycled = false;
  ui.onPump = [&](int) {
    if (!cycled) {
      cycled = true;
      server.RequestPowerCycle();
    }
  };
  EXPECT_EQ(reset.Run("5AA5"), ServiceResult::Done);
  comm.SetPortOpen(false);
  server.RequestStop();
  serve.join();
}

}  // namespace
}  // namespace qel
