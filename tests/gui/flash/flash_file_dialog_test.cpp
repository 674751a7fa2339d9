// The flash bar's file dialog, driven as a user would: a name that does not
// exist yet may be chosen, and gets the default extension.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include "gui/flash/flash_file_list.h"
#include "tests/gui/gui_test_support.h"

namespace qel {
namespace {

TEST(FlashFileDialogTest, ANameStillToBeWrittenMayBeChosen) {
  test::App();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  bool typed = false;
  QTimer type;
  type.setInterval(10);
  QObject::connect(&type, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog || typed) return;
    typed = true;
    // Typed into the name field (selectFile leaves the field alone once it
    // has the focus), then Enter, as the user would press it.
    if (auto* field = dialog->findChild<QLineEdit*>("fileNameEdit")) {
      field->setText(dir.filePath("new_image"));
    } else {
      dialog->selectFile(dir.filePath("new_image"));
    }
    QMetaObject::invokeMethod(dialog, "accept");
  });
  // A dialog that refuses the name stays open (behind its own message);
  // both are closed here so that the test ends either way.
  QTimer giveUp;
  QObject::connect(&giveUp, &QTimer::timeout, [&giveUp] {
    giveUp.setInterval(50);
    if (QWidget* modal = QApplication::activeModalWidget()) {
      if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
        dialog->reject();
      } else {
        modal->close();
      }
    }
  });
  type.start();
  giveUp.start(5000);
  const QString chosen = CFlashFileList::DialogChooser(
      nullptr, dir.path(), QStringLiteral("DEF Files (*.def);;All Files (*)"),
      QStringLiteral("def"));
  EXPECT_TRUE(typed);
  EXPECT_EQ(chosen, dir.filePath("new_image.def"));
}

}  // namespace
}  // namespace qel
