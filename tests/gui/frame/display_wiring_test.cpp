// The receive path through the main window: the board's bytes on a
// pseudo-terminal, the display thread, the terminal window and the panes.

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/app/profile.h"
#include "core/serial/port_backend.h"
#include "core/service/service_frame.h"
#include "gui/frame/command_table.h"
#include "gui/frame/main_frame.h"
#include "gui/terminal/gui_terminal_view.h"
#include "gui/terminal/termi_edit.h"
#include "tests/gui/gui_test_support.h"

namespace qel {
namespace {

class DisplayWiringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::App();
    ASSERT_TRUE(pty_.Ok());
  }
  void Open() {
    FrameOptions options;
    options.device = pty_.SlavePath();
    frame_ = std::make_unique<CMainFrame>(profile_, options);
    ASSERT_TRUE(frame_->Create());
    frame_->Execute(cmd::kPortOpen);
    ASSERT_TRUE(frame_->Comm().IsPortOpen());
  }
  QString Screen() const { return frame_->TermiEdit()->toPlainText(); }

  Profile profile_;
  test::ScriptedPrompter prompter_;
  test::Pty pty_;
  std::unique_ptr<CMainFrame> frame_;
};

TEST_F(DisplayWiringTest, ReceivedLinesAppearInTheWindow) {
  Open();
  ASSERT_TRUE(pty_.Send("Hello\r\n"));
  QEL_WAIT_EQ(Screen(), QString("Hello\n"));
  ASSERT_TRUE(pty_.Send("A\nB\rC\x07"));
  QEL_WAIT_EQ(Screen(), QString("Hello\nAB\nC<7>"));
}

TEST_F(DisplayWiringTest, LongOutputIsTrimmedFromTheFront) {
  Open();
  // 20000 numbered characters, then an end mark.
  std::string text;
  for (int i = 0; text.size() < 20000; ++i) text += std::to_string(i % 10);
  // More than the line holds: the board writes while the window reads.
  std::thread board([&] { pty_.Send(text + "END"); });
  QEL_WAIT_UNTIL_MS(Screen().endsWith("END"), 10000);
  board.join();
  const int shown = Screen().size();
  const int total = static_cast<int>(text.size()) + 3;
  // Whole steps of 4097 went, and the screen held 16384 or more before each.
  EXPECT_LT(shown, total);
  EXPECT_EQ((total - shown) % 4097, 0) << shown;
  EXPECT_LT(shown, 16384 + 1031);
  EXPECT_EQ(Screen(),
            QString::fromStdString((text + "END").substr(static_cast<size_t>(total - shown))));
}

TEST_F(DisplayWiringTest, KeyReportsReachStatusPaneThree) {
  Open();
  frame_->UpdateCommandUi();
  EXPECT_EQ(frame_->Pane(3)->text(), "");
  ASSERT_TRUE(pty_.Send("\x1b[ABC"));
  QEL_WAIT_EQ(frame_->Pane(3)->text(), QString("0x4142"));
  // The escape and its bytes are shown too.
  EXPECT_EQ(Screen(), QString("\x1b[ABC"));
  QLabel* pane = frame_->Pane(3);
  EXPECT_GE(pane->width(), pane->fontMetrics().horizontalAdvance("0x4142"));
}

TEST_F(DisplayWiringTest, NothingIsShownWhileTheTerminalIsPaused) {
  Open();
  frame_->Service().SetTerminalPaused(true);
  ASSERT_TRUE(pty_.Send("abc"));
  // The bytes reach the ring and stay there for the service command.
  QEL_WAIT_UNTIL(frame_->Comm().HasReceivedData());
  QTest::qWait(250);
  EXPECT_EQ(Screen(), "");
  EXPECT_TRUE(frame_->Comm().HasReceivedData());
  frame_->Service().SetTerminalPaused(false);
  QEL_WAIT_EQ(Screen(), QString("abc"));
}

