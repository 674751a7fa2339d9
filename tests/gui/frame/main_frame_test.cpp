#include "gui/frame/main_frame.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolTip>
#include <climits>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "core/app/profile.h"
#include "core/serial/port_backend.h"
#include "gui/flash/flash_file_list.h"
#include "gui/frame/command_table.h"
#include "gui/frame/flash_bar.h"
#include "gui/frame/status_panes.h"
#include "gui/frame/window_placement.h"
#include "gui/terminal/termi_edit.h"
#include "sim/board/demo_device.h"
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
  // A command's action, found as the menus and toolbars find it: by its id.
  static QAction* ById(CMainFrame& frame, int id) {
    return frame.findChild<QAction*>(QStringLiteral("id%1").arg(id));
  }
  static bool Enabled(CMainFrame& frame, int id) {
    frame.UpdateCommandUi();
    QAction* action = ById(frame, id);
    return action && action->isEnabled();
  }
  static QToolBar* MainBar(CMainFrame& frame) {
    return frame.findChild<QToolBar*>(QStringLiteral("id%1").arg(CMainFrame::kToolBarId));
  }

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
}

// When a dialog or message box closes, the keyboard is back in the terminal
// (nothing else gives it back without a window manager), and a box over a
// dialog gives it back to that dialog.
TEST_F(MainFrameTest, ClosingADialogGivesTheKeyboardBackToTheTerminal) {
  auto frame = MakeShownFrame();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
  frame->TermiEdit()->setFocus();
  QDialog dialog(frame.get());
  auto* field = new QLineEdit(&dialog);
  QDialog box(&dialog);
  QTimer::singleShot(0, &dialog, [&] {
    field->setFocus();
    QTimer::singleShot(0, &box, [&] {
      QTimer::singleShot(0, &box, &QDialog::accept);
      box.exec();
      QTest::qWait(20);
      EXPECT_EQ(QApplication::activeWindow(), &dialog);
      EXPECT_EQ(QApplication::focusWidget(), field);
      dialog.accept();
    });
  });
  dialog.exec();
  QTest::qWait(20);
  EXPECT_EQ(QApplication::activeWindow(), frame.get());
  EXPECT_EQ(QApplication::focusWidget(), frame->TermiEdit());
}

// The port pane names the device in use: the device given for the run, or
// the one the profile maps the COM number to; a number without a mapping
// keeps "Com N". A long path is shortened, whole in the tool tip.
TEST_F(MainFrameTest, PortPaneNamesTheDeviceInUse) {
  const std::string longPath = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  const struct {
    std::string device;
    int comPort;
    std::string mapping;  // of the COM number in the profile
    QString shown;
  } cases[] = {{"", 3, "", "Com 3"},
               {"demo", 3, "", "demo"},
               {"/dev/ttyUSB0", 1, "", "/dev/ttyUSB0"},
               {"", 4, "tcp://bench:4001", "tcp://bench:4001"},
               {"", 5, "demo", "demo"},
               {"demo", 4, "tcp://bench:4001", "demo"},
               {longPath, 1, "", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device + " COM" + std::to_string(c.comPort));
    profile_.WriteProfileInt("Termi", "ComPort", c.comPort);
    profile_.WriteProfileStringA("Ports", "COM" + std::to_string(c.comPort), c.mapping);
    auto frame = MakeFrame(c.device);
    frame->UpdateCommandUi();
    QLabel* pane = frame->Pane(1);
    if (c.device == longPath) {
      EXPECT_LT(pane->text().size(), static_cast<qsizetype>(longPath.size()));
      EXPECT_TRUE(pane->text().startsWith("/dev/serial")) << pane->text().toStdString();
      EXPECT_TRUE(pane->text().endsWith("port0")) << pane->text().toStdString();
      EXPECT_EQ(pane->toolTip().toStdString(), longPath);
    } else {
      EXPECT_EQ(pane->text(), c.shown);
    }
    EXPECT_GE(pane->width(), pane->fontMetrics().horizontalAdvance(pane->text()));
  }
}

