/*
 * Tests that the frame's settings commands open their dialogs modally over the frame, and that OK
 * in the port settings dialog reaches the status bar and the profile. Each test arms a zero-delay
 * timer before the command, which blocks until its dialog closes; the timer then fires inside the
 * dialog's loop and closes it.
 */
#include "gui/frame/settings_commands.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QTimer>

#include "gui/dialogs/about_dialog.h"
#include "gui/dialogs/comm_settings_dialog.h"
#include "gui/dialogs/my_property_sheet.h"
#include "gui/frame/command_table.h"
#include "tests/gui/dialogs/dialog_fixture.h"

namespace qel {
namespace {

using SettingsCommandsTest = test::DialogTest;

TEST_F(SettingsCommandsTest, TheMenuCommandsOpenTheirDialogs) {
  auto frame = MakeFrame();
  frame->UpdateCommandUi();
  const struct {
    int id;
    const char* dialogClass;
  } cases[] = {
      {cmd::kPortSettings, "qel::CCommSettingsDialog"},
      {cmd::kOptions, "qel::CMyPropertySheet"},
      {cmd::kAbout, "qel::CAboutDialog"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialogClass);
    EXPECT_TRUE(frame->Action(c.id)->isEnabled());
    QString opened;
    // Armed before trigger(), which blocks; reject() ends the modal loop so the next case can
    // start.
    QTimer::singleShot(0, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      ASSERT_NE(modal, nullptr);
      opened = QString::fromLatin1(modal->metaObject()->className());
      EXPECT_EQ(modal->parentWidget(), frame.get());
      static_cast<QDialog*>(modal)->reject();
    });
    frame->Action(c.id)->trigger();
    // If no modal appeared, the lambda's assert returns early and `opened` stays empty, failing
    // here.
    EXPECT_EQ(opened, c.dialogClass);
  }
}

TEST_F(SettingsCommandsTest, OkOfTheSettingsDialogReachesTheStatusBar) {
  auto frame = MakeFrame();
  QTimer::singleShot(0, [] {
    auto* dialog = qobject_cast<CCommSettingsDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QComboBox*>("id1070")->setCurrentIndex(9);
    dialog->findChild<QComboBox*>("id1071")->setCurrentIndex(3);
    dialog->accept();
  });
  frame->Execute(cmd::kPortSettings);
  // The panes show the new port settings only once the command UI is updated.
  frame->UpdateCommandUi();
  EXPECT_EQ(frame->Pane(1)->text(), "Com 4");
  EXPECT_EQ(frame->Pane(2)->text(), "115200,N,8,1");
  // The accepted port is also written to the profile.
  EXPECT_EQ(IntOr("Termi", "ComPort"), 4);
}

}  // namespace
}  // namespace qel
