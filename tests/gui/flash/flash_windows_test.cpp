// The busy window, the progress window and the GUI's service UI that drives
// them: percentages, Cancel in each window, and the main window enabled
// again whichever way a window goes.

#include <gtest/gtest.h>

#include <functional>

#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <vector>

#include "core/app/string_ids.h"
#include "gui/flash/busy_window.h"
#include "gui/flash/gui_service_ui.h"
#include "gui/flash/progress_window.h"
#include "tests/gui/gui_test_support.h"

namespace qel {
namespace {

class FlashWindows : public ::testing::Test {
 protected:
  FlashWindows() {
    main_.setCentralWidget(new QWidget);
    main_.show();
  }
  std::function<void()> Stop() {
    return [this] { ++stops_; };
  }

  QApplication& app_ = test::App();
  QMainWindow main_;
  int stops_ = 0;
};

// One operation on the bar: a position, or a step when `step` is set.
struct BarOp {
  bool step;
  long position;
};

struct PercentCase {
  const char* name;
  long lower, upper;
  std::vector<BarOp> ops;
  std::vector<QString> texts;  // the percentage after each operation
  std::vector<int> values;     // the bar after each operation
};

TEST_F(FlashWindows, PercentageFollowsTheBar) {
  const PercentCase cases[] = {
      {"half of two", 0, 2, {{true, 0}}, {"50%"}, {1}},
      {"quarters",
       0,
       4,
       {{false, 0}, {false, 1}, {false, 2}, {false, 3}, {false, 4}},
       {"0%", "25%", "50%", "75%", "100%"},
       {0, 1, 2, 3, 4}},
      {"truncated thirds",
       0,
       3,
       {{true, 0}, {true, 0}, {true, 0}},
       {"33%", "66%", "100%"},
       {1, 2, 3}},
      {"offset range", 10, 20, {{false, 15}, {true, 0}}, {"50%", "60%"}, {15, 16}},
      {"step past the end starts again", 0, 2, {{false, 2}, {true, 0}}, {"100%", "0%"}, {2, 0}},
      {"outside the range stays at the ends",
       0,
       4,
       {{false, 9}, {false, -3}},
       {"100%", "0%"},
       {4, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CProgressWindow window(&main_, Stop());
    window.SetRange(c.lower, c.upper);
    for (size_t i = 0; i < c.ops.size(); ++i) {
      if (c.ops[i].step) {
        window.Step();
      } else {
        window.SetPos(c.ops[i].position);
      }
      EXPECT_EQ(window.PercentText(), c.texts[i]) << "after operation " << i;
      EXPECT_EQ(window.Bar()->value(), c.values[i]) << "after operation " << i;
    }
  }
}

TEST_F(FlashWindows, SamePositionTwiceLeavesThePercentageAlone) {
  CProgressWindow window(&main_, Stop());
  window.SetRange(0, 4);
  window.SetPos(1);
  const int writes = window.PercentWrites();
  window.SetPos(1);
  EXPECT_EQ(window.PercentWrites(), writes);
  EXPECT_EQ(window.PercentText(), "25%");
  window.SetPos(2);
  EXPECT_EQ(window.PercentWrites(), writes + 1);
}

TEST_F(FlashWindows, ProgressWindowLayout) {
  CProgressWindow window(&main_, Stop());
  EXPECT_EQ(window.windowTitle(), "Load Flash Memory");
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.findChild<QProgressBar*>("id1003"), window.Bar());
  ASSERT_NE(window.findChild<QLabel*>("id1004"), nullptr);
  ASSERT_NE(window.findChild<QLabel*>("id1005"), nullptr);
  ASSERT_NE(window.findChild<QPushButton*>("id2"), nullptr);
  window.SetInfo("a.def\n12 Byte");
  EXPECT_EQ(window.findChild<QLabel*>("id1005")->text(), "a.def\n12 Byte");
}

// The windows name files and scripts: a name with control characters shows
// them escaped, and one of 5000 characters is shortened in the middle (the
// window would be wider than any screen).
TEST_F(FlashWindows, OddNamesAreShownEscapedAndShortened) {
  const QString odd = QStringLiteral("fw\x1b[2J.def");
  const QString longName = QString(5000, QLatin1Char('n'));
  CBusyWindow busy(&main_, Stop());
  CProgressWindow progress(&main_, Stop());
  const struct {
    std::function<void(const QString&)> set;
    std::function<QString()> shown;
  } windows[] = {
      {[&](const QString& t) { busy.SetText(t); },
       [&] { return busy.findChild<QLabel*>("id1073")->text(); }},
      {[&](const QString& t) { progress.SetInfo(t); },
       [&] { return progress.findChild<QLabel*>("id1005")->text(); }},
  };
  for (const auto& w : windows) {
    w.set(QStringLiteral("Loading ") + odd + QStringLiteral("\n12 Byte"));
    EXPECT_EQ(w.shown(), QStringLiteral("Loading fw\\x1b[2J.def\n12 Byte"));
    w.set(QStringLiteral("Loading ") + longName);
    EXPECT_LT(w.shown().size(), 200);
    EXPECT_TRUE(w.shown().contains(QChar(0x2026)));
  }
}

TEST_F(FlashWindows, BusyCancelStopsTheServiceAndStaysUp) {
  CBusyWindow busy(&main_, Stop());
  busy.SetText("Flash erase ...");
  EXPECT_EQ(busy.windowTitle(), "QELTermi");
  EXPECT_EQ(busy.findChild<QLabel*>("id1073")->text(), "Flash erase ...");
  QPushButton* cancel = busy.findChild<QPushButton*>("id2");
  ASSERT_NE(cancel, nullptr);
  cancel->click();
  EXPECT_EQ(stops_, 1);
  EXPECT_TRUE(busy.isVisible());
  // Escape is the same Cancel.
  QTest::keyClick(&busy, Qt::Key_Escape);
  EXPECT_EQ(stops_, 2);
  EXPECT_TRUE(busy.isVisible());
}

TEST_F(FlashWindows, ProgressCancelClosesAtOnceAndLaterDestroyDoesNothing) {
  CProgressWindow window(&main_, Stop());
  EXPECT_FALSE(main_.isEnabled());
  window.CancelButton()->click();
  EXPECT_EQ(stops_, 1);
  EXPECT_TRUE(window.IsCancelled());
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(main_.isEnabled());
  // The operation winds down: its calls and its destroy change nothing.
  main_.setEnabled(false);
  window.Step();
  window.Destroy();
  EXPECT_FALSE(main_.isEnabled());
  EXPECT_EQ(stops_, 1);
}

// The owner is enabled again whichever way the window goes; an owner that
// was disabled before stays disabled.
TEST_F(FlashWindows, OwnerEnabledAgainOnEveryPath) {
  enum class End { Destroy, Cancel, Delete };
  for (End end : {End::Destroy, End::Cancel, End::Delete}) {
    SCOPED_TRACE(static_cast<int>(end));
    for (bool disabledBefore : {false, true}) {
      main_.setEnabled(!disabledBefore);
      // Any widget of the main window stands for it.
      auto* window = new CProgressWindow(main_.centralWidget(), Stop());
      EXPECT_FALSE(main_.isEnabled());
      if (end == End::Destroy) window->Destroy();
      if (end == End::Cancel) window->CancelButton()->click();
      delete window;
      EXPECT_EQ(main_.isEnabled(), !disabledBefore);
    }
  }
  main_.setEnabled(true);
}

TEST_F(FlashWindows, WindowsStayUsableWhenTheMainWindowIsDisabledBehindThem) {
  CBusyWindow busy(&main_, Stop());
  main_.setEnabled(false);
  EXPECT_TRUE(busy.isEnabled());
  EXPECT_TRUE(busy.CancelButton()->isEnabled());
  busy.CancelButton()->click();
  EXPECT_EQ(stops_, 1);
  main_.setEnabled(true);
  EXPECT_TRUE(busy.isEnabled());
}

// The GUI's service UI creates, drives and ends the windows; a Cancel
// clicked while the operation lets events through reaches the window.
TEST_F(FlashWindows, ServiceUiDrivesTheWindows) {
  GuiServiceUi ui(&main_, nullptr);
  ui.SetStopService(Stop());

  ui.BusyBegin("Flash erase ...");
  ASSERT_NE(ui.BusyWindow(), nullptr);
  EXPECT_EQ(ui.BusyWindow()->Text(), "Flash erase ...");
  EXPECT_TRUE(ui.BusyWindow()->isVisible());
  ui.BusyEnd();
  EXPECT_EQ(ui.BusyWindow(), nullptr);

  ui.ProgressBegin(ids::kLoadFlashMemory);
  CProgressWindow* window = ui.ProgressWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(main_.isEnabled());
  ui.ProgressInfo("Connect to QEL-Nx");
  EXPECT_EQ(window->InfoText(), "Connect to QEL-Nx");
  ui.ProgressRange(0, 4);
  ui.ProgressPosition(0);
  ui.ProgressStep();
  EXPECT_EQ(window->PercentText(), "25%");

  // The click waits in the queue until the next step lets it through.
  QMetaObject::invokeMethod(window->CancelButton(), "click", Qt::QueuedConnection);
  ui.ProgressStep();
  EXPECT_EQ(stops_, 1);
  EXPECT_TRUE(window->IsCancelled());
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(main_.isEnabled());
  ui.ProgressStep();
  ui.ProgressEnd();
  EXPECT_EQ(ui.ProgressWindow(), nullptr);
  EXPECT_TRUE(main_.isEnabled());
  EXPECT_EQ(stops_, 1);
}

TEST_F(FlashWindows, ServiceUiWithoutWindowsIgnoresProgressCalls) {
  GuiServiceUi ui(&main_, nullptr);
  ui.ProgressStep();
  ui.ProgressPosition(3);
  ui.ProgressEnd();
  ui.BusyEnd();
  EXPECT_TRUE(main_.isEnabled());
  EXPECT_EQ(stops_, 0);
}

}  // namespace
}  // namespace qel