// Which commands the port state enables, as the menus show it: before Port
// Open, after it, and after Port Close again. Triggering a disabled
// command does nothing.
TEST_F(MainFrameTest, PortStateEnablesTheCommandsThatNeedIt) {
  test::Pty pty;
  ASSERT_TRUE(pty.Ok());
  auto frame = MakeShownFrame(pty.SlavePath());
  struct Case {
    int id;
    bool closed;
    bool open;
  } const cases[] = {
      {cmd::kPortOpen, true, false},    {cmd::kPortClose, false, true},
      {cmd::kTransmit, false, true},    {cmd::kFlashErase, false, true},
      {cmd::kFlashLoad, false, true},   {cmd::kFlashEraseLoad, false, true},
      {cmd::kSystemReset, false, true}, {cmd::kOpenLog, true, true},
      {cmd::kCloseLog, false, false},   {cmd::kFlashSelectFile, true, true},
      {cmd::kExit, true, true},         {cmd::kClearAll, true, true},
      {cmd::kViewFlashBar, true, true},
  };
  for (const Case& c : cases) EXPECT_EQ(Enabled(*frame, c.id), c.closed) << c.id;

  // Port Close while closed does nothing; Port Open opens.
  ById(*frame, cmd::kPortClose)->trigger();
  EXPECT_FALSE(frame->Comm().IsPortOpen());
  ById(*frame, cmd::kPortOpen)->trigger();
  ASSERT_TRUE(frame->Comm().IsPortOpen()) << prompter_.boxes.size();
  for (const Case& c : cases) EXPECT_EQ(Enabled(*frame, c.id), c.open) << c.id;

  // Clear All empties the window, port open or not.
  frame->TermiEdit()->setPlainText("some text");
  ById(*frame, cmd::kClearAll)->trigger();
  EXPECT_EQ(frame->TermiEdit()->toPlainText(), "");

  // A second Port Open is refused by its rule even when called directly.
  frame->Execute(cmd::kPortOpen);
  EXPECT_TRUE(frame->Comm().IsPortOpen());
  ById(*frame, cmd::kPortClose)->trigger();
  EXPECT_FALSE(frame->Comm().IsPortOpen());
  for (const Case& c : cases) EXPECT_EQ(Enabled(*frame, c.id), c.closed) << c.id;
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
  for (QAction* a : MainBar(*frame)->actions()) {
    names << (a->isSeparator() ? QStringLiteral("|") : a->objectName());
  }
  EXPECT_EQ(names.join(' '),
            "id32771 id32772 id32773 | id32874 id32875 | id32887 | id57664 id57669");
  for (QAction* a : MainBar(*frame)->actions()) {
    if (!a->isSeparator()) {
      EXPECT_FALSE(a->icon().isNull()) << a->objectName().toStdString();
    }
  }
  EXPECT_EQ(MainBar(*frame)->windowTitle(), "Standard");
  EXPECT_EQ(frame->FlashBar()->windowTitle(), "QEL-Nx Flash");
}

TEST_F(MainFrameTest, ShiftPageKeysFollowThePortRules) {
  test::Pty pty;
  ASSERT_TRUE(pty.Ok());
  auto frame = MakeShownFrame(pty.SlavePath());
  ById(*frame, cmd::kPortOpen)->trigger();
  ASSERT_TRUE(frame->Comm().IsPortOpen()) << prompter_.boxes.size();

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
  auto* menu = frame->findChild<QMenu*>(QStringLiteral("menu138"));
  ASSERT_NE(menu, nullptr);
  QStringList texts;
  for (QAction* a : menu->actions()) texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
  EXPECT_EQ(texts.join('|'), "&Main|&Flash bar|-|&Status Bar");

  QTest::mousePress(frame->TermiEdit()->viewport(), Qt::RightButton, {}, QPoint(20, 20));
  QTest::mouseRelease(frame->TermiEdit()->viewport(), Qt::RightButton, {}, QPoint(20, 20));
  EXPECT_FALSE(menu->isVisible());
  QTest::mousePress(frame->FlashBar()->FileList(), Qt::RightButton, {}, QPoint(5, 5));
  EXPECT_FALSE(menu->isVisible());
  // Every press is released once the menu is gone: a button left down keeps
  // the application from sending hover events to the windows of later tests.
  QTest::mouseRelease(frame->FlashBar()->FileList(), Qt::RightButton, {}, QPoint(5, 5));

  for (QWidget* bar :
       {static_cast<QWidget*>(MainBar(*frame)), static_cast<QWidget*>(frame->statusBar())}) {
    QTest::mousePress(bar, Qt::RightButton, {}, QPoint(bar->width() - 3, 3));
    EXPECT_TRUE(menu->isVisible());
    menu->hide();
    QTest::mouseRelease(bar, Qt::RightButton, {}, QPoint(bar->width() - 3, 3));
  }
  // The menu's entries work: "&Flash bar" hides the flash bar.
  QTest::mousePress(MainBar(*frame), Qt::RightButton, {}, QPoint(2, 2));
  ASSERT_TRUE(menu->isVisible());
  menu->actions().at(1)->trigger();
  EXPECT_TRUE(frame->FlashBar()->isHidden());
  // A click on an entry closes the menu; trigger() does not.
  menu->hide();
  QTest::mouseRelease(MainBar(*frame), Qt::RightButton, {}, QPoint(2, 2));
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
    ById(*frame, cmd::kViewFlashBar)->trigger();
    frame->UpdateCommandUi();
    EXPECT_TRUE(frame->FlashBar()->isHidden());
    EXPECT_FALSE(ById(*frame, cmd::kViewFlashBar)->isChecked());
    frame->close();
  }
  auto frame = MakeShownFrame();
  frame->UpdateCommandUi();
  EXPECT_FALSE(frame->FlashBar()->isHidden());
  EXPECT_TRUE(ById(*frame, cmd::kViewFlashBar)->isChecked());
  EXPECT_EQ(frame->toolBarArea(frame->FlashBar()), Qt::TopToolBarArea);
  EXPECT_EQ(frame->toolBarArea(MainBar(*frame)), Qt::TopToolBarArea);
  EXPECT_FALSE(frame->toolBarBreak(frame->FlashBar()));
  EXPECT_EQ(frame->FlashBar()->y(), MainBar(*frame)->y());
  EXPECT_GT(frame->FlashBar()->x(), MainBar(*frame)->x());
}

