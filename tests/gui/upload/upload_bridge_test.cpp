// The upload's bridge from the transfer's worker to the window: a worker's
// message is shown on the GUI thread and holds the worker until dismissed,
// a released worker is never held, and the worker's progress reaches the bar
// on the GUI thread.

#include "gui/upload/upload_bridge.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QProgressBar>
#include <QThread>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "tests/gui/gui_test_support.h"

namespace qel {
namespace {

class Window : public UploadWindow {
 public:
  void ShowWindowInfo(const WindowInfo& info) override { shown = info; }
  void ShowTransferring(bool on) override { transferring = on; }
  void RepaintPreview() override { ++repaints; }

  WindowInfo shown;
  bool transferring = false;
  int repaints = 0;
};

// Notes on which thread each box was asked.
class ThreadPrompter : public test::ScriptedPrompter {
 public:
  Answer Ask(QWidget* parent, const QString& text, Buttons buttons, Icon icon) override {
    onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    return ScriptedPrompter::Ask(parent, text, buttons, icon);
  }
  bool onGuiThread = false;
};

class UploadBridgeTest : public ::testing::Test {
 protected:
  // Serves the GUI thread's events until `done` holds; false when it does
  // not within 10 s.
  static bool PumpUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
  }

  // The application object comes before the widgets.
  struct AppFirst {
    AppFirst() { test::App(); }
  } app;
  ThreadPrompter prompter;
  QWidget owner;
  QProgressBar bar{&owner};
  Window window;
  UploadBridge bridge{owner, bar, window};
};

TEST_F(UploadBridgeTest, AWorkersMessageIsShownOnTheGuiThreadAndHoldsTheWorkerUntilDismissed) {
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    bridge.Message("the board did not answer");
    returned.store(true);
  });
  ASSERT_TRUE(PumpUntil([&] { return returned.load(); }));
  worker.join();
  ASSERT_EQ(prompter.boxes.size(), 1u);
  EXPECT_EQ(prompter.boxes[0].text, QStringLiteral("the board did not answer"));
  EXPECT_TRUE(prompter.onGuiThread);
}

TEST_F(UploadBridgeTest, AReleasedWorkerIsNotHeldUntilTheNextTransferStarts) {
  bridge.ReleaseWorker();
  // Nothing serves the GUI thread here: a held worker would never return.
  std::thread worker([&] { bridge.Message("dropped"); });
  worker.join();
  QCoreApplication::processEvents();
  EXPECT_TRUE(prompter.boxes.empty());

  bridge.SetTransferUi(true);
  EXPECT_TRUE(window.transferring);
  std::atomic<bool> returned{false};
  std::thread next([&] {
    bridge.Message("shown");
    returned.store(true);
  });
  ASSERT_TRUE(PumpUntil([&] { return returned.load(); }));
  next.join();
  ASSERT_EQ(prompter.boxes.size(), 1u);
  EXPECT_EQ(prompter.boxes[0].text, QStringLiteral("shown"));
}

TEST_F(UploadBridgeTest, TheWorkersProgressReachesTheBarAndTheEndShowsTheLastPosition) {
  bridge.SetTransferUi(true);
  bridge.ProgressRange(0, 100);
  std::thread worker([&] {
    bridge.ProgressPosition(40);
    bridge.ProgressStep();
    bridge.ProgressStep();
    bridge.RowsChanged();
  });
  worker.join();
  ASSERT_TRUE(PumpUntil([&] { return bar.value() == 42 && window.repaints > 0; })) << bar.value();
  // Past the end: the running bar wraps as the system's does; the end of
  // the transfer shows the last position at once, held to the range.
  std::thread past([&] { bridge.ProgressPosition(150); });
  past.join();
  ASSERT_TRUE(PumpUntil([&] { return bar.value() == 0; })) << bar.value();
  bridge.SetTransferUi(false);
  EXPECT_FALSE(window.transferring);
  EXPECT_EQ(bar.value(), 100);
}

}  // namespace
}  // namespace qel