TEST_F(DisplayWiringTest, ServiceFramePausesTheDisplayAndLendsTheWindow) {
  Open();
  frame_->show();
  ServiceFrame& service = frame_->Service();
  service.ClearCancel();
  service.SetTerminalPaused(true);
  EXPECT_TRUE(service.TerminalPaused());
  EXPECT_TRUE(frame_->Display()->Paused());
  ASSERT_TRUE(pty_.Send("xyz"));
  // The operation reads the line itself: the display thread leaves it alone.
  QEL_WAIT_UNTIL(frame_->Comm().HasReceivedData());
  QTest::qWait(150);
  EXPECT_EQ(Screen(), "");

  service.EnableMainWindow(false);
  EXPECT_FALSE(frame_->isEnabled());

  // The pump serves waiting events while the cancel flag is down...
  int served = 0;
  QMetaObject::invokeMethod(
      frame_.get(), [&] { ++served; }, Qt::QueuedConnection);
  service.PumpMessagesUntilCancel();
  EXPECT_EQ(served, 1);
  // ...and the window's Cancel is the frame's one flag: the pump stops and
  // a blocking read would fail at once.
  frame_->Service().StopService();
  EXPECT_TRUE(service.Cancelled());
  EXPECT_TRUE(frame_->Comm().AbortRequested());
  QMetaObject::invokeMethod(
      frame_.get(), [&] { ++served; }, Qt::QueuedConnection);
  service.PumpMessagesUntilCancel();
  EXPECT_EQ(served, 1);

  service.EnableMainWindow(true);
  service.FocusTerminal();
  service.SetTerminalPaused(false);
  EXPECT_TRUE(frame_->isEnabled());
  EXPECT_FALSE(frame_->Display()->Paused());
  QEL_WAIT_UNTIL(frame_->TermiEdit()->hasFocus());
  frame_->Comm().SetAbortRequest(false);
  QEL_WAIT_EQ(Screen(), QString("xyz"));
}

TEST_F(DisplayWiringTest, ClosingWhileTextPoursInEnds) {
  Open();
  std::atomic<bool> stop{false};
  std::thread board([&] {
    const std::string chunk(4096, 'x');
    while (!stop.load()) pty_.Send(chunk + "\r\n", &stop);
  });
  QEL_WAIT_UNTIL(Screen().size() > 8000);
  // The window goes away while the display thread is busy with it.
  frame_->close();
  EXPECT_FALSE(frame_->Comm().IsPortOpen());  // the close sequence closed it
  frame_.reset();
  stop.store(true);
  board.join();
}