TEST_F(MainFrameTest, MaximisedCloseRestartsMaximisedWithItsNormalRectangle) {
  QRect normal;
  {
    auto frame = MakeShownFrame();
    frame->setGeometry(QRect(60, 70, 500, 300));
    QTest::qWait(20);
    normal = frame->geometry();
    frame->showMaximized();
    QEL_WAIT_UNTIL(frame->isMaximized());
    frame->close();
  }
  EXPECT_EQ(profile_.GetProfileIntA("Frame", "Status", -1), WindowPlacement::kShowMaximized);
  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(profile_.GetProfileIntA("Frame", "Left", -1), normal.left() - work.left());
  EXPECT_EQ(
      profile_.GetProfileIntA("Frame", "Right", -1) - profile_.GetProfileIntA("Frame", "Left", -1),
      normal.width());
  auto frame = MakeShownFrame();
  QEL_WAIT_UNTIL(frame->isMaximized());
  EXPECT_EQ(frame->normalGeometry(), normal);
}

TEST_F(MainFrameTest, SavedPlacementNeedsAllFiveKeys) {
  const QRect work(0, 30, 1024, 700);
  const std::vector<QRect> areas{work};
  auto store = [this](int status, int top, int left, int bottom, int right) {
    profile_.WriteProfileInt("Frame", "Status", status);
    profile_.WriteProfileInt("Frame", "Top", top);
    profile_.WriteProfileInt("Frame", "Left", left);
    profile_.WriteProfileInt("Frame", "Bottom", bottom);
    profile_.WriteProfileInt("Frame", "Right", right);
  };
  store(1, 10, 20, 310, 420);
  auto placement = WindowPlacement::Saved(profile_, work, areas);
  ASSERT_TRUE(placement);
  EXPECT_EQ(placement->showCommand, 1);
  EXPECT_EQ(placement->rect, QRect(20, 40, 400, 300));  // work-area coordinates

  for (const char* key : {"Status", "Top", "Left", "Bottom", "Right"}) {
    store(1, 10, 20, 310, 420);
    profile_.WriteProfileInt("Frame", key, -1);
    EXPECT_FALSE(WindowPlacement::Saved(profile_, work, areas)) << key;
  }
  // An empty rectangle is no placement.
  store(1, 10, 400, 310, 20);
  EXPECT_FALSE(WindowPlacement::Saved(profile_, work, areas));

  // A frame started with one key -1 takes the default placement and shows normally.
  store(WindowPlacement::kShowMaximized, 10, 20, 310, -1);
  auto frame = MakeShownFrame();
  EXPECT_FALSE(frame->isMaximized());
  EXPECT_FALSE(frame->isMinimized());
}

