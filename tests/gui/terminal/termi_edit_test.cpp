/*
 * Tests the terminal text window: a fixture ties one CTermiEdit to a CQELCOMM whose device is a
 * test pseudo-terminal's slave, so each typed key can be checked both on screen and as the bytes
 * the pty received. Configure writes the View settings into the Profile, has the edit re-read them
 * with ApplySettings and only then opens or closes the port. Each key case closes the port again,
 * so the next Configure starts from a closed port. Other tests call ApplyPlan, Clear and the
 * static font helpers CellHeight and BuildFont directly.
 */
#include "gui/terminal/termi_edit.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QTest>
#include <string>

#include "core/app/profile.h"
#include "core/app/service_ui.h"
#include "core/serial/qel_comm.h"
#include "tests/gui/gui_test_support.h"

namespace qel {
namespace {

class TermiEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT here stops the test before any port is set, so no case runs against a
    // missing pty.
    ASSERT_TRUE(pty_.Ok());
    comm_.SetDevice(pty_.SlavePath());
  }
  void TearDown() override {
    // The port is closed only if a test left it open.
    if (comm_.IsPortOpen()) comm_.SetPortOpen(false);
  }
  void Configure(int echo, int binary, bool open) {
    profile_.WriteProfileInt("View", "LocalEcho", echo);
    profile_.WriteProfileInt("View", "BinaryOutput", binary);
    profile_.WriteProfileInt("View", "AnsiOff", 0);
    // The settings are applied before the port is opened, so the key that follows sees both.
    edit_.ApplySettings();
    comm_.SetPortOpen(open);
    // A port that failed to open would make every wire check pointless, so the test stops here.
    ASSERT_EQ(comm_.IsPortOpen(), open);
  }

  QApplication& app_ = test::App();  // before any widget
  Profile profile_;
  SilentUi ui_;
  // Members are built in declaration order, so profile_ and ui_ exist before comm_ takes them, and
  // comm_ exists before edit_.
  CQELCOMM comm_{profile_, ui_};
  test::Pty pty_;
  CTermiEdit edit_{comm_, profile_};
};

// One row of the key table; an empty wire means the pty must receive nothing.
struct KeyCase {
  const char* name;
  int echo;
  int binary;
  bool open;
  Qt::Key key;
  const char* text;  // what the key types
  QString screen;    // the window afterwards
  std::string wire;  // the bytes sent
};

TEST_F(TermiEditTest, TypedKeysSendAndEchoByTheSettings) {
  const KeyCase cases[] = {
      {"closed port echoes whatever the echo", 0, 0, false, Qt::Key_A, "a", "a", ""},
      {"open, echo on", 1, 0, true, Qt::Key_A, "a", "a", "a"},
      {"open, echo off shows nothing", 0, 0, true, Qt::Key_A, "a", "", "a"},
      {"Enter sends LF and shows <LF> and a break", 1, 0, true, Qt::Key_Return, "\r", "<LF>\n",
       "\n"},
      {"Enter in hex", 1, 1, true, Qt::Key_Return, "\r", "0x0A,", "\n"},
      {"Escape", 1, 0, true, Qt::Key_Escape, "\x1b", "<ESC>", "\x1b"},
      {"Escape, closed", 0, 0, false, Qt::Key_Escape, "\x1b", "<ESC>", ""},
      {"hex echo of a letter", 0, 1, false, Qt::Key_A, "A", "0x41,", ""},
      {"Backspace erases and is sent", 1, 0, true, Qt::Key_Backspace, "\b", "x", "\b"},
      {"a Windows-1252 letter goes out as its byte", 1, 0, true, Qt::Key_unknown, "\xc3\xa9",
       QString::fromUtf8("\xc3\xa9"), "\xe9"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(c.echo, c.binary, c.open);
    // Only the Backspace case starts from "xy", so erasing the last character leaves "x"; every
    // other case starts from an empty window.
    edit_.setPlainText(c.key == Qt::Key_Backspace ? "xy" : "");
    edit_.moveCursor(QTextCursor::End);
    // The key with the text the keyboard layout gives it.
    QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier, QString::fromUtf8(c.text));
    QApplication::sendEvent(&edit_, &press);
    EXPECT_EQ(edit_.toPlainText(), c.screen);
    // Asking for one byte more than expected lets a stray extra byte show as a mismatch; the wait
    // is shorter when nothing should arrive.
    EXPECT_EQ(pty_.Received(c.wire.size() + 1, c.wire.empty() ? 100 : 300), c.wire);
    // Each case closes the port, so the next Configure opens it afresh.
    comm_.SetPortOpen(false);
  }
}

