/*
 * Tests the command-line parser and the service user interface of the Qt front end. Parse reduces
 * the parser's result, which holds either an exit code or parsed options, to options plus a code
 * of -1 when options came back. The interface tests script the prompter's answers and record each
 * box it shows. A message posted from a worker thread shows only once the GUI thread's event loop
 * runs.
 */
#include "gui/app/termi_app.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QTest>
#include <thread>

#include "core/app/profile.h"
#include "core/app/strings.h"
#include "gui/app/gui_service_ui.h"
#include "gui/frame/command_table.h"
#include "gui/frame/main_frame.h"
#include "gui/terminal/termi_edit.h"
#include "tests/gui/gui_test_support.h"

namespace qel {
namespace {

// The list starts with a program name, as argv does. Empty options come back when the parser gave
// an exit code.
AppOptions Parse(std::initializer_list<const char*> args, int* code) {
  QStringList list{"qelterm"};
  for (const char* a : args) list << a;
  auto result = CTermiApp::ParseCommandLine(list);
  *code = std::holds_alternative<int>(result) ? std::get<int>(result) : -1;
  return std::holds_alternative<AppOptions>(result) ? std::get<AppOptions>(result) : AppOptions{};
}

TEST(CommandLineTest, OptionsAndErrors) {
  int code = 0;
  AppOptions options = Parse({"--device", "demo", "--port", "3", "--profile", "/tmp/x.ini"}, &code);
  EXPECT_EQ(code, -1);
  EXPECT_EQ(options.device, "demo");
  EXPECT_EQ(options.port, 3);
  EXPECT_EQ(options.profile, "/tmp/x.ini");

  options = Parse({}, &code);
  EXPECT_EQ(code, -1);
  EXPECT_EQ(options.port, 0);
  EXPECT_TRUE(options.device.empty());

  // Help and version ask to exit with 0. A port of 0 or 256, a non-number, a missing value, an
  // unknown option, a stray argument or an empty device give 2.
  struct Case {
    std::initializer_list<const char*> args;
    int code;
  } const cases[] = {
      {{"--help"}, 0},        {{"--version"}, 0},    {{"--port", "0"}, 2},
      {{"--port", "256"}, 2}, {{"--port", "3x"}, 2}, {{"--port"}, 2},
      {{"--bogus"}, 2},       {{"stray"}, 2},        {{"--device", ""}, 2},
  };
  for (const Case& c : cases) {
    Parse(c.args, &code);
    EXPECT_EQ(code, c.code) << *c.args.begin();
  }
}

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
  // Ask and Tell each showed a box; Status reached only the callback.
  ASSERT_EQ(prompter_.boxes.size(), 2u);
  EXPECT_EQ(prompter_.boxes[0].buttons, Buttons::RetryCancel);
  EXPECT_EQ(prompter_.boxes[1].text, "Done");

  // A message from a worker thread waits for the GUI thread.
  std::thread worker([&ui] { ui.Post("Fatal error while reading", Icon::None); });
  worker.join();
  // Right after the join no third box is shown, since Post leaves it to the GUI thread;
  // QTRY_COMPARE runs the event loop until it appears.
  EXPECT_EQ(prompter_.boxes.size(), 2u);
  QTRY_COMPARE(prompter_.boxes.size(), size_t{3});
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