// Whatever the profile says, the window lies wholly on a screen that exists,
// frame included, no larger than its work area and no smaller than its least
// size: the screen it overlaps most, else the primary one.
TEST_F(MainFrameTest, SavedPlacementIsFittedToTheScreens) {
  const QRect primary(0, 30, 1024, 700);  // below a panel
  const QRect second(1024, 0, 800, 600);
  const std::vector<QRect> areas{primary, second};
  const QSize minimum(300, 200);
  const QMargins frame(4, 24, 4, 4);
  struct Case {
    const char* name;
    int top, left, bottom, right;
    QRect fitted;
  } cases[] = {
      {"inside", 10, 20, 310, 420, QRect(20, 54, 400, 300)},
      {"huge", 0, 0, 100000, 100000, QRect(4, 54, 1016, 672)},
      {"far off", 50000, 90000, 50300, 90400, QRect(620, 426, 400, 300)},
      {"far off the other way", -50000, -90000, -49700, -89600, QRect(4, 54, 400, 300)},
      {"extremes", INT_MIN + 1, INT_MIN + 1, INT_MAX, INT_MAX, QRect(4, 54, 1016, 672)},
      {"one pixel", 10, 20, 11, 21, QRect(20, 54, 300, 200)},
      {"title bar above the work area", -20, 20, 280, 420, QRect(20, 54, 400, 300)},
      {"mostly on the second screen", 0, 1100, 300, 1500, QRect(1100, 30, 400, 300)},
      {"across the right edge of the second", 100, 1700, 400, 2000, QRect(1520, 130, 300, 300)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    profile_.WriteProfileInt("Frame", "Status", 1);
    profile_.WriteProfileInt("Frame", "Top", c.top);
    profile_.WriteProfileInt("Frame", "Left", c.left);
    profile_.WriteProfileInt("Frame", "Bottom", c.bottom);
    profile_.WriteProfileInt("Frame", "Right", c.right);
    auto placement = WindowPlacement::Saved(profile_, primary, areas, minimum, frame);
    ASSERT_TRUE(placement);
    EXPECT_EQ(placement->rect, c.fitted);
    const QRect outer = placement->rect.marginsAdded(frame);
    EXPECT_TRUE(primary.contains(outer) || second.contains(outer));
  }
}

// On the screen there is: a placement far off and too large, or too small,
// shows the whole window, and the status panes side by side.
TEST_F(MainFrameTest, AnAbsurdPlacementShowsTheWholeWindow) {
  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  const struct {
    int top, left, bottom, right;
  } cases[] = {{0, 0, 100000, 100000}, {50000, 90000, 50300, 90400}, {10, 10, 11, 11}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.right);
    profile_.WriteProfileInt("Frame", "Status", 1);
    profile_.WriteProfileInt("Frame", "Top", c.top);
    profile_.WriteProfileInt("Frame", "Left", c.left);
    profile_.WriteProfileInt("Frame", "Bottom", c.bottom);
    profile_.WriteProfileInt("Frame", "Right", c.right);
    auto frame = MakeShownFrame();
    QTest::qWait(20);
    EXPECT_TRUE(work.contains(frame->frameGeometry())) << frame->frameGeometry().x();
    // The panes do not overlap.
    std::vector<QRect> panes;
    for (int i = 0; i < StatusPanes::kCount; ++i) {
      QLabel* pane = frame->Pane(i);
      ASSERT_NE(pane, nullptr);
      panes.push_back(QRect(pane->mapTo(frame.get(), QPoint(0, 0)), pane->size()));
      EXPECT_TRUE(frame->rect().contains(panes.back())) << i;
    }
    for (size_t i = 0; i < panes.size(); ++i) {
      for (size_t j = i + 1; j < panes.size(); ++j) {
        EXPECT_FALSE(panes[i].intersects(panes[j]))
            << i << " " << j << " " << panes[i].x() << "+" << panes[i].width() << " "
            << panes[j].x() << "+" << panes[j].width() << " frame " << frame->width() << "x"
            << frame->height() << " min " << frame->minimumWidth();
      }
    }
  }
}

TEST_F(MainFrameTest, MinimisedPlacementStartsMinimised) {
  profile_.WriteProfileInt("Frame", "Status", WindowPlacement::kShowMinimized);
  profile_.WriteProfileInt("Frame", "Top", 10);
  profile_.WriteProfileInt("Frame", "Left", 20);
  profile_.WriteProfileInt("Frame", "Bottom", 310);
  profile_.WriteProfileInt("Frame", "Right", 420);
  auto frame = MakeFrame();
  frame->ShowWithCommand();
  EXPECT_TRUE(frame->isMinimized());
}

