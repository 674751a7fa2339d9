/*
 * Checks the display path on its own, with no thread or port. DisplayText turns one batch of board
 * bytes into text, PlanAppend turns that text and the screen's current length into an AppendPlan,
 * and the screen model applies the plan. A plan holds three things: how many characters to trim
 * from the front, how many to erase from the end, and the text to insert. The KeyReportFilter
 * tests feed bytes batch by batch and check which escape reports complete and what key-code text
 * remains.
 */
#include "core/terminal/display_path.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/core/terminal/screen_model.h"

namespace qel {
namespace {

using testing::ScreenModel;

// Runs one batch through the text path onto a screen holding `screen`.
std::string Show(std::string screen, std::string_view bytes, bool binary = false) {
  // The screen length is read before planning because leading backspaces become an erase count
  // that PlanAppend keeps within what is already on screen.
  ScreenModel model(std::move(screen));
  std::string text;
  DisplayText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), binary, &text);
  AppendPlan plan;
  PlanAppend(text, binary, model.TextLength(), &plan);
  model.Apply(plan);
  return model.Text();
}

TEST(DisplayPath, TextBatchesLandOnScreenAsTheTerminalShowsThem) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string screen;
    std::string bytes;
    // shown is the whole screen afterwards, old text included, so the backspace cases show how far
    // back an erase reaches.
    std::string shown;
  } cases[] = {
      {"line end", "", "Hello\r\n", "Hello\r\n"},
      {"lone line feed", "", "A\nB", "AB"},
      {"carriage return", "", "A\rB", "A\r\nB"},
      {"backspace in batch", "", "abc\bd", "abd"},
      {"leading backspaces erase screen", "xyz", "\b\bq", "xq"},
      {"never more than on screen", "x", "\b\b\bq", "q"},
      {"backspace on empty screen", "", "\b", ""},
      {"backspace takes whole character", "", "\x82\bA", "A"},  // é is two bytes
      {"erases characters not bytes", "\xC3\xA9\xC3\xA9", "\bz", "\xC3\xA9z"},
      {"bell marker", "", "\x07", "<7>"},
      {"zero does not cut the batch", "", "a\0b"s, "a<0>b"},
      {"all markers", "", "\x01\x02\x03\x04\x05\x06"s, "<1><2><3><4><5><6>"},
      {"code page 437", "", "\x80\xE1\xB0\xFB", "\xC3\x87\xC3\x9F\xE2\x96\x91\xE2\x88\x9A"},
      {"escape passes", "", "\x1B[A", "\x1B[A"},
      {"backspace eats line feed first", "", "A\r\n\bB", "A\r\nB"},
      // The same line ends without and with a backspace in the batch.
      {"line ends in any order", "", "\n\rA\r\r\n\nB\n\r", "\r\nA\r\n\r\nB\r\n"},
      {"line ends before a backspace", "", "\n\rA\r\r\n\nBx\b\n\r", "\r\nA\r\n\r\nB\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Show(c.screen, c.bytes), c.shown) << c.name;
  }
}

TEST(DisplayPath, BinaryOutputShowsHexItemsUntransformed) {
  EXPECT_EQ(Show("ab", "1\r"), "ab1\r\n");
  // The same bytes in binary mode: "1\r" becomes the items 0x31, and 0x0D, with no CR LF added.
  EXPECT_EQ(Show("ab", "1\r", true), "ab0x31,0x0D,");
  // In binary mode a backspace, line feed or zero is not acted on; each byte is one hex item.
  EXPECT_EQ(Show("ab", std::string("\b\n\0\xFF", 4), true), "ab0x08,0x0A,0x00,0xFF,");
}

