#include "gui/frame/main_frame.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <memory>
#include <thread>

#include "core/app/profile.h"
#include "gui/flash/flash_file_list.h"
#include "gui/frame/command_table.h"
#include "gui/frame/flash_bar.h"
#include "gui/terminal/termi_edit.h"
#include "tests/gui/gui_test_support.h"

namespace qel {
namespace {

using test::App;

class MainFrameTest : public ::testing::Test {
 protected:
  void SetUp() override { App(); }

  // A created main window on the profile (and the pty when asked).
  std::unique_ptr<CMainFrame> MakeFrame(const std::string& device = {}) {
    FrameOptions options;
    options.device = device;
    auto frame = std::make_unique<CMainFrame>(profile_, options);
    EXPECT_TRUE(frame->Create());
    return frame;
  }
  std::unique_ptr<CMainFrame> MakeShownFrame(const std::string& device = {}) {
    auto frame = MakeFrame(device);
    frame->ShowWithCommand();
    frame->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    return frame;
  }
  static bool Enabled(CMainFrame& frame, int id) {
    frame.UpdateCommandUi();
    return frame.Action(id)->isEnabled();
  }
  static QString Plain(CMainFrame& frame) { return frame.TermiEdit()->toPlainText(); }

  Profile profile_;  // in memory, shared by the "restarts" of a test
  test::ScriptedPrompter prompter_;
};

TEST_F(MainFrameTest, EmptyProfileStartsClosedWithDefaultPanes) {
  auto frame = MakeFrame();
  frame->UpdateCommandUi();
  EXPECT_EQ(frame->windowTitle(), "QELTermi");
  EXPECT_EQ(frame->Pane(0)->text(), "Ready");
  EXPECT_EQ(frame->Pane(1)->text(), "Com 1");
  EXPECT_EQ(frame->Pane(2)->text(), "9600,n,8,1");
  EXPECT_EQ(frame->Pane(3)->text(), "");
  QLabel* key = frame->Pane(3);
  EXPECT_GE(key->width(), key->fontMetrics().horizontalAdvance("-----"));
  EXPECT_GE(frame->Pane(2)->width(), frame->Pane(2)->fontMetrics().horizontalAdvance("9600,n,8,1"));

  // The rules as the command table gives them, port closed and no log.
  for (int id : {cmd::kPortOpen, cmd::kPortSettings, cmd::kOpenLog, cmd::kFlashSelectFile,
                 cmd::kExit, cmd::kClearAll, cmd::kOptions, cmd::kAbout}) {
    EXPECT_TRUE(frame->RuleAllows(id)) << id;
  }
  for (int id : {cmd::kTransmit, cmd::kFlashErase, cmd::kFlashLoad, cmd::kFlashEraseLoad,
                 cmd::kSystemReset, cmd::kUpload, cmd::kPortClose, cmd::kCloseLog}) {
    EXPECT_FALSE(frame->RuleAllows(id)) << id;
  }
  // A command is available only when its rule allows it and it has a
  // handler: nothing pretends to work.
  for (const CommandInfo& c : Commands()) {
    EXPECT_EQ(frame->Action(c.id)->isEnabled(), frame->RuleAllows(c.id) && frame->HasHandler(c.id))
        << c.id;
  }
  EXPECT_TRUE(frame->Action(cmd::kPortOpen)->isEnabled());
  EXPECT_FALSE(frame->Action(cmd::kPortClose)->isEnabled());
}

TEST_F(MainFrameTest, CommandsAreFoundByIdWithTextsAndPrompts) {
  auto frame = MakeFrame();
  struct Case {
    int id;
    const char* text;
    const char* statusTip;
    const char* toolTip;
  };
  const Case cases[] = {
      {cmd::kPortOpen, "Port &Open", "Open the serial port", "Open Port"},
      {cmd::kFlashEraseLoad, "&Flash Erase && Load...",
       "Erase the flash and load the file into the flash memory", "Erase & Load Flash"},
      {cmd::kClearAll, "&Clear All", "Erase window", "Erase window"},
      {cmd::kExit, "E&xit", "Quit the application", "Exit"},
  };
  for (const Case& c : cases) {
    auto* action = frame->findChild<QAction*>(QStringLiteral("id%1").arg(c.id));
    ASSERT_NE(action, nullptr) << c.id;
    EXPECT_EQ(action->text(), c.text);
    EXPECT_EQ(action->statusTip(), c.statusTip);
    EXPECT_EQ(action->toolTip(), c.toolTip);
  }
  // Main toolbar buttons, left to right, gaps as separators.
  QStringList names;
  for (QAction* a : frame->MainToolBar()->actions()) {
    names << (a->isSeparator() ? QStringLiteral("|") : a->objectName());
  }
  EXPECT_EQ(names.join(' '),
            "id32771 id32772 id32773 | id32874 id32875 | id32887 | id57664 id57669");
  for (QAction* a : frame->MainToolBar()->actions()) {
    if (!a->isSeparator()) {
      EXPECT_FALSE(a->icon().isNull()) << a->objectName().toStdString();
    }
  }
  EXPECT_EQ(frame->MainToolBar()->windowTitle(), "Standard");
  EXPECT_EQ(frame->FlashBar()->windowTitle(), "QEL-Nx Flash");
}

TEST_F(MainFrameTest, PortOpenFlipsTheRulesAndShiftPageKeysFollowThem) {
  test::Pty pty;
  ASSERT_TRUE(pty.Ok());
  auto frame = MakeShownFrame(pty.SlavePath());
  frame->Execute(cmd::kPortOpen);
  ASSERT_TRUE(frame->Comm().IsPortOpen()) << prompter_.boxes.size();
  frame->UpdateCommandUi();
  for (int id : {cmd::kPortOpen, cmd::kPortSettings}) EXPECT_FALSE(frame->RuleAllows(id)) << id;
  for (int id : {cmd::kPortClose, cmd::kTransmit, cmd::kFlashErase, cmd::kFlashLoad,
                 cmd::kFlashEraseLoad, cmd::kSystemReset, cmd::kUpload}) {
    EXPECT_TRUE(frame->RuleAllows(id)) << id;
  }
  EXPECT_FALSE(frame->Action(cmd::kPortOpen)->isEnabled());
  EXPECT_TRUE(frame->Action(cmd::kPortClose)->isEnabled());

  // Shift+Page Up while open: nothing happens, and the key never reaches
  // the terminal (no selection, no text, nothing sent).
  CTermiEdit* edit = frame->TermiEdit();
  edit->setPlainText("line one\nline two");
  edit->moveCursor(QTextCursor::End);
  QTest::keyClick(edit, Qt::Key_PageUp, Qt::ShiftModifier);
  EXPECT_TRUE(frame->Comm().IsPortOpen());
  EXPECT_FALSE(edit->textCursor().hasSelection());
  EXPECT_EQ(pty.Received(1, 100), "");
  // Shift+Page Down is the accelerator of Port Close.
  QTest::keyClick(edit, Qt::Key_PageDown, Qt::ShiftModifier);
  EXPECT_FALSE(frame->Comm().IsPortOpen());
  QTest::keyClick(edit, Qt::Key_PageUp, Qt::ShiftModifier);
  EXPECT_TRUE(frame->Comm().IsPortOpen());
}

TEST_F(MainFrameTest, AcceleratorsWithoutCommandsDoNothing) {
  test::Pty pty;
  ASSERT_TRUE(pty.Ok());
  auto frame = MakeShownFrame(pty.SlavePath());
  frame->Execute(cmd::kPortOpen);
  ASSERT_TRUE(frame->Comm().IsPortOpen());
  CTermiEdit* edit = frame->TermiEdit();
  edit->setPlainText("abc");
  edit->selectAll();
  const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {
      {Qt::Key_C, Qt::ControlModifier},     {Qt::Key_V, Qt::ControlModifier},
      {Qt::Key_X, Qt::ControlModifier},     {Qt::Key_Z, Qt::ControlModifier},
      {Qt::Key_N, Qt::ControlModifier},     {Qt::Key_O, Qt::ControlModifier},
      {Qt::Key_S, Qt::ControlModifier},     {Qt::Key_Insert, Qt::ControlModifier},
      {Qt::Key_Insert, Qt::ShiftModifier},  {Qt::Key_Delete, Qt::ShiftModifier},
      {Qt::Key_Backspace, Qt::AltModifier}, {Qt::Key_F6, Qt::NoModifier},
      {Qt::Key_F6, Qt::ShiftModifier},
  };
  for (auto [key, mods] : keys) QTest::keyClick(edit, key, mods);
  EXPECT_EQ(edit->toPlainText(), "abc");
  EXPECT_EQ(pty.Received(1, 150), "");
  EXPECT_TRUE(prompter_.boxes.empty());
}

TEST_F(MainFrameTest, RightButtonOnABarOpensTheBarMenuButNotInTheTerminal) {
  auto frame = MakeShownFrame();
  QMenu* menu = frame->BarMenu();
  QStringList texts;
  for (QAction* a : menu->actions()) texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
  EXPECT_EQ(texts.join('|'), "&Main|&Flash bar|-|&Status Bar");

  QTest::mousePress(frame->TermiEdit()->viewport(), Qt::RightButton, {}, QPoint(20, 20));
  QTest::mouseRelease(frame->TermiEdit()->viewport(), Qt::RightButton, {}, QPoint(20, 20));
  EXPECT_FALSE(menu->isVisible());
  QTest::mousePress(frame->FlashBar()->FileList(), Qt::RightButton, {}, QPoint(5, 5));
  EXPECT_FALSE(menu->isVisible());

  for (QWidget* bar :
       {static_cast<QWidget*>(frame->MainToolBar()), static_cast<QWidget*>(frame->statusBar())}) {
    QTest::mousePress(bar, Qt::RightButton, {}, QPoint(bar->width() - 3, 3));
    EXPECT_TRUE(menu->isVisible());
    menu->hide();
  }
  // The menu's entries work: "&Flash bar" hides the flash bar.
  QTest::mousePress(frame->MainToolBar(), Qt::RightButton, {}, QPoint(2, 2));
  ASSERT_TRUE(menu->isVisible());
  menu->actions().at(1)->trigger();
  EXPECT_TRUE(frame->FlashBar()->isHidden());
}

TEST_F(MainFrameTest, ActivationGivesTheTerminalTheFocus) {
  auto frame = MakeShownFrame();
  auto* other = new QLineEdit(frame.get());  // somewhere else in the window
  other->show();
  other->setFocus();
  ASSERT_EQ(frame->focusWidget(), other);
  QEvent activation(QEvent::ActivationChange);
  QApplication::sendEvent(frame.get(), &activation);
  EXPECT_EQ(frame->focusWidget(), frame->TermiEdit());
}

TEST_F(MainFrameTest, HiddenFlashBarComesBackRightOfTheToolbarAfterRestart) {
  {
    auto frame = MakeShownFrame();
    frame->Execute(cmd::kViewFlashBar);
    frame->UpdateCommandUi();
    EXPECT_TRUE(frame->FlashBar()->isHidden());
    EXPECT_FALSE(frame->Action(cmd::kViewFlashBar)->isChecked());
    frame->close();
  }
  auto frame = MakeShownFrame();
  frame->UpdateCommandUi();
  EXPECT_FALSE(frame->FlashBar()->isHidden());
  EXPECT_TRUE(frame->Action(cmd::kViewFlashBar)->isChecked());
  EXPECT_EQ(frame->toolBarArea(frame->FlashBar()), Qt::TopToolBarArea);
  EXPECT_EQ(frame->toolBarArea(frame->MainToolBar()), Qt::TopToolBarArea);
  EXPECT_FALSE(frame->toolBarBreak(frame->FlashBar()));
  EXPECT_EQ(frame->FlashBar()->y(), frame->MainToolBar()->y());
  EXPECT_GT(frame->FlashBar()->x(), frame->MainToolBar()->x());
}

TEST_F(MainFrameTest, MaximisedCloseRestartsMaximisedWithItsNormalRectangle) {
  QRect normal;
  {
    auto frame = MakeShownFrame();
    frame->setGeometry(QRect(60, 70, 500, 300));
    QTest::qWait(20);
    normal = frame->geometry();
    frame->showMaximized();
    QTRY_VERIFY(frame->isMaximized());
    frame->close();
  }
  EXPECT_EQ(profile_.GetProfileIntA("Frame", "Status", -1), CMainFrame::kShowMaximized);
  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(profile_.GetProfileIntA("Frame", "Left", -1), normal.left() - work.left());
  EXPECT_EQ(
      profile_.GetProfileIntA("Frame", "Right", -1) - profile_.GetProfileIntA("Frame", "Left", -1),
      normal.width());
  auto frame = MakeShownFrame();
  QTRY_VERIFY(frame->isMaximized());
  EXPECT_EQ(frame->normalGeometry(), normal);
}

TEST_F(MainFrameTest, SavedPlacementNeedsAllFiveKeys) {
  const QRect screen(0, 0, 1024, 768);
  const QRect work(0, 30, 1024, 700);
  auto store = [this](int status, int top, int left, int bottom, int right) {
    profile_.WriteProfileInt("Frame", "Status", status);
    profile_.WriteProfileInt("Frame", "Top", top);
    profile_.WriteProfileInt("Frame", "Left", left);
    profile_.WriteProfileInt("Frame", "Bottom", bottom);
    profile_.WriteProfileInt("Frame", "Right", right);
  };
  store(1, 10, 20, 310, 420);
  auto placement = CMainFrame::SavedPlacement(profile_, work, screen);
  ASSERT_TRUE(placement);
  EXPECT_EQ(placement->showCommand, 1);
  EXPECT_EQ(placement->rect, QRect(20, 40, 400, 300));  // work-area coordinates

  for (const char* key : {"Status", "Top", "Left", "Bottom", "Right"}) {
    store(1, 10, 20, 310, 420);
    profile_.WriteProfileInt("Frame", key, -1);
    EXPECT_FALSE(CMainFrame::SavedPlacement(profile_, work, screen)) << key;
  }
  // Far off to the right and below: an icon's worth stays on the screen.
  store(1, 5000, 5000, 5300, 5400);
  placement = CMainFrame::SavedPlacement(profile_, work, screen);
  ASSERT_TRUE(placement);
  EXPECT_EQ(placement->rect.topLeft(),
            QPoint(1024 - CMainFrame::kIconSize, 768 - CMainFrame::kIconSize));
  // An empty rectangle is no placement.
  store(1, 10, 400, 310, 20);
  EXPECT_FALSE(CMainFrame::SavedPlacement(profile_, work, screen));

  // A frame started with one key -1 takes the default placement and shows normally.
  store(CMainFrame::kShowMaximized, 10, 20, 310, -1);
  auto frame = MakeShownFrame();
  EXPECT_FALSE(frame->isMaximized());
  EXPECT_FALSE(frame->isMinimized());
}

TEST_F(MainFrameTest, MinimisedPlacementStartsMinimised) {
  profile_.WriteProfileInt("Frame", "Status", CMainFrame::kShowMinimized);
  profile_.WriteProfileInt("Frame", "Top", 10);
  profile_.WriteProfileInt("Frame", "Left", 20);
  profile_.WriteProfileInt("Frame", "Bottom", 310);
  profile_.WriteProfileInt("Frame", "Right", 420);
  auto frame = MakeFrame();
  frame->ShowWithCommand();
  EXPECT_TRUE(frame->isMinimized());
}

}  // namespace
}  // namespace qel
