// Run Script... in the window against the in-process demo board: the
// board's text and the script's lines in the terminal, the busy window and
// its Cancel, the end told with the status and the line that says why, the
// recent-script list; and View > Timestamps.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/app/profile.h"
#include "core/flash/flash_operations.h"
#include "core/serial/port_backend.h"
#include "gui/flash/busy_window.h"
#include "gui/frame/command_table.h"
#include "gui/frame/main_frame.h"
#include "gui/frame/script_command.h"
#include "gui/terminal/termi_edit.h"
#include "sim/board/demo_device.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/wrapped_board.h"

namespace qel {
namespace {

class ScriptCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::App();
    ASSERT_TRUE(dir_.isValid());
  }
  void TearDown() override {
    frame_.reset();
    if (!device_.empty()) RegisterPortBackend(device_, nullptr);
  }
  // A window on a demo board of its own (the monitor, as the built-in one),
  // its port open.
  void Open(const std::string& device) {
    device_ = device;
    auto live = live_;
    RegisterPortBackend(device, [live] {
      sim::BoardConfig config;
      config.monitor = true;
      auto board = std::make_unique<sim::DemoDevice>(config);
      *live = board.get();
      return board;
    });
    FrameOptions options;
    options.device = device;
    frame_ = std::make_unique<CMainFrame>(profile_, options);
    ASSERT_TRUE(frame_->Create());
    frame_->ShowWithCommand();
    frame_->Execute(cmd::kPortOpen);
    ASSERT_TRUE(frame_->Comm().IsPortOpen());
    QEL_WAIT_UNTIL(Screen().contains(QStringLiteral("QEL> ")));
  }
  QString Write(const char* name, const std::string& text) {
    const QString path = dir_.filePath(QString::fromLatin1(name));
    std::ofstream(path.toStdString(), std::ios::binary) << text;
    return path;
  }
  QString Screen() const { return frame_->TermiEdit()->toPlainText(); }

  Profile profile_;
  test::ScriptedPrompter prompter_;
  QTemporaryDir dir_;
  std::string device_;
  std::shared_ptr<sim::DemoDevice*> live_ = std::make_shared<sim::DemoDevice*>(nullptr);
  std::unique_ptr<CMainFrame> frame_;
};

#ifdef QEL_HAVE_LUA

TEST_F(ScriptCommandTest, RunsOnTheOpenPortWithItsOutputInTheTerminal) {
  Open("demo-gui-script-run");
  const QString path = Write("hello.lua",
                             "qel.sendline('echo from the script')\n"
                             "assert(qel.expect('from the script'))\n"
                             "qel.log('seen', 42)\n");
  // The command's file dialog names the script; the busy window stands in
  // front of the disabled window while it runs.
  frame_->Script()->SetChooser([&](QWidget*, const OpenFileRequest& request) {
    EXPECT_EQ(request.filter, "Lua Scripts (*.lua);;All Files (*)");
    return path;
  });
  bool sawBusy = false;
  QTimer watch;
  watch.setInterval(0);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* busy = qobject_cast<CBusyWindow*>(w);
      if (busy && busy->isVisible() && !frame_->isEnabled()) sawBusy = true;
    }
  });
  watch.start();
  frame_->UpdateCommandUi();
  ASSERT_TRUE(frame_->Action(cmd::kRunScript)->isEnabled());
  frame_->Action(cmd::kRunScript)->trigger();
  watch.stop();
  EXPECT_TRUE(sawBusy);
  EXPECT_TRUE(frame_->isEnabled());
  EXPECT_FALSE(frame_->Service().TerminalPaused());
  // The board's answer and the script's own line, each on a line.
  EXPECT_TRUE(
      Screen().endsWith(QStringLiteral("QEL> from the script\nQEL> \n[hello.lua] seen\t42\n")))
      << Screen().toStdString();
  ASSERT_FALSE(prompter_.boxes.empty());
  EXPECT_EQ(prompter_.boxes.back().text, "The script hello.lua ended with status 0.");
  EXPECT_EQ(frame_->Pane(0)->text(), "The script hello.lua ended with status 0.");
  // The terminal is the ring's reader again.
  frame_->TermiEdit()->setFocus();
  QTest::keyClicks(frame_->TermiEdit(), "temp\r");
  QEL_WAIT_UNTIL(Screen().contains(QStringLiteral("temp=21")));
  // The script is the first of the recent ones, and its entry runs it.
  EXPECT_EQ(RecentScripts(profile_).Load(), QStringList{path});
  auto* recent = frame_->findChild<QMenu*>(QStringLiteral("recentScripts"));
  ASSERT_NE(recent, nullptr);
  emit recent->aboutToShow();
  ASSERT_EQ(recent->actions().size(), 1);
  const size_t boxes = prompter_.boxes.size();
  recent->actions()[0]->trigger();
  EXPECT_EQ(prompter_.boxes.size(), boxes + 1);
}

