// The File menu's commands as the main window runs them: flash load against
// the demo board, the log file and the text transmit.

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <memory>
#include <random>

#include "core/app/profile.h"
#include "core/app/strings.h"
#include "core/serial/port_backend.h"
#include "gui/flash/flash_file_list.h"
#include "gui/frame/command_table.h"
#include "gui/frame/flash_bar.h"
#include "gui/frame/main_frame.h"
#include "gui/terminal/log_commands.h"
#include "gui/terminal/termi_edit.h"
#include "gui/terminal/transmit_command.h"
#include "sim/board/demo_device.h"
#include "tests/gui/gui_test_support.h"

namespace qel {
namespace {

class FileCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::App();
    ASSERT_TRUE(dir_.isValid());
  }
  // Only the device is set in the options; the tests pass either a name registered with
  // RegisterPortBackend or a pty's slave path, and Create must succeed before the window is shown.
  void Make(const std::string& device) {
    FrameOptions options;
    options.device = device;
    frame_ = std::make_unique<CMainFrame>(profile_, options);
    ASSERT_TRUE(frame_->Create());
    frame_->ShowWithCommand();
  }
  // UpdateCommandUi runs first so the action's enabled state reflects the window as it is now, not
  // as it was after the last refresh.
  bool Enabled(int id) {
    frame_->UpdateCommandUi();
    return frame_->Action(id)->isEnabled();
  }
  // True only when some recorded message box carried exactly this text; a box whose text merely
  // contains it does not count.
  bool Told(const QString& text) const {
    for (const auto& box : prompter_.boxes) {
      if (box.text == text) return true;
    }
    return false;
  }
  QString Screen() const { return frame_->TermiEdit()->toPlainText(); }

  // Members are destroyed in reverse order, so frame_, declared last, goes before the prompter and
  // the temporary folder.
  Profile profile_;
  test::ScriptedPrompter prompter_;
  QTemporaryDir dir_;
  std::unique_ptr<CMainFrame> frame_;
};

// The factory builds the board only when the port opens, so live starts null and is filled in
// then; the shared pointer lets the test reach that board afterwards to read its flash.
TEST_F(FileCommandsTest, FlashLoadFromTheMenuProgramsTheBoardAndGivesTheWindowBack) {
  auto live = std::make_shared<sim::DemoDevice*>(nullptr);
  RegisterPortBackend("demo-frame-load", [live] {
    auto board = std::make_unique<sim::DemoDevice>();
    *live = board.get();
    return board;
  });
  Make("demo-frame-load");
  frame_->Execute(cmd::kPortOpen);
  ASSERT_TRUE(frame_->Comm().IsPortOpen());
  // The board's greeting goes to the terminal before the command.
  QEL_WAIT_UNTIL(Screen().contains('\n'));

  // The download file comes from Select File into the flash bar's list.
  std::vector<uint8_t> image(3000);
  // A fixed seed gives the same 3000 pseudo-random bytes on every run, so a mismatch can be
  // reproduced.
  std::mt19937 rng(7);
  for (auto& b : image) b = static_cast<uint8_t>(rng());
  const QString path = dir_.filePath("image.bin");
  // The ofstream is a temporary, so it is flushed and closed at the end of this statement, before
  // the flash bar is pointed at the file.
  std::ofstream(path.toStdString(), std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<long>(image.size()));
  CFlashFileList* list = frame_->FlashBar()->FileList();
  // The chooser is replaced so Select File takes this path without showing a file dialog.
  list->SetChooser([&](QWidget*, const QString&, const QString&, const QString&) { return path; });
  ASSERT_TRUE(Enabled(cmd::kFlashSelectFile));
  frame_->Action(cmd::kFlashSelectFile)->trigger();
  EXPECT_EQ(list->CurrentFile(), path.toStdString());

  // While the load runs the window is disabled and takes no command.
  bool sawDisabled = false;
  bool reentered = false;
  bool closedUnder = false;
  QTimer watch;
  // With an interval of 0 the timer fires on every pass of the event loop that runs while the load
  // is under way, so the disabled window is probed many times.
  watch.setInterval(0);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    // Before and after the load the window is enabled, so this returns early and only the disabled
    // stretch is probed.
    if (frame_->isEnabled()) return;
    sawDisabled = true;
    // Nor does it close under the operation.
    frame_->close();
    closedUnder = closedUnder || !frame_->isVisible();
    // Comparing the box count before and after is how the test tells whether Flash Erase ran on
    // the disabled window.
    const size_t boxes = prompter_.boxes.size();
    frame_->Execute(cmd::kFlashErase);
    reentered = reentered || prompter_.boxes.size() != boxes;
  });
  watch.start();
  // Under the success box the first pane says what the end of the command
  // says: the board has left block mode.
  QString paneUnderSuccess;
  const QString success = QString::fromUtf8(LoadString(ids::kDownloadSuccessful).data());
  // onAsk is called as a box is asked, so the pane is read while the success box is still up.
  prompter_.onAsk = [&](const QString& text) {
    if (text == success) paneUnderSuccess = frame_->Pane(0)->text();
  };
  ASSERT_TRUE(Enabled(cmd::kFlashLoad));
  frame_->Action(cmd::kFlashLoad)->trigger();
  // trigger returns only after the load, success box included, has finished, so the probing stops
  // here.
  watch.stop();
  prompter_.onAsk = nullptr;
  // The pane shows the leave-block-mode text under the success box and still shows it once the
  // command has returned.
  EXPECT_EQ(paneUnderSuccess, QString::fromUtf8(LoadString(ids::kLeaveBlockMode).data()));
  EXPECT_EQ(frame_->Pane(0)->text(), paneUnderSuccess);

  EXPECT_TRUE(sawDisabled);
  EXPECT_FALSE(reentered);
  EXPECT_FALSE(closedUnder);
  EXPECT_TRUE(frame_->isEnabled());
  EXPECT_FALSE(frame_->Service().TerminalPaused());
  EXPECT_FALSE(frame_->Display()->Paused());
  EXPECT_TRUE(Told(QString::fromUtf8(LoadString(ids::kDownloadSuccessful).data())));
  // The board's flash can be larger than the image, so it is cut to the image's 3000 bytes before
  // the byte-for-byte comparison.
  auto flash = (*live)->Inspect([](const sim::Board& b) { return b.Flash().Bytes(); });
  flash.resize(std::min(flash.size(), image.size()));
  EXPECT_EQ(flash, image);
  frame_->Execute(cmd::kPortClose);
}

