// The application object itself (its own test program: a process has one
// application object).

#include "gui/app/termi_app.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QWindow>

#include "gui/frame/main_frame.h"

namespace qel {
namespace {

// With a display name set, the window system adds it to every window and
// message-box title ("QELTermi — QELTermi" on X11); the titles must be the
// program's own texts.
TEST(TermiAppTest, TitlesAreTheProgramsOwnTexts) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "qelterm";
  static char* argv[] = {name, nullptr};
  CTermiApp app(argc, argv);
  EXPECT_EQ(QGuiApplication::applicationDisplayName(), QGuiApplication::applicationName());

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  AppOptions options;
  options.profile = dir.filePath("qelterm.ini").toStdString();
  options.device = dir.filePath("no-such-port").toStdString();
  ASSERT_TRUE(app.InitInstance(options));
  ASSERT_NE(app.MainFrame(), nullptr);
  EXPECT_EQ(app.MainFrame()->windowTitle(), "QELTermi");
  EXPECT_EQ(app.MainFrame()->windowHandle()->title(), "QELTermi");
}

}  // namespace
}  // namespace qel
