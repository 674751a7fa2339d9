// What the command line shows of a run on many boards, and the options that
// start one.

#include "cli/line_display.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/command_line.h"

namespace qel::cli {
namespace {

using line::BoardState;
using line::Outcome;

BoardState Board(int id, std::string device, Outcome outcome, double seconds, std::string message) {
  BoardState b;
  b.id = id;
  b.device = std::move(device);
  b.outcome = outcome;
  b.seconds = seconds;
  b.message = std::move(message);
  return b;
}

TEST(LineDisplay, TheSummaryIsATableWithOneRowPerBoard) {
  const std::string table =
      LineDisplay::Summary({Board(0, "/dev/ttyUSB0", Outcome::Done, 12.34, "Down-Load successful"),
                            Board(1, "COM3", Outcome::Failed, 3, "two\nlines"),
                            Board(2, "x", Outcome::Cancelled, 100.06, "")});
  EXPECT_EQ(table,
            "DEVICE        RESULT     SECONDS  MESSAGE\n"
            "/dev/ttyUSB0  done          12.3  Down-Load successful\n"
            "COM3          failed         3.0  two lines\n"
            "x             cancelled    100.1\n");
}

// Runs the display on a temporary file and returns what it wrote; an empty
// update clears the lines drawn.
std::string Shown(bool terminal, const std::vector<std::vector<BoardState>>& updates,
                  size_t columns = 0) {
  std::FILE* file = std::tmpfile();
  LineDisplay display(file, terminal, false, columns);
  for (const auto& boards : updates) {
    if (boards.empty()) {
      display.Clear();
    } else {
      display.Update(boards);
    }
  }
  std::rewind(file);
  std::string text;
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
  std::fclose(file);
  return text;
}

TEST(LineDisplay, ProgressIsRedrawnInPlaceOnATerminalAndPrintedOnChangeOtherwise) {
  BoardState a = Board(0, "a", Outcome::Running, 0, "");
  BoardState bb = Board(1, "bb", Outcome::Running, 0, "");
  a.step = bb.step = "Load Flash Memory";
  a.percent = 10, bb.percent = 20;
  BoardState a2 = a;
  a2.percent = 12;  // same quarter: no new plain line
  BoardState a3 = a;
  a3.percent = 50;
  BoardState done = Board(0, "a", Outcome::Done, 2, "ok");

  EXPECT_EQ(Shown(false, {{a, bb}, {a2, bb}, {a3, bb}, {done, bb}}),
            "a   Load Flash Memory 10%\n"
            "bb  Load Flash Memory 20%\n"
            "a   Load Flash Memory 50%\n"
            "a   done (2.0 s)\n");
  EXPECT_EQ(Shown(true, {{a, bb}, {done, bb}}),
            "\r\x1b[2Ka   Load Flash Memory 10%\n"
            "\r\x1b[2Kbb  Load Flash Memory 20%\n"
            "\x1b[2A"
            "\r\x1b[2Ka   done (2.0 s)\n"
            "\r\x1b[2Kbb  Load Flash Memory 20%\n");
  // On a narrow terminal the lines are cut, so that none wraps.
  EXPECT_EQ(Shown(true, {{a}}, 10), "\r\x1b[2Ka  Load F\n");
}

// A station clears its progress lines before it writes a line of its own
// (a board ended), and draws them again below it; off a terminal there is
// nothing to clear.
TEST(LineDisplay, ClearRemovesTheDrawnLinesOnATerminal) {
  BoardState a = Board(0, "a", Outcome::Running, 0, "");
  BoardState bb = Board(1, "bb", Outcome::Running, 0, "");
  a.step = bb.step = "Load Flash Memory";
  EXPECT_EQ(Shown(true, {{a, bb}, {}, {}, {a}}),
            "\r\x1b[2Ka   Load Flash Memory\n"
            "\r\x1b[2Kbb  Load Flash Memory\n"
            "\x1b[2A\r\x1b[J"
            "\r\x1b[2Ka  Load Flash Memory\n");
  EXPECT_EQ(Shown(false, {{}, {a}}), "a  Load Flash Memory\n");
}

// A device name may hold any byte but a slash and NUL: its control bytes
// are escaped wherever the run shows it, as the report escapes them.
TEST(LineDisplay, ControlBytesInNamesAndMessagesAreEscaped) {
  const std::string device = "/dev/qel\x1b[2J\x07";
  const std::string shown = "/dev/qel\\x1b[2J\\x07";
  BoardState board = Board(0, device, Outcome::Failed, 1.0, "cannot open " + device + "\tnow");
  const std::string end = LineDisplay::EndLine(board);
  const std::string summary = LineDisplay::Summary({board});
  const std::string progress = LineDisplay::ProgressLine(board, 0);
  for (const std::string& text : {end, summary, progress}) {
    EXPECT_NE(text.find(shown), std::string::npos) << text;
    for (char c : text) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << text;
  }
  EXPECT_NE(summary.find("cannot open " + shown + "\\x09now"), std::string::npos) << summary;
  EXPECT_EQ(LineDisplay::Printable("plain/ttyUSB0"), "plain/ttyUSB0");
  // C1 controls as UTF-8 too; other text beyond ASCII stays as it is.
  EXPECT_EQ(LineDisplay::Printable("a\xc2\x9b"
                                   "2Jb\xc3\xbc\xc2"),
            "a\\xc2\\x9b"
            "2Jb\xc3\xbc\xc2");
}

TEST(LineOptions, DevicesWatchAndReportAreParsed) {
  CommandLine cl;
  std::string error;
  ASSERT_TRUE(CommandLine::Parse(
      {"--device", "a", "--device=b", "--report", "r.json", "erase-load", "f.bin"}, &cl, &error))
      << error;
  EXPECT_EQ(cl.devices, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(cl.device, "a");
  EXPECT_EQ(cl.report, "r.json");

  ASSERT_TRUE(
      CommandLine::Parse({"--watch", "/dev/ttyUSB*", "--watch-count", "5", "reset"}, &cl, &error))
      << error;
  EXPECT_EQ(cl.watch, "/dev/ttyUSB*");
  EXPECT_EQ(cl.watchCount, 5);
  EXPECT_TRUE(cl.devices.empty());

  // Every pattern is kept, in order; the cap on boards at once.
  CommandLine two;
  ASSERT_TRUE(CommandLine::Parse(
      {"--watch", "/dev/ttyUSB*", "--watch", "/dev/ttyACM*", "--max-boards", "3", "load", "f"},
      &two, &error))
      << error;
  EXPECT_EQ(two.watches, (std::vector<std::string>{"/dev/ttyUSB*", "/dev/ttyACM*"}));
  EXPECT_EQ(two.maxBoards, 3);

  const struct {
    std::vector<std::string> args;
    std::string error;
  } bad[] = {
      {{"--device", "a", "--device", "a", "load", "f"}, "the device 'a' is given twice"},
      {{"--device", "a", "--device", "b", "upload"}, "several --device options"},
      {{"--watch", "x*", "--port", "2", "load", "f"}, "--watch and --device or --port"},
      {{"--watch-count", "3", "load", "f"}, "--watch-count needs --watch"},
      {{"--device", "a", "--watch-present", "load", "f"}, "--watch-present needs --watch"},
      {{"--watch", "x*", "--watch-count", "0", "load", "f"}, "expects a number from 1"},
      {{"--report", "r.json", "term"}, "--report works with erase"},
      {{"--report=", "load", "f"}, "needs a file name"},
      {{"--watch", "x*", "--watch", "x*", "load", "f"}, "the watch pattern 'x*' is given twice"},
      {{"--device", "a", "--max-boards", "0", "load", "f"}, "expects a number from 1"},
  };
  for (const auto& c : bad) {
    EXPECT_FALSE(CommandLine::Parse(c.args, &cl, &error)) << c.error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace qel::cli
