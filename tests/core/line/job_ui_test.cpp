// The user interface of one board in a production run: questions answered by
// policy, the step and percent kept, the time limit and a cancel from
// another thread turned into the frame's stop-service action.

#include "core/line/job_ui.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/app/profile.h"
#include "core/app/strings.h"
#include "core/serial/qel_comm.h"
#include "core/service/service_frame.h"

namespace qel::line {
namespace {

TEST(JobUi, QuestionsAreAnsweredByThePolicy) {
  const struct {
    bool yes;
    Buttons buttons;
    Answer answer;
  } cases[] = {
      {true, Buttons::RetryCancel, Answer::Retry},
      {true, Buttons::OkCancel, Answer::Ok},
      {true, Buttons::YesNo, Answer::Yes},
      {true, Buttons::YesNoCancel, Answer::Yes},
      {true, Buttons::Ok, Answer::Ok},
      {false, Buttons::RetryCancel, Answer::Cancel},
      {false, Buttons::OkCancel, Answer::Cancel},
      {false, Buttons::YesNo, Answer::No},
      {false, Buttons::YesNoCancel, Answer::Cancel},
      {false, Buttons::Ok, Answer::Ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.buttons) + (c.yes ? 100 : 0));
    JobUi ui(c.yes, 0, nullptr);
    EXPECT_EQ(ui.Ask("Question?", c.buttons, Icon::Question), c.answer);
    EXPECT_EQ(ui.Ask("Second?", c.buttons, Icon::Question), c.answer);
  }
}

TEST(JobUi, KeepsTheStepAndThePercent) {
  int changes = 0;
  JobUi ui(false, 0, [&] { ++changes; });
  ui.Status(ids::kEnterBlockMode);
  EXPECT_EQ(ui.Step(), LoadString(ids::kEnterBlockMode));
  EXPECT_EQ(ui.Percent(), -1);
  ui.ProgressBegin(ids::kLoadFlashMemory);
  ui.ProgressRange(0, 8);
  ui.ProgressStep();
  ui.ProgressStep();
  EXPECT_EQ(ui.Step(), LoadString(ids::kLoadFlashMemory));
  EXPECT_EQ(ui.Percent(), 25);
  ui.ProgressPosition(100);  // beyond the range: whole
  EXPECT_EQ(ui.Percent(), 100);
  EXPECT_GE(changes, 4);
}

TEST(JobUi, TheBusyWindowsTimeLimitAndACancelStopTheOperation) {
  Profile profile("/nonexistent/qelterm.ini");
  SilentUi silent;
  {
    CQELCOMM comm(profile, silent);
    ServiceFrame frame(comm);
    JobUi ui(true, 1, nullptr);
    ui.SetFrame(&frame);
    ui.Pump();
    EXPECT_FALSE(frame.Cancelled());  // no busy window: no limit
    ui.BusyBegin("Flash erase ...");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!frame.Cancelled() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ui.Pump();
    }
    EXPECT_TRUE(frame.Cancelled());
    EXPECT_TRUE(ui.TimedOut());
    // A question after the limit is not answered Retry any more.
    EXPECT_EQ(ui.Ask("Retry?", Buttons::RetryCancel, Icon::Question), Answer::Cancel);
    ui.SetFrame(nullptr);
  }
  {
    CQELCOMM comm(profile, silent);
    ServiceFrame frame(comm);
    JobUi ui(true, 0, nullptr);
    ui.SetFrame(&frame);
    std::thread([&ui] { ui.RequestCancel(); }).join();
    EXPECT_TRUE(frame.Cancelled());
    // A session that starts clears the flag; the next wait raises it again.
    frame.ClearCancel();
    ui.Pump();
    EXPECT_TRUE(frame.Cancelled());
    EXPECT_FALSE(ui.TimedOut());
    ui.SetFrame(nullptr);
  }
}

}  // namespace
}  // namespace qel::line