// Alt with a key that opens no menu is no character: nothing is sent or
// shown. Ctrl+Alt (AltGr on some platforms) still types.
TEST_F(TermiEditTest, AltWithALetterSendsNothing) {
  struct Case {
    Qt::KeyboardModifiers mods;
    Qt::Key key;
    const char* text;
    const char* screen;
    std::string wire;
  } const cases[] = {
      {Qt::AltModifier, Qt::Key_Q, "q", "", ""},
      {Qt::AltModifier | Qt::ShiftModifier, Qt::Key_Q, "Q", "", ""},
      {Qt::AltModifier, Qt::Key_Return, "\r", "", ""},
      {Qt::ControlModifier | Qt::AltModifier, Qt::Key_Q, "@", "@", "@"},
      {Qt::NoModifier, Qt::Key_Q, "q", "q", "q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Configure(1, 0, true);
    edit_.clear();
    QKeyEvent press(QEvent::KeyPress, c.key, c.mods, QString::fromUtf8(c.text));
    QApplication::sendEvent(&edit_, &press);
    EXPECT_EQ(edit_.toPlainText(), c.screen);
    EXPECT_EQ(pty_.Received(c.wire.size() + 1, c.wire.empty() ? 100 : 300), c.wire);
    comm_.SetPortOpen(false);
  }
}

TEST_F(TermiEditTest, AnsiOptionConvertsTypedTextToTheOemCodePage) {
  profile_.WriteProfileInt("View", "LocalEcho", 0);
  edit_.ApplySettings();  // "AnsiOff" absent: converted
  comm_.SetPortOpen(true);
  ASSERT_TRUE(comm_.IsPortOpen());
  QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("\xc3\xa9"));
  QApplication::sendEvent(&edit_, &press);
  EXPECT_EQ(pty_.Received(2), "\x82");  // e acute in code page 437
}

TEST_F(TermiEditTest, EchoGoesToTheCaretWhileReceivedTextGoesToTheEnd) {
  Configure(1, 0, false);
  edit_.setPlainText("abcdef");
  QTextCursor cursor = edit_.textCursor();
  cursor.setPosition(3);
  edit_.setTextCursor(cursor);
  QTest::keyClicks(&edit_, "XY");
  EXPECT_EQ(edit_.toPlainText(), "abcXYdef");
  // The plan's text goes to the end, not to the caret, and "\r\n" becomes one line break:
  // "abcXYdef" (8) plus "Z\nW" (3) gives 11.
  AppendPlan plan;
  plan.text = "Z\r\nW";
  edit_.ApplyPlan(plan);
  EXPECT_EQ(edit_.toPlainText(), "abcXYdefZ\nW");
  EXPECT_EQ(edit_.TextLength(), 11u);
}

TEST_F(TermiEditTest, PlansTrimEraseAndAppendWithinTheScreen) {
  edit_.setPlainText("0123456789");
  AppendPlan plan;
  // Traced: "0123456789" loses "0123" at the front, leaving "456789"; two characters are then
  // erased from the end, leaving "4567"; "ab" is appended, giving "4567ab".
  plan.trimFront = 4;
  plan.erase = 2;
  plan.text = "ab";
  edit_.ApplyPlan(plan);
  EXPECT_EQ(edit_.toPlainText(), "4567ab");
  // A plan made for a longer screen than there is now never erases more
  // than the window holds.
  plan.trimFront = 0;
  plan.erase = 100;
  plan.text = "z";
  edit_.ApplyPlan(plan);
  EXPECT_EQ(edit_.toPlainText(), "z");
}