TEST_F(ScriptCommandTest, TheEndTellsTheStatusAndWhy) {
  Open("demo-gui-script-end");
  struct Case {
    const char* name;
    std::string text;
    int status;
    QString why;  // empty: the status alone
  } cases[] = {
      {"exit.lua", "qel.exit(4)\n", 4, {}},
      {"error.lua", "qel.log('x')\nerror('the board said no')\n", 1,
       "error.lua:2: the board said no"},
      {"syntax.lua", "x = = 1\n", 2, "syntax.lua:1:"},
      {"upload.lua", "assert(qel.upload{from=0, to=0, out='x.bmp'})\n", 1,
       "qel.upload runs only under qelterm-cli run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = Write(c.name, c.text);
    const ScriptCommand::Result result = frame_->Script()->RunFile(path);
    EXPECT_TRUE(result.ran);
    EXPECT_EQ(result.status, c.status);
    const QString head =
        QStringLiteral("The script %1 ended with status %2.").arg(c.name).arg(c.status);
    EXPECT_TRUE(result.text.startsWith(head)) << result.text.toStdString();
    if (c.why.isEmpty()) {
      EXPECT_EQ(result.text, head);
    } else {
      EXPECT_TRUE(result.text.contains(c.why)) << result.text.toStdString();
    }
    EXPECT_EQ(prompter_.boxes.back().text, result.text);
    EXPECT_EQ(prompter_.boxes.back().icon, Icon::Exclamation);
    EXPECT_TRUE(frame_->isEnabled());
  }
  // A script that is not there is named before anything runs.
  const ScriptCommand::Result missing = frame_->Script()->RunFile(dir_.filePath("none.lua"));
  EXPECT_FALSE(missing.ran);
  EXPECT_EQ(prompter_.boxes.back().text,
            "Cannot open the script " + dir_.filePath("none.lua") + ": No such file or directory");
  EXPECT_FALSE(RecentScripts(profile_).Load().contains(dir_.filePath("none.lua")));
  EXPECT_TRUE(frame_->isEnabled());
}

// Run Script's real dialog, driven as a user types a name into it: an
// existing script typed without an extension runs as typed (the dialog once
// made "boot.lua" of it and said it did not exist), ".lua" goes only to a
// name that no file has, and a FIFO or a device is refused with its name
// before it is opened (a FIFO nobody writes to would hold the window up).
TEST_F(ScriptCommandTest, TheDialogTakesAScriptAsTypedAndRefusesWhatIsNotARegularFile) {
  Open("demo-gui-script-dialog");
  Write("boot", "qel.log('boot')\n");
  Write("greet.lua", "qel.log('greet')\n");
  const QString fifo = dir_.filePath("pipe");
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  // Should the FIFO be opened after all, a writer comes after 10 s (and goes
  // at once), so that the test ends and fails instead of hanging.
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::thread writer([&] {
    std::unique_lock lock(mutex);
    if (done.wait_for(lock, std::chrono::seconds(10), [&] { return finished; })) return;
    const int fd = ::open(fifo.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  });
  frame_->Script()->SetChooser(&FileChooser::Ask);
  QString typing;
  bool typed = false;
  std::vector<std::string> dialogBoxes;  // what the dialog itself said
  QTimer type;
  type.setInterval(10);
  QObject::connect(&type, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      dialogBoxes.push_back(box->text().toStdString());
      box->reject();
      typing.clear();
      return;
    }
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (!dialog) return;
    if (typing.isEmpty()) {
      dialog->reject();
      return;
    }
    test::TypeIntoFileDialog(dialog, typing, /*queued=*/true);
    typed = true;
    typing.clear();  // once: a dialog that stays is given up
  });
  type.start();
  const struct {
    QString typed;
    bool ran;
    QString box;
  } cases[] = {
      {dir_.filePath("boot"), true, "The script boot ended with status 0."},
      {dir_.filePath("greet"), true, "The script greet.lua ended with status 0."},
      {fifo, false, "Cannot run the script " + fifo + ": a FIFO, not a regular file"},
      {"/dev/null", false, "Cannot run the script /dev/null: a device, not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    prompter_.boxes.clear();
    dialogBoxes.clear();
    typing = c.typed;
    typed = false;
    const ScriptCommand::Result result = frame_->Script()->Run();
    EXPECT_TRUE(typed);
    EXPECT_EQ(dialogBoxes, std::vector<std::string>{});
    EXPECT_EQ(result.ran, c.ran);
    ASSERT_FALSE(prompter_.boxes.empty());
    EXPECT_EQ(prompter_.boxes.back().text, c.box);
    EXPECT_TRUE(frame_->isEnabled());
  }
  {
    std::lock_guard lock(mutex);
    finished = true;
  }
  done.notify_all();
  writer.join();
}

// Recent Scripts shows a name from the profile with its control characters
// escaped and, when long, shortened (a 5000-character name made a menu
// wider than any screen); the entry still runs the script as named.
TEST_F(ScriptCommandTest, RecentScriptsShowsOddNamesEscapedAndShortened) {
  Open("demo-gui-script-recent");
  const QString odd = Write("odd\x1b[2J.lua", "qel.log('odd')\n");
  const QString longName = dir_.filePath(QString(5000, QLatin1Char('l')));
  profile_.WriteProfileStringA("Scripts", "Script01", odd.toStdString());
  profile_.WriteProfileStringA("Scripts", "Script02", longName.toStdString());
  auto* recent = frame_->findChild<QMenu*>(QStringLiteral("recentScripts"));
  ASSERT_NE(recent, nullptr);
  emit recent->aboutToShow();
  ASSERT_EQ(recent->actions().size(), 2);
  const QString first = recent->actions()[0]->text();
  EXPECT_TRUE(first.endsWith(QStringLiteral("odd\\x1b[2J.lua"))) << first.toStdString();
  const QString second = recent->actions()[1]->text();
  EXPECT_LT(second.size(), 100) << second.toStdString();
  EXPECT_TRUE(second.contains(QChar(0x2026))) << second.toStdString();
  recent->actions()[0]->trigger();
  ASSERT_FALSE(prompter_.boxes.empty());
  EXPECT_TRUE(prompter_.boxes.back().text.contains(QStringLiteral("ended with status 0")))
      << prompter_.boxes.back().text.toStdString();
}

TEST_F(ScriptCommandTest, EscapeInTheBusyWindowStopsAWaitingScript) {
  Open("demo-gui-script-cancel");
  const QString path = Write("wait.lua", "qel.log('waiting')\nqel.expect('never', 600)\n");
  QTimer press;
  press.setInterval(20);
  QObject::connect(&press, &QTimer::timeout, [&] {
    if (!Screen().contains(QStringLiteral("[wait.lua] waiting"))) return;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* busy = qobject_cast<CBusyWindow*>(w); busy && busy->isVisible()) {
        QTest::keyClick(busy, Qt::Key_Escape);
        press.stop();
      }
    }
  });
  press.start();
  const ScriptCommand::Result result = frame_->Script()->RunFile(path);
  press.stop();
  EXPECT_EQ(result.status, 3);
  EXPECT_TRUE(result.text.endsWith(path + QStringLiteral(": stopped by Cancel")))
      << result.text.toStdString();
  EXPECT_TRUE(frame_->isEnabled());
  EXPECT_FALSE(frame_->Service().TerminalPaused());
}