TEST_F(DisplayWiringTest, CancelReleasesADisplayThreadWaitingForTheWindow) {
  SilentUi ui;
  CQELCOMM comm(profile_, ui);
  CTermiEdit edit(comm, profile_);
  GuiTerminalView view(edit, [] {});
  AppendPlan plan;
  plan.text.assign(GuiTerminalView::kQueuedChars / 2 + 1, 'x');
  // The GUI thread serves nothing: the queue fills, and only Cancel lets
  // the display thread go on.
  std::thread display([&] {
    for (int i = 0; i < 3; ++i) view.Apply(plan);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  view.Cancel();
  display.join();
  // What was still queued for the window is dropped.
  QCoreApplication::processEvents();
  EXPECT_EQ(edit.toPlainText(), "");
  // Later calls return at once without touching the window.
  std::thread again([&] { view.Apply(plan); });
  again.join();
  QCoreApplication::processEvents();
  EXPECT_EQ(edit.toPlainText(), "");
}

TEST_F(DisplayWiringTest, QueuedPlansShowAsIfEachWereShownAtOnce) {
  SilentUi ui;
  CQELCOMM comm(profile_, ui);
  CTermiEdit queued(comm, profile_), direct(comm, profile_);
  GuiTerminalView view(queued, [] {});
  queued.setPlainText("start of screen\n0123456789");
  direct.setPlainText(queued.toPlainText());
  {
    // Queued together: the second plan erases the first one's text and
    // three characters already shown, then a trim reaches into new text.
    AppendPlan first, second, third;
    first.text = "ab";
    second.erase = 5;
    second.text = "Z";
    third.trimFront = 23;
    third.text = "!";
    std::thread queue([&] {
      view.Apply(first);
      view.Apply(second);
      view.Apply(third);
    });
    queue.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(queued.toPlainText(), "Z!");
    EXPECT_EQ(view.TextLength(), 2u);
    queued.setPlainText("start of screen\n0123456789");
  }
  // Plans made by the display path against the length the view predicts,
  // queued from another thread while the window is served now and then:
  // trims that reach into queued text, backspaces that erase queued and
  // shown text.
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  std::vector<AppendPlan> plans;
  std::atomic<bool> done{false};
  std::thread display([&] {
    std::string text;
    AppendPlan plan;
    for (int i = 0; i < 60; ++i) {
      std::string batch;
      for (int k = next() % 900; k > 0; --k) {
        const uint32_t r = next() % 100;
        batch += r < 3 ? '\b' : r < 8 ? '\r' : r < 10 ? '\n' : static_cast<char>('a' + r % 26);
      }
      DisplayText(reinterpret_cast<const uint8_t*>(batch.data()), batch.size(), false, &text);
      PlanAppend(text, false, view.TextLength(), &plan);
      view.Apply(plan);
      plans.push_back(plan);
    }
    done.store(true);
  });
  while (!done.load()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  display.join();
  for (const AppendPlan& plan : plans) direct.ApplyPlan(plan);  // each shown at once
  QEL_WAIT_EQ(queued.toPlainText(), direct.toPlainText());
  EXPECT_EQ(view.TextLength(), queued.TextLength());
  EXPECT_LT(queued.TextLength(), kTrimAt + kDisplayBatch);
}

// A scripted port for the frame tests: it opens, takes every write and
// wakes its reader in short naps, so the reader notices a test's flags.
class NappingPort : public PortBackend {
 public:
  int Open(const std::string&) override { return 0; }
  int Configure(const PortSettings&, FlowControl) override { return 0; }
  void WaitReadable(int timeoutMs) override {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 5 : std::min(timeoutMs, 5)),
                   [this] { return interrupted_; });
    interrupted_ = false;
  }
  void Interrupt() override {
    std::lock_guard<std::mutex> lock(mutex_);
    interrupted_ = true;
    wake_.notify_all();
  }
  long Write(const uint8_t*, size_t length, int, int*) override {
    return static_cast<long>(length);
  }
  unsigned TakeLineErrors() override { return 0; }
  void Close() override {}

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool interrupted_ = false;
};

// A port that, once told to, delivers one byte with line errors.
class ErrorPort : public NappingPort {
 public:
  static inline std::atomic<unsigned> pendingErrors{0};
  static inline std::atomic<bool> deliver{false};
  long Read(uint8_t* buffer, size_t max, int*) override {
    if (sent_ || max == 0 || !deliver.load()) return 0;
    sent_ = true;
    buffer[0] = 'e';
    return 1;
  }
  unsigned TakeLineErrors() override { return pendingErrors.exchange(0); }

 private:
  bool sent_ = false;
};

TEST_F(DisplayWiringTest, LineErrorsAreShownWhenViewCommErrorsIsOn) {
  RegisterPortBackend("test-line-errors", [] { return std::make_unique<ErrorPort>(); });
  struct Case {
    int viewError;
    Answer answer;
    bool asked;
    bool stillOpen;
  } const cases[] = {
      {1, Answer::Cancel, true, false},
      {1, Answer::Ok, true, true},
      {0, Answer::Cancel, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.viewError * 10 + static_cast<int>(c.answer));
    profile_.WriteProfileInt("View", "ViewError", c.viewError);
    prompter_.boxes.clear();
    prompter_.answers = {c.answer};
    ErrorPort::pendingErrors = kLineErrorFraming | kLineErrorOverrun;
    ErrorPort::deliver = false;
    FrameOptions options;
    options.device = "test-line-errors";
    frame_ = std::make_unique<CMainFrame>(profile_, options);
    ASSERT_TRUE(frame_->Create());
    frame_->Execute(cmd::kPortOpen);
    ASSERT_TRUE(frame_->Comm().IsPortOpen());
    ErrorPort::deliver = true;
    QEL_WAIT_EQ(frame_->TermiEdit()->toPlainText(), QString("e"));
    // Nothing polls: the report follows the text that brought the errors.
    if (c.asked) {
      QEL_WAIT_EQ(prompter_.boxes.size(), size_t{1});
    } else {
      QTest::qWait(100);
      ASSERT_TRUE(prompter_.boxes.empty());
    }
    if (c.asked) {
      const auto& box = prompter_.boxes.front();
      EXPECT_TRUE(box.text.endsWith("\nOK to ignore, Cancel to quit")) << box.text.toStdString();
      EXPECT_TRUE(box.text.contains("framing error")) << box.text.toStdString();
      EXPECT_TRUE(box.text.contains("overrun")) << box.text.toStdString();
      EXPECT_EQ(box.buttons, Buttons::OkCancel);
      EXPECT_EQ(box.icon, Icon::Exclamation);
      EXPECT_EQ(prompter_.beeps.size(), 1u);
      prompter_.beeps.clear();
    }
    EXPECT_EQ(frame_->Comm().IsPortOpen(), c.stillOpen);
    frame_.reset();
  }
}

// A port whose device goes away once `vanish` is raised: every read then
// fails as an unplugged USB adapter's does.
class VanishingPort : public NappingPort {
 public:
  static inline std::atomic<bool> vanish{false};
  long Read(uint8_t*, size_t, int* error) override {
    if (!vanish.load()) return 0;
    *error = EIO;
    return -1;
  }
};

TEST_F(DisplayWiringTest, AVanishedDeviceIsToldOnceAndItsPortClosedAndOpensAgain) {
  RegisterPortBackend("test-vanishing", [] { return std::make_unique<VanishingPort>(); });
  VanishingPort::vanish = false;
  FrameOptions options;
  options.device = "test-vanishing";
  frame_ = std::make_unique<CMainFrame>(profile_, options);
  ASSERT_TRUE(frame_->Create());
  frame_->Execute(cmd::kPortOpen);
  ASSERT_TRUE(frame_->Comm().IsPortOpen());

  VanishingPort::vanish = true;
  // The loss is told once (the port is closed at once, so the lost line's
  // own flag does not stay to be seen).
  QEL_WAIT_EQ(prompter_.boxes.size(), size_t{1});
  EXPECT_TRUE(prompter_.boxes.front().text.contains("Fatal error while reading comport data"))
      << prompter_.boxes.front().text.toStdString();
  // Nothing polls: the loss closes the port and Port Open is offered again.
  QEL_WAIT_UNTIL(!frame_->Comm().IsPortOpen());
  QEL_WAIT_UNTIL(frame_->Action(cmd::kPortOpen)->isEnabled());
  EXPECT_FALSE(frame_->Action(cmd::kPortClose)->isEnabled());
  frame_->UpdateCommandUi();
  QTest::qWait(50);
  EXPECT_EQ(prompter_.boxes.size(), 1u);

  // The device is back: Port Open works again.
  VanishingPort::vanish = false;
  frame_->Execute(cmd::kPortOpen);
  EXPECT_TRUE(frame_->Comm().IsPortOpen());
  EXPECT_FALSE(frame_->Comm().PortLost());
  frame_.reset();
}

TEST_F(DisplayWiringTest, APortThatDoesNotOpenIsNamedWithTheSystemsReason) {
  FrameOptions options;
  options.device = "/nonexistent/qel-port";
  frame_ = std::make_unique<CMainFrame>(profile_, options);
  ASSERT_TRUE(frame_->Create());
  frame_->Execute(cmd::kPortOpen);
  EXPECT_FALSE(frame_->Comm().IsPortOpen());
  ASSERT_FALSE(prompter_.boxes.empty());
  EXPECT_EQ(prompter_.boxes.front().text.toStdString(),
            "Invalid port settings\nSee error message: 2.\n/nonexistent/qel-port: No such file "
            "or directory (is the board plugged in? 'qelterm-cli ports' lists the ports)");
  frame_.reset();
}

}  // namespace
}  // namespace qel