TEST_F(FileCommandsTest, LogShowsInTheTitleAndKeepsWhatWasShown) {
  test::Pty pty;
  ASSERT_TRUE(pty.Ok());
  Make(pty.SlavePath());
  const QString path = dir_.filePath("session.log");
  frame_->LogFile()->SetChooser([&](QWidget*, const OpenFileRequest&) { return path; });
  EXPECT_EQ(frame_->windowTitle(), "QELTermi");
  EXPECT_TRUE(Enabled(cmd::kOpenLog));
  EXPECT_FALSE(Enabled(cmd::kCloseLog));

  frame_->Action(cmd::kOpenLog)->trigger();
  // The title gains the log's path with native separators while the log is open.
  EXPECT_EQ(frame_->windowTitle(), "QEL-Termi - " + QDir::toNativeSeparators(path));
  EXPECT_FALSE(Enabled(cmd::kOpenLog));
  EXPECT_TRUE(Enabled(cmd::kCloseLog));

  frame_->Execute(cmd::kPortOpen);
  ASSERT_TRUE(pty.Send("logged line\r\n"));
  // The board sends "\r\n" and the terminal shows a single newline.
  QEL_WAIT_EQ(Screen(), QString("logged line\n"));

  frame_->Action(cmd::kCloseLog)->trigger();
  EXPECT_EQ(frame_->windowTitle(), "QEL-Termi");
  EXPECT_TRUE(Enabled(cmd::kOpenLog));
  EXPECT_FALSE(Enabled(cmd::kCloseLog));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll().contains("logged line")) << path.toStdString();

  // A log open at the window's close is closed with it.
  frame_->Action(cmd::kOpenLog)->trigger();
  // Closing the window must also close a log that is still open.
  ASSERT_TRUE(frame_->LogFile()->IsOpen());
  frame_->close();
  EXPECT_FALSE(frame_->LogFile()->IsOpen());
}

TEST_F(FileCommandsTest, TransmitSendsTheChosenFile) {
  test::Pty pty;
  ASSERT_TRUE(pty.Ok());
  Make(pty.SlavePath());
  const QString path = dir_.filePath("out.txt");
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("ABC 123");
  }
  frame_->Transmit()->SetChooser([&](QWidget*, const OpenFileRequest&) { return path; });
  EXPECT_FALSE(Enabled(cmd::kTransmit));  // the port is closed
  frame_->Execute(cmd::kPortOpen);
  ASSERT_TRUE(Enabled(cmd::kTransmit));
  frame_->Action(cmd::kTransmit)->trigger();
  // Exactly seven bytes are read from the pty, the length of "ABC 123", so an extra or a missing
  // byte fails the comparison.
  EXPECT_EQ(pty.Received(7), "ABC 123");
  EXPECT_TRUE(frame_->isEnabled());
  EXPECT_FALSE(frame_->Service().TerminalPaused());
}

}  // namespace
}  // namespace qel