// Cancel during a script's flash load: the script's end is the one message,
// and it says that the board may still be in block mode and how to bring it
// back; no failure box of the load follows the user's Cancel (a "Command
// format error!" box once did).
TEST_F(ScriptCommandTest, CancelDuringAFlashLoadIsFollowedByOneMessage) {
  Open("demo-gui-script-cancel-load");
  std::string image(400000, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13 + 1);
  const QString file = Write("big.bin", image);
  const QString path =
      Write("big.lua", "assert(qel.erase_load('" + file.toStdString() + "'))\nqel.exit(0)\n");
  bool pressed = false;
  QTimer press;
  press.setInterval(5);
  QObject::connect(&press, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* busy = qobject_cast<CBusyWindow*>(w);
      // Once the load's percent shows: the board is in block mode.
      if (busy && busy->isVisible() && busy->Text().contains(QLatin1Char('%'))) {
        QTest::keyClick(busy, Qt::Key_Escape);
        pressed = true;
        press.stop();
        return;
      }
    }
  });
  press.start();
  prompter_.boxes.clear();
  const ScriptCommand::Result result = frame_->Script()->RunFile(path);
  press.stop();
  ASSERT_TRUE(pressed);
  EXPECT_EQ(result.status, 3) << result.text.toStdString();
  ASSERT_EQ(prompter_.boxes.size(), 1u)
      << (prompter_.boxes.empty() ? std::string() : prompter_.boxes[0].text.toStdString());
  const QString expected = QStringLiteral("The script big.lua ended with status 3.\n") + path +
                           QStringLiteral(": stopped by Cancel\n") +
                           QString::fromLatin1(kStillInBlockModeText);
  EXPECT_EQ(prompter_.boxes[0].text.toStdString(), expected.toStdString());
  EXPECT_TRUE(frame_->isEnabled());
}

