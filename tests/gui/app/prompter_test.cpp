// The message boxes of the window: a name of any length still gives a box
// that fits on the screen, the name shortened in the middle.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include "gui/app/prompter.h"
#include "gui/app/short_names.h"
#include "tests/gui/gui_test_support.h"

namespace qel {
namespace {

TEST(ShortenLongNames, CutsOnlyOverlongRunsInTheMiddle) {
  const QString path = "/dev/" + QString(200000, QLatin1Char('x')) + "/ttyUSB0";
  const QString shortened = ShortenLongNames(path);
  EXPECT_EQ(shortened.size(), kMaxShownName);
  EXPECT_TRUE(shortened.startsWith("/dev/xxx"));
  EXPECT_TRUE(shortened.endsWith("xxx/ttyUSB0"));
  EXPECT_TRUE(shortened.contains(QChar(0x2026)));

  const struct {
    QString text;
    int max;
    QString shown;
  } cases[] = {
      {"Invalid port settings\n/dev/ttyS0: No such file", 10,
       "Invalid port settings\n/dev…tyS0: No such file"},
      {"exactly10c and 12characters", 10, "exactly10c and 12ch…cters"},
      {"  blanks\tkept \n", 10, "  blanks\tkept \n"},
      {"", 10, ""},
      // A character outside the basic plane is never cut in two.
      {QString::fromUtf8("ab\xF0\x9F\x98\x80"
                         "cdefgh"),
       7, QString::fromUtf8("ab…fgh")},
      {QString::fromUtf8("abcdefg\xF0\x9F\x98\x80"
                         "hi"),
       7, QString::fromUtf8("abc…hi")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(ShortenLongNames(c.text, c.max), c.shown);
  }
}

// The message box itself (no prompter installed): 200,000 characters of a
// device name give a box that fits on the screen, its OK button on it.
TEST(MessageBox, ALongNameGivesABoxThatFitsOnTheScreen) {
  test::App();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const QString device = "/dev/" + QString(200000, QLatin1Char('x'));
  QRect shown;
  QString text;
  QTimer look;
  look.setInterval(10);
  QObject::connect(&look, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    look.stop();
    shown = box->frameGeometry();
    text = box->text();
    box->button(QMessageBox::Ok)->click();
  });
  look.start();
  QTimer giveUp;  // a box not found ends the test all the same
  giveUp.setSingleShot(true);
  QObject::connect(&giveUp, &QTimer::timeout, [] {
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
  });
  giveUp.start(10000);
  Prompter::Current().Ask(nullptr, "Invalid port settings\n" + device + ": No such file",
                          Buttons::Ok, Icon::Warning);
  ASSERT_FALSE(shown.isNull());
  EXPECT_LE(shown.width(), screen.width());
  EXPECT_LE(shown.height(), screen.height());
  EXPECT_LT(text.size(), 300);
  EXPECT_TRUE(text.endsWith("xxx: No such file"));
}

}  // namespace
}  // namespace qel
