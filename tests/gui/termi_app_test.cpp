// The application object: its command line, and the object itself (a
// test program of its own: a process has one application object).

#include "gui/termi_app.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <csignal>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <variant>

#include "gui/flash/flash_file_list.h"
#include "gui/frame/flash_bar.h"

#include "gui/frame/main_frame.h"
#include "gui/station/board_tile.h"
#include "gui/station/station_window.h"
#include "gui/terminal/termi_edit.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/qelsim_board.h"

namespace qel {
namespace {

AppOptions Parse(std::initializer_list<const char*> args, int* code) {
  QStringList list{"qelterm"};
  for (const char* a : args) list << a;
  auto result = CTermiApp::ParseCommandLine(list);
  *code = std::holds_alternative<int>(result) ? std::get<int>(result) : -1;
  return std::holds_alternative<AppOptions>(result) ? std::get<AppOptions>(result) : AppOptions{};
}

TEST(CommandLineTest, OptionsAndErrors) {
  int code = 0;
  AppOptions options = Parse({"--device", "demo", "--port", "3", "--profile", "/tmp/x.ini"}, &code);
  EXPECT_EQ(code, -1);
  EXPECT_EQ(options.device, "demo");
  EXPECT_EQ(options.port, 3);
  EXPECT_EQ(options.profile, "/tmp/x.ini");

  options = Parse({}, &code);
  EXPECT_EQ(code, -1);
  EXPECT_EQ(options.port, 0);
  EXPECT_TRUE(options.device.empty());

  struct Case {
    std::initializer_list<const char*> args;
    int code;
  } const cases[] = {
      {{"--help"}, 0},        {{"--version"}, 0},    {{"--port", "0"}, 2},
      {{"--port", "256"}, 2}, {{"--port", "3x"}, 2}, {{"--port"}, 2},
      {{"--bogus"}, 2},       {{"stray"}, 2},        {{"--device", ""}, 2},
  };
  for (const Case& c : cases) {
    Parse(c.args, &code);
    EXPECT_EQ(code, c.code) << *c.args.begin();
  }
}

TEST(CommandLineTest, StationOptions) {
  int code = 0;
  AppOptions options = Parse({"--station", "--watch", "/dev/ttyUSB*", "--watch", "/dev/ttyACM*",
                              "--operation", "load", "--file", "fw.bin", "--results", "store.db"},
                             &code);
  EXPECT_EQ(code, -1);
  EXPECT_TRUE(options.station);
  EXPECT_EQ(options.watches, (std::vector<std::string>{"/dev/ttyUSB*", "/dev/ttyACM*"}));
  EXPECT_EQ(options.operation, "load");
  EXPECT_EQ(options.file, "fw.bin");
  EXPECT_EQ(options.results, "store.db");
  EXPECT_FALSE(Parse({}, &code).station);
  options = Parse({"--station", "--script", "check.lua"}, &code);
  EXPECT_EQ(code, -1);
  EXPECT_EQ(options.script, "check.lua");

  struct Case {
    std::initializer_list<const char*> args;
  } const errors[] = {
      {{"--watch", "/dev/ttyUSB*"}},  // without --station
      {{"--operation", "load"}},
      {{"--file", "fw.bin"}},
      {{"--results", "x"}},
      {{"--station", "--operation", "flash"}},
      {{"--station", "--watch", ""}},
      {{"--station", "--file", ""}},
      {{"--script", "check.lua"}},
      {{"--station", "--script", ""}},
      // A script runs instead of an operation and its file.
      {{"--station", "--script", "check.lua", "--operation", "load"}},
      {{"--station", "--script", "check.lua", "--file", "fw.bin"}},
  };
  for (const Case& c : errors) {
    Parse(c.args, &code);
    EXPECT_EQ(code, 2) << *c.args.begin();
  }
}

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
        << "[Files]\nAmount=1000000\nFile01=/tmp/a.bin\n"
        << "[Font]\nSize=100000\n";
  }
  AppOptions options;
  options.profile = path.toStdString();
  ASSERT_TRUE(app.InitInstance(options));
  CMainFrame* frame = app.MainFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->Comm().GetPortNumber(), 1);
  EXPECT_EQ(frame->Comm().GetPortSettings(), "9600,n,8,1");
  EXPECT_EQ(frame->FlashBar()->FileList()->count(), 0);
  // The terminal's font keeps the size of the font in use.
  EXPECT_LT(QFontMetrics(frame->TermiEdit()->font()).height(), 100);
  ASSERT_EQ(prompter.boxes.size(), 1u);
  for (const std::string& named : std::initializer_list<std::string>{
           "[Termi] ComPort=999 ", "[Termi] PortSettings=9600,x,8,1 ", "[Files] Amount=1000000 ",
           "[Font] Size=100000 in '" + path.toStdString() +
               "' is out of range: it takes a whole number from 6 to 72."}) {
    EXPECT_TRUE(prompter.boxes[0].text.contains(QString::fromStdString(named)))
        << named << "\n"
        << prompter.boxes[0].text.toStdString();
  }
  // Reading them again names nothing more.
  frame->UpdateCommandUi();
  QCoreApplication::processEvents();
  EXPECT_EQ(prompter.boxes.size(), 1u);
}

