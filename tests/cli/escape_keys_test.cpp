/*
 * Checks that EscapeKeys separates escape commands from typed bytes and passes every other byte
 * through as board keys. It also checks that ParseKey reads the usual spellings of a control key
 * and that KeyName prints one. Typed drives Feed the way a terminal loop would: it takes one read
 * at a time and feeds the rest of that read until nothing remains. An escape that ends one read is
 * therefore finished by the start of the next.
 */
#include "cli/escape_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel::cli {
namespace {

// What the terminal does with typed input: keys for the board and the
// commands in between, in order, as "keys|COMMAND|keys...".
std::string Typed(EscapeKeys& escape, const std::vector<std::string>& reads) {
  // Keys and command markers are appended in the order Feed yields them, so the log shows where
  // each command fell between keys.
  std::string log;
  for (const std::string& read : reads) {
    std::string_view input = read;
    while (!input.empty()) {
      std::string keys;
      TermCommand command = TermCommand::None;
      // Feed reports how many bytes it took, and the loop moves on by that count. A read that ends
      // right after the escape key leaves a command pending for the next read.
      input.remove_prefix(escape.Feed(input, &keys, &command));
      log += keys;
      if (command != TermCommand::None)
        log += "|" + std::to_string(static_cast<int>(command)) + "|";
    }
  }
  return log;
}

TEST(EscapeKeys, SplitsCommandsFromKeysAcrossReads) {
  const auto cmd = [](TermCommand c) { return "|" + std::to_string(static_cast<int>(c)) + "|"; };
  struct Case {
    std::vector<std::string> reads;
    std::string expected;
  } cases[] = {
      {{"ab\x03\r"}, "ab\x03\r"},  // Ctrl+C is a key like any other
      {{"a\x14qb"}, "a" + cmd(TermCommand::Quit) + "b"},
      {{"a\x14", "x", "b"}, "a" + cmd(TermCommand::Hex) + "b"},  // split over reads
      {{"\x14\x14"}, "\x14"},                                    // twice sends it once
      {{"\x14H\x14?"}, cmd(TermCommand::Help) + cmd(TermCommand::Help)},
      {{"\x14"
        "e\x14k\x14l\x14"
        "f\x14r\x14"
        "b\x14t"},
       cmd(TermCommand::Echo) + cmd(TermCommand::KeyCodes) + cmd(TermCommand::Log) +
           cmd(TermCommand::Flash) + cmd(TermCommand::Reset) + cmd(TermCommand::Break) +
           cmd(TermCommand::Timestamps)},
      {{"\x14z!"}, cmd(TermCommand::Unknown) + "!"},
  };
  // Each case gets a fresh EscapeKeys, so a pending escape cannot carry over into the next case.
  for (const Case& c : cases) {
    EscapeKeys escape;
    EXPECT_EQ(Typed(escape, c.reads), c.expected) << c.expected;
    // Every case ends on a complete sequence, so nothing may stay pending after the last read.
    EXPECT_FALSE(escape.Pending());
  }
  // With Ctrl+A as the escape, 0x14 passes through as a key, and Ctrl+A followed by q gives Quit.
  EscapeKeys other(0x01);  // Ctrl+A: Ctrl+T is then a plain key
  EXPECT_EQ(Typed(other, {"\x14\x01q"}), "\x14" + cmd(TermCommand::Quit));
}

TEST(EscapeKeys, ParsesTheUsualSpellingsOfAControlKey) {
  struct Case {
    const char* text;
    int key;  // -1: refused
  } cases[] = {
      {"^T", 0x14}, {"^t", 0x14}, {"C-a", 0x01}, {"ctrl-t", 0x14}, {"Ctrl+T", 0x14},
      {"t", 0x14},  {"^]", 0x1D}, {"^[", 0x1B},  {"", -1},         {"tt", -1},
      {"^1", -1},   {"C-", -1},   {"^^", 0x1E},  {"ctrl+", -1},
  };
  for (const Case& c : cases) {
    // Each expected code is the character with its top three bits cleared. For example, 'T' (0x54)
    // gives 0x14 and ']' (0x5D) gives 0x1D, and a lower-case letter gives the same code as its
    // capital.
    const std::optional<char> key = EscapeKeys::ParseKey(c.text);
    if (c.key < 0) {
      EXPECT_FALSE(key.has_value()) << c.text;
    } else {
      ASSERT_TRUE(key.has_value()) << c.text;
      EXPECT_EQ(*key, static_cast<char>(c.key)) << c.text;
    }
  }
  EXPECT_EQ(EscapeKeys::KeyName(0x14), "Ctrl+T");
  EXPECT_EQ(EscapeKeys::KeyName(0x1D), "Ctrl+]");
}

}  // namespace
}  // namespace qel::cli