// A board whose line goes away after `goneAfter` bytes were written to it:
// every later write fails as a gone device's does, and the reader's read
// fails too.
class UnpluggedBoard : public test::WrappedBoard {
 public:
  explicit UnpluggedBoard(size_t goneAfter) : goneAfter_(goneAfter) {}
  long Read(uint8_t* buffer, size_t max, int* error) override {
    if (gone_.load()) {
      *error = EIO;
      return -1;
    }
    return board_.Read(buffer, max, error);
  }
  long Write(const uint8_t* data, size_t length, int timeoutMs, int* error) override {
    written_ += length;
    if (written_ > goneAfter_ && !gone_.exchange(true)) board_.Interrupt();  // wakes the reader
    if (gone_.load()) {
      *error = EIO;
      return -1;
    }
    return board_.Write(data, length, timeoutMs, error);
  }

 private:
  const size_t goneAfter_;
  size_t written_ = 0;  // the writing thread's alone
  std::atomic<bool> gone_{false};
};

// The board unplugged during a script's flash load: one message, the
// script's end, names the device, says that it went away and how far the
// load came; the write failures, the reader's fatal error and the block
// mode warning that follow are not shown one by one (four boxes once).
TEST_F(ScriptCommandTest, ABoardThatGoesAwayDuringAScriptsLoadIsToldOnce) {
  device_ = "demo-gui-script-unplugged";
  RegisterPortBackend(device_, [] { return std::make_unique<UnpluggedBoard>(20 * 1024); });
  FrameOptions options;
  options.device = device_;
  frame_ = std::make_unique<CMainFrame>(profile_, options);
  ASSERT_TRUE(frame_->Create());
  frame_->ShowWithCommand();
  frame_->Execute(cmd::kPortOpen);
  ASSERT_TRUE(frame_->Comm().IsPortOpen());
  // The board's greeting has come (it is not taken for the load's answer).
  ASSERT_TRUE(QTest::qWaitFor([&] { return Screen().contains(QStringLiteral("board")); }, 10000))
      << Screen().toStdString();
  std::string image(64 * 1024, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13 + 1);
  const QString file = Write("image.bin", image);
  const QString path = Write("load.lua", "assert(qel.erase_load('" + file.toStdString() + "'))\n");
  prompter_.boxes.clear();
  const ScriptCommand::Result result = frame_->Script()->RunFile(path);
  QTest::qWait(100);  // a message posted from the reader thread would show now
  EXPECT_EQ(result.status, 1);
  ASSERT_EQ(prompter_.boxes.size(), 1u) << prompter_.boxes[0].text.toStdString() << "\n"
                                        << prompter_.boxes.back().text.toStdString();
  const std::string text = prompter_.boxes[0].text.toStdString();
  EXPECT_NE(text.find("demo-gui-script-unplugged: the board's line went away"), std::string::npos)
      << text;
  EXPECT_NE(text.find(" of 64 blocks ("), std::string::npos) << text;
  EXPECT_NE(text.find("%): the board's flash holds an incomplete program."), std::string::npos)
      << text;
  EXPECT_TRUE(frame_->isEnabled());
}