// Alt with a menu key opens that menu; Alt with any other letter is no
// character: neither sends anything to the board nor shows anything.
TEST_F(MainFrameTest, AltKeysOpenMenusAndSendNothing) {
  test::Pty pty;
  ASSERT_TRUE(pty.Ok());
  auto frame = MakeShownFrame(pty.SlavePath());
  ById(*frame, cmd::kPortOpen)->trigger();
  ASSERT_TRUE(frame->Comm().IsPortOpen());
  CTermiEdit* edit = frame->TermiEdit();
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_Q, Qt::AltModifier);
  QTest::keyClick(edit, Qt::Key_Z, Qt::AltModifier | Qt::ShiftModifier);
  EXPECT_EQ(edit->toPlainText(), "");
  EXPECT_EQ(pty.Received(1, 150), "");

  QMenu* file = nullptr;
  for (QAction* a : frame->menuBar()->actions()) {
    if (a->text() == "&File") file = a->menu();
  }
  ASSERT_NE(file, nullptr);
  QTest::keyClick(edit, Qt::Key_F, Qt::AltModifier);
  QEL_WAIT_UNTIL(file->isVisible());
  file->hide();
  EXPECT_EQ(pty.Received(1, 100), "");
}

// Every row of the command table becomes one action of the window with the
// row's text and keys; a row in a menu runs something; no id and no key is
// in two rows (a key in two rows would run whichever Qt finds first).
TEST_F(MainFrameTest, EveryRowOfTheCommandTableIsOneActionWithItsTextAndKeys) {
  auto frame = MakeFrame();
  std::set<int> ids;
  std::set<int> keys;
  for (const CommandInfo& row : Commands()) {
    SCOPED_TRACE(row.id);
    EXPECT_TRUE(ids.insert(row.id).second) << "id in two rows";
    QAction* action = ById(*frame, row.id);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), QString::fromLatin1(row.menuText.data(), row.menuText.size()));
    EXPECT_EQ(action->shortcuts(), KeysOf(row));
    EXPECT_EQ(action->isCheckable(), row.checked != nullptr);
    if (!row.menuText.empty()) {
      EXPECT_NE(row.run, nullptr) << "a menu entry that does nothing";
    }
    for (const QKeySequence& key : KeysOf(row)) {
      EXPECT_TRUE(keys.insert(key[0].toCombined()).second) << "key in two rows";
      EXPECT_TRUE(IsAccelerator(key));
    }
  }
  EXPECT_FALSE(IsAccelerator(QKeySequence(Qt::Key_A)));
  EXPECT_FALSE(IsAccelerator(QKeySequence(Qt::CTRL | Qt::Key_K)));
}

// A command runs only while its window is enabled (a service operation owns
// a disabled window), whether it comes from the window or from a key.
TEST_F(MainFrameTest, ADisabledWindowTakesNoCommand) {
  auto frame = MakeShownFrame();
  CTermiEdit* edit = frame->TermiEdit();
  edit->setPlainText("kept");
  frame->setEnabled(false);
  frame->Execute(cmd::kClearAll);
  ById(*frame, cmd::kClearAll)->trigger();
  EXPECT_EQ(edit->toPlainText(), "kept");
  frame->setEnabled(true);
  frame->Execute(cmd::kClearAll);
  EXPECT_EQ(edit->toPlainText(), "");
}

// Counts the timer events the application delivers, except the terminal
// caret's blink (its text control's own timer).
class TimerSpy : public QObject {
 public:
  TimerSpy() { qApp->installEventFilter(this); }
  ~TimerSpy() override { qApp->removeEventFilter(this); }
  QStringList seen;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Timer && !watched->inherits("QWidgetTextControl")) {
      seen << QString::fromLatin1(watched->metaObject()->className());
    }
    return false;
  }
};

