// The GUI's ServiceUi: boxes through the prompter, messages from other
// threads, the status text in the main window's first pane.

#include "gui/flash/gui_service_ui.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <thread>

#include "core/app/profile.h"
#include "core/app/strings.h"
#include "gui/frame/main_frame.h"
#include "tests/gui/gui_test_support.h"

namespace qel {
namespace {

class GuiServiceUiTest : public ::testing::Test {
 protected:
  void SetUp() override { test::App(); }
  test::ScriptedPrompter prompter_;
};

TEST_F(GuiServiceUiTest, AskTellStatusAndPostFromAnotherThread) {
  QWidget window;
  QString status;
  GuiServiceUi ui(&window, [&status](const QString& text) { status = text; });
  prompter_.answers = {Answer::Retry};
  EXPECT_EQ(ui.Ask("Try again?", Buttons::RetryCancel, Icon::Question), Answer::Retry);
  ui.Tell("Done", Icon::Information);
  ui.Status(ids::kEnterBlockMode);
  EXPECT_EQ(status, "Enter QEL-Nx Block mode");
  ASSERT_EQ(prompter_.boxes.size(), 2u);
  EXPECT_EQ(prompter_.boxes[0].buttons, Buttons::RetryCancel);
  EXPECT_EQ(prompter_.boxes[1].text, "Done");

  // A message from a worker thread waits for the GUI thread.
  std::thread worker([&ui] { ui.Post("Fatal error while reading", Icon::None); });
  worker.join();
  EXPECT_EQ(prompter_.boxes.size(), 2u);
  QEL_WAIT_EQ(prompter_.boxes.size(), size_t{3});
  EXPECT_EQ(prompter_.boxes[2].text, "Fatal error while reading");
}

TEST_F(GuiServiceUiTest, StatusReachesPaneZeroOfTheWindow) {
  Profile profile;
  CMainFrame frame(profile);
  ASSERT_TRUE(frame.Create());
  frame.Ui().Status(ids::kLeaveBlockMode);
  EXPECT_EQ(frame.Pane(0)->text(), "Leave QEL-Nx Block mode");
  frame.Ui().Status(ids::kEnterBlockMode);
  EXPECT_EQ(frame.Pane(0)->text(), "Enter QEL-Nx Block mode");
}

}  // namespace
}  // namespace qel