TEST_F(ScriptCommandTest, AFlashLoadInAScriptProgramsTheBoard) {
  Open("demo-gui-script-load");
  std::string image(3000, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13 + 1);
  const QString file = Write("image.bin", image);
  const QString path = Write("load.lua", "assert(qel.erase_load(arg[1] or '" + file.toStdString() +
                                             "'))\nassert(qel.expect('QEL>', 10))\n");
  const ScriptCommand::Result result = frame_->Script()->RunFile(path);
  EXPECT_EQ(result.status, 0) << result.text.toStdString();
  auto flash = (*live_)->Inspect([](const sim::Board& b) { return b.Flash().Bytes(); });
  flash.resize(std::min(flash.size(), image.size()));
  EXPECT_EQ(std::string(flash.begin(), flash.end()), image);
  // An empty file is refused with its name before the board is touched:
  // the flash keeps the image.
  const QString empty = Write("empty.bin", "");
  const QString refused =
      Write("empty.lua", "local ok, why = qel.erase_load('" + empty.toStdString() +
                             "')\nif ok then qel.exit(10) end\nerror(why)\n");
  const ScriptCommand::Result second = frame_->Script()->RunFile(refused);
  EXPECT_EQ(second.status, 1) << second.text.toStdString();
  EXPECT_TRUE(second.text.contains(empty + ": the file is empty")) << second.text.toStdString();
  flash = (*live_)->Inspect([](const sim::Board& b) { return b.Flash().Bytes(); });
  flash.resize(std::min(flash.size(), image.size()));
  EXPECT_EQ(std::string(flash.begin(), flash.end()), image);
}

#endif  // QEL_HAVE_LUA

TEST_F(ScriptCommandTest, TimestampsAreAViewOptionKeptInTheProfile) {
  test::Pty pty;
  ASSERT_TRUE(pty.Ok());
  FrameOptions options;
  options.device = pty.SlavePath();
  frame_ = std::make_unique<CMainFrame>(profile_, options);
  ASSERT_TRUE(frame_->Create());
  frame_->Execute(cmd::kPortOpen);
  ASSERT_TRUE(frame_->Comm().IsPortOpen());
  QAction* toggle = frame_->Action(cmd::kTimestamps);
  frame_->UpdateCommandUi();
  EXPECT_TRUE(toggle->isCheckable());
  EXPECT_FALSE(toggle->isChecked());
  ASSERT_TRUE(pty.Send("plain\r\n"));
  QEL_WAIT_EQ(Screen(), QStringLiteral("plain\n"));

  toggle->trigger();
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_EQ(profile_.GetProfileIntA("View", "Timestamps", 0), 1);
  ASSERT_TRUE(pty.Send("stamped\r\n"));
  static const QRegularExpression stamped(
      QStringLiteral("^plain\n\\[\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\] stamped\n$"));
  QEL_WAIT_UNTIL(stamped.match(Screen()).hasMatch());

  // A new window starts with the stored choice.
  frame_->Execute(cmd::kPortClose);
  frame_.reset();
  frame_ = std::make_unique<CMainFrame>(profile_, options);
  ASSERT_TRUE(frame_->Create());
  frame_->UpdateCommandUi();
  EXPECT_TRUE(frame_->Timestamps());
  EXPECT_TRUE(frame_->Action(cmd::kTimestamps)->isChecked());
  frame_->Action(cmd::kTimestamps)->trigger();
  EXPECT_EQ(profile_.GetProfileIntA("View", "Timestamps", 1), 0);
}

}  // namespace
}  // namespace qel