TEST_F(TermiEditTest, ClearAllEmptiesTheWindow) {
  edit_.setPlainText("some\ntext");
  edit_.Clear();
  EXPECT_EQ(edit_.toPlainText(), "");
}

TEST(TermiFontTest, CellHeightFollowsSizeAndResolution) {
  struct Case {
    const char* size;
    int dpi;
    int cell;
  } const cases[] = {
      {"12", 96, 16}, {"10", 96, 13}, {"9", 120, 15}, {"12abc", 96, 16},
      {"abc", 96, 0}, {"", 96, 0},    {"-5", 96, 0},  {"99999999999999", 96, 512},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CTermiEdit::CellHeight(QString::fromLatin1(c.size), c.dpi), c.cell) << c.size;
  }
}

TEST(TermiFontTest, BuildFontAppliesStyleFlagsAndCellHeight) {
  test::App();
  const QFont base = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // A cell height of 16 caps the font's line height, and true for the first flag turns underline
  // on.
  QFont font = CTermiEdit::BuildFont(base, base.family(), "Bold Italic", 16, true, false);
  EXPECT_EQ(font.weight(), QFont::Bold);
  EXPECT_TRUE(font.italic());
  EXPECT_TRUE(font.underline());
  EXPECT_FALSE(font.strikeOut());
  EXPECT_GT(font.pixelSize(), 0);
  EXPECT_LE(QFontMetrics(font).height(), 16);

  // Building from the bold font with "Regular" clears bold and italic; a 120-character family is
  // cut to 31 characters.
  font = CTermiEdit::BuildFont(font, QString(120, 'F'), "Regular", 0, false, true);
  EXPECT_EQ(font.weight(), QFont::Normal);
  EXPECT_FALSE(font.italic());
  EXPECT_TRUE(font.strikeOut());
  EXPECT_EQ(font.family().size(), 31);
}

TEST_F(TermiEditTest, SettingsComeFromTheProfileWithTheFontInUseAsDefault) {
  const QString face = edit_.FaceName();
  EXPECT_FALSE(face.isEmpty());
  edit_.ApplySettings();  // empty profile: the font stays, echo on
  EXPECT_EQ(edit_.FaceName(), face);
  EXPECT_TRUE(edit_.LocalEcho());
  EXPECT_FALSE(edit_.BinaryOutput());
  // A fixed-pitch font: narrow and wide letters take the same room.
  const QFontMetrics metrics(edit_.font());
  EXPECT_EQ(metrics.horizontalAdvance("iiii"), metrics.horizontalAdvance("WWWW"));

  profile_.WriteProfileStringA("Font", "Style", "Bold");
  profile_.WriteProfileStringA("Font", "Size", "20");
  // Any nonzero value, here 5, turns underline on.
  profile_.WriteProfileInt("Font", "Underline", 5);
  profile_.WriteProfileInt("View", "LocalEcho", 0);
  edit_.ApplySettings();
  EXPECT_EQ(edit_.font().weight(), QFont::Bold);
  EXPECT_TRUE(edit_.font().underline());
  // The line height stays within the cell height that size 20 gives at the edit's own vertical
  // dpi.
  EXPECT_LE(QFontMetrics(edit_.font()).height(), CTermiEdit::CellHeight("20", edit_.VerticalDpi()));
  EXPECT_FALSE(edit_.LocalEcho());

  // A size that is no number gives the platform's default height, not the
  // size that was in use.
  const int standard = QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).pixelSize();
  profile_.WriteProfileStringA("Font", "Size", "40");
  edit_.ApplySettings();
  ASSERT_GT(QFontInfo(edit_.font()).pixelSize(), standard);
  for (const char* size : {"big", "", "0", "-3"}) {
    // Setting 40 before each bad size makes the check meaningful: had the size in use been kept,
    // the height would still be above the standard.
    profile_.WriteProfileStringA("Font", "Size", "40");
    edit_.ApplySettings();
    profile_.WriteProfileStringA("Font", "Size", size);
    edit_.ApplySettings();
    EXPECT_EQ(QFontInfo(edit_.font()).pixelSize(), standard) << size;
  }
}

}  // namespace
}  // namespace qel