// A settings file that holds no settings is named in one box and left as
// it is, also when the window writes its state at close.
TEST(TermiAppTest, AFileThatHoldsNoSettingsIsNamedOnceAndNotRewritten) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "qelterm";
  static char* argv[] = {name, nullptr};
  CTermiApp app(argc, argv);
  test::ScriptedPrompter prompter;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string path = dir.filePath("notes.bin").toStdString();
  const std::string content(
      "\x7f"
      "ELF\x02\x01\x01\0\0\0\nComPort=4\n",
      21);
  std::ofstream(path, std::ios::binary) << content;
  AppOptions options;
  options.profile = path;
  ASSERT_TRUE(app.InitInstance(options));
  ASSERT_NE(app.MainFrame(), nullptr);
  ASSERT_EQ(prompter.boxes.size(), 1u);
  EXPECT_TRUE(prompter.boxes[0].text.startsWith(
      QString::fromStdString("The file '" + path + "' is not a settings file")))
      << prompter.boxes[0].text.toStdString();
  EXPECT_EQ(app.MainFrame()->Comm().GetPortNumber(), 1);
  EXPECT_TRUE(app.MainFrame()->close());
  EXPECT_EQ(prompter.boxes.size(), 1u);
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
}

// qelterm --station opens the station window in front and starts it on the
// ports chosen last time; SIGTERM cancels the boards in flight, waits for
// them without blocking the window, and closes the program's windows. The
// stored choice is left as it was.
TEST(TermiAppTest, StationStartsOnTheStoredPortsAndSigtermCancelsItsBoards) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "qelterm";
  static char* argv[] = {name, nullptr};
  CTermiApp app(argc, argv);
  test::ScriptedPrompter prompter;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string image = dir.filePath("fw.bin").toStdString();
  std::ofstream(image, std::ios::binary) << std::string(64 * 1024, '\x5a');
  // Slow to erase: SIGTERM finds them running.
  std::vector<std::unique_ptr<test::QelsimBoard>> boards;
  std::vector<std::string> links;
  for (const char* board : {"b1", "b2"}) {
    links.push_back(dir.filePath(board).toStdString());
    boards.push_back(std::make_unique<test::QelsimBoard>(
        std::vector<std::string>{"--link", links.back(), "--erase-ms-per-kib", "2000"}));
    ASSERT_TRUE(boards.back()->Started()) << boards.back()->Err();
  }
  const std::string path = dir.filePath("qelterm.ini").toStdString();
  const std::string stored =
      "[Station]\nOperation=load\nDevices=2\nDevice1=" + links[0] + "\nDevice2=" + links[1] + "\n";
  std::ofstream(path) << stored;

  AppOptions options;
  options.profile = path;
  options.station = true;
  options.operation = "erase-load";
  options.file = image;
  ASSERT_TRUE(app.InitInstance(options));
  StationWindow* station = app.MainFrame()->Station();
  ASSERT_NE(station, nullptr);
  EXPECT_TRUE(station->isVisible());
  EXPECT_TRUE(station->Busy()) << station->StatusText().toStdString();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const auto tiles = station->Tiles();
        return tiles.size() == 2 && tiles[0]->Running() && tiles[1]->Running();
      },
      60000));

  std::raise(SIGTERM);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !app.MainFrame()->isVisible(); }, 60000));
  EXPECT_FALSE(station->Busy());
  for (BoardTile* tile : station->Tiles()) {
    EXPECT_EQ(tile->Outcome(), line::Outcome::Cancelled) << tile->Summary().toStdString();
  }
  EXPECT_EQ(station->Counts().cancelled, 2);
  EXPECT_TRUE(prompter.boxes.empty());
  std::ifstream in(path);
  const std::string after(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(after.find(stored), std::string::npos) << after;
}

}  // namespace
}  // namespace qel
