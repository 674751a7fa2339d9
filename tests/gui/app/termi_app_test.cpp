// The application object itself (its own test program: a process has one
// application object).

#include "gui/app/termi_app.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QWindow>
#include <fstream>

#include "gui/flash/flash_file_list.h"
#include "gui/frame/flash_bar.h"

#include "gui/frame/main_frame.h"
#include "tests/gui/gui_test_support.h"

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

// A settings file with values out of range starts on the defaults, and one
// message box names every such value once.
TEST(TermiAppTest, OutOfRangeSettingsAreNamedInOneBoxAtStart) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "qelterm";
  static char* argv[] = {name, nullptr};
  CTermiApp app(argc, argv);
  test::ScriptedPrompter prompter;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("qelterm.ini");
  {
    std::ofstream out(path.toStdString());
    out << "[Termi]\nComPort=999\nPortSettings=9600,x,8,1\n"
        << "[Files]\nAmount=1000000\nFile01=/tmp/a.bin\n";
  }
  AppOptions options;
  options.profile = path.toStdString();
  ASSERT_TRUE(app.InitInstance(options));
  CMainFrame* frame = app.MainFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->Comm().GetPortNumber(), 1);
  EXPECT_EQ(frame->Comm().GetPortSettings(), "9600,n,8,1");
  EXPECT_EQ(frame->FlashBar()->FileList()->count(), 0);
  ASSERT_EQ(prompter.boxes.size(), 1u);
  for (const char* named :
       {"[Termi] ComPort=999 ", "[Termi] PortSettings=9600,x,8,1 ", "[Files] Amount=1000000 "}) {
    EXPECT_TRUE(prompter.boxes[0].text.contains(QString::fromLatin1(named)))
        << named << "\n"
        << prompter.boxes[0].text.toStdString();
  }
  // Reading them again names nothing more.
  frame->UpdateCommandUi();
  QCoreApplication::processEvents();
  EXPECT_EQ(prompter.boxes.size(), 1u);
}

}  // namespace
}  // namespace qel
