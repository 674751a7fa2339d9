// The File menu's commands as the main window runs them: the log file and
// the text transmit.

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "core/app/profile.h"
#include "gui/frame/command_table.h"
#include "gui/frame/main_frame.h"
#include "gui/terminal/log_commands.h"
#include "gui/terminal/termi_edit.h"
#include "gui/terminal/transmit_command.h"
#include "tests/gui/gui_test_support.h"

namespace qel {
namespace {

class FileCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::App();
    ASSERT_TRUE(dir_.isValid());
  }
  void Make(const std::string& device) {
    FrameOptions options;
    options.device = device;
    frame_ = std::make_unique<CMainFrame>(profile_, options);
    ASSERT_TRUE(frame_->Create());
    frame_->ShowWithCommand();
  }
  bool Enabled(int id) {
    frame_->UpdateCommandUi();
    return frame_->Action(id)->isEnabled();
  }
  QString Screen() const { return frame_->TermiEdit()->toPlainText(); }

  Profile profile_;
  test::ScriptedPrompter prompter_;
  QTemporaryDir dir_;
  std::unique_ptr<CMainFrame> frame_;
};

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
  EXPECT_EQ(frame_->windowTitle(), "QEL-Termi - " + QDir::toNativeSeparators(path));
  EXPECT_FALSE(Enabled(cmd::kOpenLog));
  EXPECT_TRUE(Enabled(cmd::kCloseLog));

  frame_->Execute(cmd::kPortOpen);
  ASSERT_TRUE(pty.Send("logged line\r\n"));
  QTRY_COMPARE(Screen(), QString("logged line\n"));

  frame_->Action(cmd::kCloseLog)->trigger();
  EXPECT_EQ(frame_->windowTitle(), "QEL-Termi");
  EXPECT_TRUE(Enabled(cmd::kOpenLog));
  EXPECT_FALSE(Enabled(cmd::kCloseLog));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll().contains("logged line")) << path.toStdString();

  // A log open at the window's close is closed with it.
  frame_->Action(cmd::kOpenLog)->trigger();
  ASSERT_TRUE(frame_->IsLogOpen());
  frame_->close();
  EXPECT_FALSE(frame_->IsLogOpen());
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
  EXPECT_EQ(pty.Received(7), "ABC 123");
  EXPECT_TRUE(frame_->isEnabled());
  EXPECT_FALSE(frame_->TerminalPaused());
}

}  // namespace
}  // namespace qel