TEST(DisplayPath, TrimsTheOldestCharactersAtTheLimit) {
  struct Case {
    size_t onScreen;
    size_t trimmed;
  } cases[] = {{kTrimAt - 1, 0}, {kTrimAt, kTrimDrop}, {kTrimAt + 500, kTrimDrop}};
  for (const Case& c : cases) {
    AppendPlan plan;
    PlanAppend("\b\bx", false, c.onScreen, &plan);
    EXPECT_EQ(plan.trimFront, c.trimmed) << c.onScreen;
    EXPECT_EQ(plan.erase, 2u);
    EXPECT_EQ(plan.text, "x");
  }
  // Lengths count characters: a screen of 16384 two-byte characters trims.
  std::string screen;
  for (size_t i = 0; i < kTrimAt; ++i) screen += "\xC3\xA9";
  std::string after = Show(screen, "!");
  // kTrimAt two-byte characters plus '!' crosses the limit, leaving kTrimAt - kTrimDrop + 1
  // characters that still end in an é and the '!'.
  EXPECT_EQ(testing::CountCharacters(after), kTrimAt - kTrimDrop + 1);
  EXPECT_EQ(after.substr(after.size() - 3), "\xC3\xA9!");
}

TEST(DisplayPath, EraseIsLimitedToWhatRemainsAfterTrimming) {
  AppendPlan plan;
  // The trim is planned first, so kTrimAt backspaces on a full screen can erase only the kTrimAt -
  // kTrimDrop characters left.
  PlanAppend(std::string(kTrimAt, '\b'), false, kTrimAt, &plan);
  EXPECT_EQ(plan.trimFront, kTrimDrop);
  EXPECT_EQ(plan.erase, kTrimAt - kTrimDrop);
  EXPECT_EQ(plan.text, "");
}

TEST(KeyReportFilter, TurnsReportsIntoKeyCodeText) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::vector<std::string> batches;
    std::string keyCode;  // empty: no report completes
  } cases[] = {
      {"whole", {"\x1B[ABC"}, "0x4142"},
      {"split after escape", {"\x1B", "[ABC"}, "0x4142"},
      {"split in the middle", {"xy\x1B[A", "BCDEF"}, "0x4142"},
      {"unsigned high bytes", {"\x1B[\x80\xFF\x01"}, "0x80FF"},
      {"only five bytes count", {"\x1B[ABCDEF"}, "0x4142"},
      {"new escape replaces partial", {"\x1B[A", "z\x1B[CDE"}, "0x4344"},
      {"zero ends the batch text", {"ab\0\x1B[ABC"s}, ""},
      {"report cut by zero", {"\x1B[A\0BC"s}, ""},
      {"incomplete report is dropped", {"\x1B[", "A", "BC"}, ""},
      {"empty batch text drops it", {"\x1B[A", "\0BC"s}, ""},
      {"too short", {"\x1B[AB"}, ""},
  };
  for (const Case& c : cases) {
    KeyReportFilter filter;
    bool completed = false;
    for (const std::string& b : c.batches) {
      // Feed comes first in the or, so it still runs for every batch after one has completed.
      completed = filter.Feed(reinterpret_cast<const uint8_t*>(b.data()), b.size()) || completed;
    }
    EXPECT_EQ(filter.KeyCodeText(), c.keyCode) << c.name;
    EXPECT_EQ(completed, !c.keyCode.empty()) << c.name;
    // Whatever was fed, the filter holds no more than one report's bytes.
    EXPECT_LE(filter.PendingLength(), KeyReportFilter::kReportLength) << c.name;
  }
}

TEST(KeyReportFilter, KeepsTheLastKeyCodeUntilTheNextReport) {
  KeyReportFilter filter;
  // Two complete reports with plain text between: "12Z" gives 0x3132, and the noise changes
  // nothing.
  const std::string first = "\x1B[12Z", noise = "plain text", second = "\x1B[34Z";
  filter.Feed(reinterpret_cast<const uint8_t*>(first.data()), first.size());
  // Feed returns true only when a report completes, so the plain text returns false.
  EXPECT_FALSE(filter.Feed(reinterpret_cast<const uint8_t*>(noise.data()), noise.size()));
  EXPECT_EQ(filter.KeyCodeText(), "0x3132");
  EXPECT_TRUE(filter.Feed(reinterpret_cast<const uint8_t*>(second.data()), second.size()));
  EXPECT_EQ(filter.KeyCodeText(), "0x3334");
}

}  // namespace
}  // namespace qel
