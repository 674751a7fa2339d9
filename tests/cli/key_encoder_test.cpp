#include "cli/key_encoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel::cli {
namespace {

TEST(KeyEncoder, SendsKeysByTheTerminalWindowsRulesWithTheirEcho) {
  struct Case {
    const char* maps;
    bool binary;
    std::vector<std::string> reads;
    std::string wire;
    std::string echo;
  } cases[] = {
      // Windows-1252 best fit; Enter is a line feed; a zero sends nothing.
      {"", false, {"h\xC3\xA9\xE2\x80\x94\r"}, "h\xE9\x97\n", "h\xC3\xA9\xE2\x80\x94<LF>\n"},
      {"", false, {std::string("a\0b", 3)}, "ab", "ab"},
      // A character split between two reads goes out whole.
      {"", false, {"x\xE2\x82", "\xAC"}, "x\x80", "x\xE2\x82\xAC"},
      // Escape, backspace and tab echo as the window shows them; other
      // control keys are sent and show nothing.
      {"", false, {"\x1b\b\t\x03\x7f"}, "\x1b\b\t\x03\x7f", "<ESC>\b\t"},
      {"", true, {"A\r\xC3\xA9"}, "A\n\xE9", "0x41,0x0A,0xE9,"},
      {"crlf", false, {"\r"}, "\r\n", "\n<LF>\n"},
      {"cr", false, {"\r"}, "\r", "\n"},
      {"lf,delbs", false, {"a\x7f\r"}, "a\b\n", "a\b<LF>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.maps) + " " + c.wire);
    KeyEncoder::Maps maps;
    std::string error;
    ASSERT_TRUE(KeyEncoder::ParseMaps(c.maps[0] ? c.maps : "lf", &maps, &error)) << error;
    KeyEncoder encoder(maps);
    std::string wire, echo;
    for (const std::string& read : c.reads) encoder.Encode(read, c.binary, &wire, &echo);
    EXPECT_EQ(wire, c.wire);
    EXPECT_EQ(echo, c.echo);
  }
}

TEST(KeyEncoder, RefusesAnUnknownMapByName) {
  KeyEncoder::Maps maps;
  std::string error;
  EXPECT_FALSE(KeyEncoder::ParseMaps("crlf,lfcr", &maps, &error));
  EXPECT_NE(error.find("'lfcr'"), std::string::npos) << error;
  EXPECT_FALSE(KeyEncoder::ParseMaps("", &maps, &error));
}

}  // namespace
}  // namespace qel::cli
