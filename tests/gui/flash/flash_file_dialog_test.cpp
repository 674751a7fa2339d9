// The flash bar's file dialog, driven as a user would: a name that does not
// exist yet may be chosen, and gets the default extension; an existing one
// is kept as typed.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <fstream>

#include "gui/flash/flash_file_list.h"
#include "tests/gui/gui_test_support.h"

namespace qel {
namespace {

// The extension goes only to a name that no file has: an existing file or
// device typed without one is chosen as typed (the dialog once made
// "image.def" of an existing "image").
TEST(FlashFileDialogTest, ANameStillToBeWrittenMayBeChosenAndAnExistingOneIsKept) {
  test::App();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  std::ofstream(dir.filePath("image").toStdString()) << "image";
  QString typing;
  bool typed = false;
  QTimer type;
  type.setInterval(10);
  QObject::connect(&type, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog || typed) return;
    typed = true;
    test::TypeIntoFileDialog(dialog, typing);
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
  const struct {
    QString typed;
    QString chosen;
  } cases[] = {
      {dir.filePath("new_image"), dir.filePath("new_image.def")},
      {dir.filePath("image"), dir.filePath("image")},
      {QStringLiteral("/dev/null"), QStringLiteral("/dev/null")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    typing = c.typed;
    typed = false;
    giveUp.start(5000);
    const QString chosen = CFlashFileList::DialogChooser(
        nullptr, dir.path(), QStringLiteral("DEF Files (*.def);;All Files (*)"),
        QStringLiteral("def"));
    giveUp.stop();
    EXPECT_TRUE(typed);
    EXPECT_EQ(chosen.toStdString(), c.chosen.toStdString());
  }
}

}  // namespace
}  // namespace qel
