/*
 * Checks the code-page tables and the UTF-8 routines. The table test runs every byte of CP437 and
 * CP1252 through the project's decode and encode functions and compares the results with glibc's
 * iconv in both directions. A fixed list then pins the best-fit fallback for characters a page
 * lacks. The UTF-8 tests check that NextUtf8 turns malformed input into U+FFFD, and that
 * AppendUtf8 reproduces valid input byte for byte.
 */
#include "core/serial/code_page.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace qel::cp {
namespace {

// One character through glibc's iconv; false when iconv has no mapping.
bool Iconv(const char* to, const char* from, const std::string& in, std::string* out) {
  // iconv_open returns (iconv_t)-1 when it does not support the pair of encodings; that counts as
  // no mapping.
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // iconv advances a non-const char pointer, so the caller's const input is copied first.
  std::string input = in;
  // One character needs at most four bytes of UTF-8, so sixteen bytes always fit a single
  // conversion.
  char buffer[16];
  char* src = input.data();
  size_t srcLeft = input.size();
  char* dst = buffer;
  size_t dstLeft = sizeof buffer;
  size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  // A partial conversion, with input left over, is treated the same as an error.
  if (r == static_cast<size_t>(-1) || srcLeft != 0) return false;
  // iconv moved dst past the last byte written, so [buffer, dst) is exactly the output.
  out->assign(buffer, dst);
  return true;
}

std::string Utf8(char32_t c) {
  std::string s;
  AppendUtf8(s, c);
  return s;
}

// Pairs an iconv encoding name with this code's decode and encode functions for that page.
struct Page {
  const char* name;
  char32_t (*decode)(uint8_t);
  uint8_t (*encode)(char32_t);
};

class CodePageTable : public ::testing::TestWithParam<Page> {};

TEST_P(CodePageTable, AgreesWithIconvOnAll256BytesBothWays) {
  const Page& page = GetParam();
  for (int b = 0; b < 256; ++b) {
    std::string byte(1, static_cast<char>(b)), utf8;
    char32_t c = page.decode(static_cast<uint8_t>(b));
    if (Iconv("UTF-8", page.name, byte, &utf8)) {
      EXPECT_EQ(Utf8(c), utf8) << page.name << " byte 0x" << std::hex << b;
    } else {
      // iconv leaves the five unassigned Windows-1252 bytes out; the
      // platform maps each to the C1 control of the same value.
      EXPECT_EQ(c, static_cast<char32_t>(b)) << page.name << " byte 0x" << std::hex << b;
    }
    // Encode must invert decode on all 256 bytes, including the unassigned ones that decode to C1
    // controls.
    EXPECT_EQ(page.encode(c), b) << page.name << " U+" << std::hex << static_cast<int>(c);
    std::string back;
    // The reverse check runs only where iconv can encode the character, which skips the C1
    // controls of the unassigned bytes.
    if (Iconv(page.name, "UTF-8", Utf8(c), &back)) {
      EXPECT_EQ(back, byte) << page.name << " U+" << std::hex << static_cast<int>(c);
    }
  }
}

// The name lambda gives each instance its page name, for example .../CP437.
INSTANTIATE_TEST_SUITE_P(Pages, CodePageTable,
                         ::testing::Values(Page{"CP437", &OemToUnicode, &UnicodeToOem},
                                           Page{"CP1252", &AnsiToUnicode, &UnicodeToAnsi}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each row is a character with its expected OEM and ANSI bytes. For example, 'Ã' exists in CP1252
// as 0xC3 but falls back to 'A' in CP437, while '中' exists in neither page and gives '?' in both.
TEST(CodePage, BestFitGivesTheBaseLetterOrQuestionMark) {
  struct Case {
    char32_t c;
    uint8_t oem, ansi;
  } cases[] = {
      {U'ā', 'a', 'a'},        {U'Ã', 'A', 0xC3},  {U'ä', 0x84, 0xE4}, {U'Ž', 'Z', 0x8E},
      {U'ł', 'l', 'l'},        {U'—', '-', 0x97},  {U'“', '"', 0x93},  {U'’', '\'', 0x92},
      {U'€', '?', 0x80},       {U'Æ', 0x92, 0xC6}, {U'Œ', '?', 0x8C},  {U'•', 0xFA, 0x95},
      {U'\u00A0', 0xFF, 0xA0}, {U'≈', 0xF7, '?'},  {U'中', '?', '?'},  {U'😀', '?', '?'},
      {U'ő', 'o', 'o'},        {U'õ', 'o', 0xF5},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(UnicodeToOem(k.c), k.oem) << "U+" << std::hex << static_cast<int>(k.c);
    EXPECT_EQ(UnicodeToAnsi(k.c), k.ansi) << "U+" << std::hex << static_cast<int>(k.c);
  }
}

TEST(CodePage, AnsiToOemConvertsInPlace) {
  // The conversion works in place, byte by byte. The results match the best-fit table: 0xC3
  // becomes 'A', 0x80 becomes '?', and 0x97 becomes '-'.
  uint8_t text[] = {'A', 0xE4, 0xC3, 0x80, 0x97, '\r'};  // A ä Ã € — CR
  AnsiToOem(text, sizeof text);
  const uint8_t expected[] = {'A', 0x84, 'A', '?', '-', '\r'};
  EXPECT_EQ(std::string(text, text + sizeof text), std::string(expected, expected + 6));
}

// Each case shows how many U+FFFD a malformed input yields. The broken continuation gives two of
// them and then keeps the 'x', so a bad byte never swallows the valid byte after it.
TEST(Utf8, DecodesValidAndReplacesMalformedSequences) {
  struct Case {
    std::string text;
    std::u32string chars;
  } cases[] = {
      {"a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", U"aä€😀"},
      {"\xC3", U"\uFFFD"},                                // truncated
      {"\xC0\xAF", U"\uFFFD\uFFFD"},                      // overlong
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"\xE2\x82x", U"\uFFFD\uFFFDx"},                    // broken continuation
  };
  for (const Case& c : cases) {
    std::u32string got;
    size_t pos = 0;
    while (pos < c.text.size()) got += NextUtf8(c.text, &pos);
    EXPECT_EQ(got, c.chars);
    std::string round;
    for (char32_t ch : got) AppendUtf8(round, ch);
    // The round trip holds only for fully valid input, because U+FFFD encodes to bytes other than
    // the malformed ones it replaced.
    if (got.find(U'\uFFFD') == std::u32string::npos) {
      EXPECT_EQ(round, c.text);
    }
  }
}

TEST(Utf8, ShortestAndLongestFormsAtEachLengthBoundaryDecode) {
  // The first and last code point of every encoded length, with the bytes an
  // independent encoder gives them, and the first overlong form below each
  // boundary, which must not decode.
  struct Case {
    std::string bytes;
    char32_t decoded;
  } cases[] = {
      {std::string("\x00", 1), 0x00},
      {"\x7F", 0x7F},
      {"\xC2\x80", 0x80},
      {"\xDF\xBF", 0x7FF},
      {"\xE0\xA0\x80", 0x800},
      {"\xED\x9F\xBF", 0xD7FF},  // last before the surrogates
      {"\xEE\x80\x80", 0xE000},  // first after them
      {"\xEF\xBF\xBF", 0xFFFF},
      {"\xF0\x90\x80\x80", 0x10000},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF},
      {"\xC1\xBF", 0xFFFD},          // 0x7F in two bytes
      {"\xE0\x9F\xBF", 0xFFFD},      // 0x7FF in three bytes
      {"\xF0\x8F\xBF\xBF", 0xFFFD},  // 0xFFFF in four bytes
  };
  for (const Case& c : cases) {
    size_t pos = 0;
    EXPECT_EQ(NextUtf8(c.bytes, &pos), c.decoded) << std::hex << int(c.decoded);
    if (c.decoded != 0xFFFD) {
      EXPECT_EQ(pos, c.bytes.size()) << "the whole sequence is one character";
      std::string encoded;
      AppendUtf8(encoded, c.decoded);
      EXPECT_EQ(encoded, c.bytes);
    } else {
      // After an overlong lead byte is rejected, its continuation bytes are read one by one, as
      // the overlong case in the previous test shows.
      EXPECT_EQ(pos, 1u) << "an overlong form is skipped one byte at a time";
    }
  }
}

}  // namespace
}  // namespace qel::cp