// The first look: a new profile (local echo on) on a board like the
// built-in demo board shows what is typed once, then the board's answer.
TEST_F(MainFrameTest, TypedTextShowsOnceOnTheDemoBoardWithANewProfile) {
  RegisterPortBackend("demo-first-look", [] {
    sim::BoardConfig config;
    config.monitor = true;
    return std::make_unique<sim::DemoDevice>(config);
  });
  auto frame = MakeShownFrame("demo-first-look");
  frame->Execute(cmd::kPortOpen);
  ASSERT_TRUE(frame->Comm().IsPortOpen());
  QEL_WAIT_EQ(frame->TermiEdit()->toPlainText(), QStringLiteral("QEL-Nx simulated board\nQEL> "));
  frame->TermiEdit()->setFocus();
  QTest::keyClicks(frame->TermiEdit(), "hello\r");
  QEL_WAIT_EQ(frame->TermiEdit()->toPlainText(),
              QStringLiteral("QEL-Nx simulated board\nQEL> hello<LF>\n"
                             "unknown command: hello (help lists the commands)\nQEL> "));
  frame->Execute(cmd::kPortClose);
  RegisterPortBackend("demo-first-look", nullptr);
}

// An idle window polls nothing: with the port closed, and with it open and
// the board quiet, no timer but the caret's fires. What the commands and
// panes show is refreshed when it changes, not on a clock.
TEST_F(MainFrameTest, AnIdleWindowRunsNoTimerButTheCaretsBlink) {
  RegisterPortBackend("demo-idle", [] { return std::make_unique<sim::DemoDevice>(); });
  auto frame = MakeShownFrame("demo-idle");
  frame->TermiEdit()->setFocus();
  QTest::qWait(300);  // the window settles
  {
    TimerSpy spy;
    QTest::qWait(800);
    EXPECT_EQ(spy.seen.join(QLatin1Char(',')).toStdString(), "") << "port closed";
  }
  frame->Execute(cmd::kPortOpen);
  ASSERT_TRUE(frame->Comm().IsPortOpen());
  QEL_WAIT_UNTIL(!frame->TermiEdit()->toPlainText().isEmpty());  // the board's greeting
  QTest::qWait(300);
  {
    TimerSpy spy;
    QTest::qWait(800);
    EXPECT_EQ(spy.seen.join(QLatin1Char(',')).toStdString(), "") << "port open, board quiet";
  }
}

// A port whose device has a power switch (the simulated board) brings the
// "Demo board" menu; its "Power cycle" restarts the board, which greets with
// its reset prompt. A port without one has no such menu.
TEST_F(MainFrameTest, PowerCycleMenuFollowsTheOpenPort) {
  RegisterPortBackend("demo-power-menu", [] { return std::make_unique<sim::DemoDevice>(); });
  auto frame = MakeShownFrame("demo-power-menu");
  auto* menu = frame->findChild<QMenu*>(QStringLiteral("powerMenu"));
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->title(), "&Demo board");
  QAction* power = ById(*frame, cmd::kDemoPowerCycle);
  ASSERT_NE(power, nullptr);
  EXPECT_EQ(power->text(), "&Power cycle");
  EXPECT_FALSE(Enabled(*frame, cmd::kDemoPowerCycle));
  EXPECT_FALSE(menu->menuAction()->isVisible());

  ById(*frame, cmd::kPortOpen)->trigger();
  ASSERT_TRUE(frame->Comm().IsPortOpen());
  EXPECT_TRUE(Enabled(*frame, cmd::kDemoPowerCycle));
  EXPECT_TRUE(menu->menuAction()->isVisible());
  QEL_WAIT_UNTIL(!frame->TermiEdit()->toPlainText().isEmpty());  // the banner
  frame->TermiEdit()->Clear();
  power->trigger();
  QEL_WAIT_EQ(frame->TermiEdit()->toPlainText(), QString("&"));

  ById(*frame, cmd::kPortClose)->trigger();
  EXPECT_FALSE(Enabled(*frame, cmd::kDemoPowerCycle));
  EXPECT_FALSE(menu->menuAction()->isVisible());

  test::Pty pty;
  ASSERT_TRUE(pty.Ok());
  auto plain = MakeShownFrame(pty.SlavePath());
  ById(*plain, cmd::kPortOpen)->trigger();
  ASSERT_TRUE(plain->Comm().IsPortOpen());
  EXPECT_FALSE(Enabled(*plain, cmd::kDemoPowerCycle));
  EXPECT_FALSE(plain->findChild<QMenu*>(QStringLiteral("powerMenu"))->menuAction()->isVisible());
}

// While System Reset waits for the board the window and its menus are
// disabled; the reset dialog offers the open port's power switch itself.
TEST_F(MainFrameTest, ResetDialogSwitchesThePowerOfTheOpenPort) {
  RegisterPortBackend("demo-reset-dialog", [] { return std::make_unique<sim::DemoDevice>(); });
  auto frame = MakeShownFrame("demo-reset-dialog");
  ById(*frame, cmd::kPortOpen)->trigger();
  ASSERT_TRUE(frame->Comm().IsPortOpen());
  prompter_.answers = {Answer::Ok};  // "Do you really want to erase the flash ...?"
  bool pressed = false;
  bool gaveUp = false;
  QTimer press;
  press.setInterval(1);
  QObject::connect(&press, &QTimer::timeout, [&] {
    auto* button = frame->findChild<QPushButton*>(QStringLiteral("powerCycle"));
    if (!button || !button->isVisible() || pressed) return;
    EXPECT_FALSE(frame->isEnabled());
    pressed = true;
    button->click();
  });
  // Without the switch the reset would wait for the board forever.
  QTimer giveUp;
  giveUp.setSingleShot(true);
  QObject::connect(&giveUp, &QTimer::timeout, [&] {
    gaveUp = true;
    frame->Service().StopService();
  });
  press.start();
  giveUp.start(10000);
  ById(*frame, cmd::kSystemReset)->trigger();
  press.stop();
  giveUp.stop();
  EXPECT_TRUE(pressed);
  EXPECT_FALSE(gaveUp);  // the board asked for and took the reset string
  EXPECT_TRUE(frame->isEnabled());
  EXPECT_EQ(prompter_.boxes.size(), 1u);  // the question, and no failure
}

// "ToolTips" at 0 takes the tool tips of both bars and the status-bar
// prompts of the flash bar; the main toolbar keeps its prompts.
TEST_F(MainFrameTest, ToolTipsSettingGovernsTheBarsTipsAndFlashBarPrompts) {
  struct Case {
    int toolTips;
    bool mainTip, mainPrompt, flashTip, flashPrompt;
  } const cases[] = {
      {1, true, true, true, true},
      {0, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toolTips);
    profile_.WriteProfileInt("General", "ToolTips", c.toolTips);
    auto frame = MakeShownFrame();
    auto button = [&frame](QToolBar* bar, int id) {
      return bar->widgetForAction(ById(*frame, id));
    };
    const struct {
      QWidget* button;
      bool tip, prompt;
      const char* text;
    } bars[] = {
        {button(MainBar(*frame), cmd::kPortOpen), c.mainTip, c.mainPrompt, "Open the serial port"},
        {button(frame->FlashBar(), cmd::kFlashErase), c.flashTip, c.flashPrompt,
         "Erase the flash on the QEL-Nx"},
    };
    for (const auto& b : bars) {
      ASSERT_NE(b.button, nullptr);
      frame->statusBar()->clearMessage();
      QTest::mouseMove(frame.get(), QPoint(1, frame->height() / 2));
      QTest::mouseMove(b.button);
      // The hover's events are served before the prompt is looked at.
      QTest::qWait(50);
      EXPECT_EQ(frame->statusBar()->currentMessage(), b.prompt ? QString(b.text) : QString());
      QToolTip::hideText();
      QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), b.button->mapToGlobal(QPoint(2, 2)));
      QApplication::sendEvent(b.button, &help);
      EXPECT_EQ(QToolTip::isVisible(), b.tip) << b.text;
      QToolTip::hideText();
    }
  }
}

// The CAP and NUM panes show the lock keys from the start, as the window
// system tells them; where it tells nothing they stay empty.
TEST_F(MainFrameTest, LockKeyPanesAreFilledAtStart) {
  struct Case {
    std::optional<LockKeys> keys;
    const char* cap;
    const char* num;
  } const cases[] = {
      {LockKeys{true, true}, "CAP", "NUM"},
      {LockKeys{false, true}, "", "NUM"},
      {LockKeys{true, false}, "CAP", ""},
      {std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    QStatusBar bar;
    StatusPanes panes(bar, [&c] { return c.keys; });
    EXPECT_EQ(panes.Pane(StatusPanes::kCaps)->text(), c.cap);
    EXPECT_EQ(panes.Pane(StatusPanes::kNum)->text(), c.num);
    // Sized for the text either way, so the bar does not jump.
    EXPECT_GE(panes.Pane(StatusPanes::kCaps)->width(),
              panes.Pane(StatusPanes::kCaps)->fontMetrics().horizontalAdvance("CAP"));
  }
}

}  // namespace
}  // namespace qel
