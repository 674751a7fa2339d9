/*
 * Splits typed terminal input into bytes for the board and escape commands, turns the --escape
 * text into a control code, and writes the key's name and the terminal help. Feed keeps pending_
 * between calls, so an escape key at the end of one chunk pairs with the first byte of the next.
 */
#include "cli/escape_keys.h"

#include <cctype>

namespace qel::cli {
namespace {

TermCommand CommandOf(char c) {
  switch (std::tolower(static_cast<unsigned char>(c))) {
    case 'q':
      return TermCommand::Quit;
    case 'h':
    case '?':
      return TermCommand::Help;
    case 'x':
      return TermCommand::Hex;
    case 'e':
      return TermCommand::Echo;
    case 'k':
      return TermCommand::KeyCodes;
    case 'l':
      return TermCommand::Log;
    case 'f':
      return TermCommand::Flash;
    case 'r':
      return TermCommand::Reset;
    case 'b':
      return TermCommand::Break;
    case 't':
      return TermCommand::Timestamps;
    case 's':
      return TermCommand::Script;
    default:
      return TermCommand::Unknown;
  }
}

}  // namespace

// Returns how many bytes were used, and stops right after a command. With ^T, "ab\x14qcd" gives
// the keys "ab" and Quit, and returns 4; the caller feeds "cd" again.
size_t EscapeKeys::Feed(std::string_view input, std::string* keys, TermCommand* command) {
  *command = TermCommand::None;
  for (size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    if (pending_) {
      pending_ = false;
      if (c == key_) {
        keys->push_back(c);  // the escape key twice: the key itself
        continue;
      }
      *command = CommandOf(c);
      return i + 1;
    }
    if (c == key_) {
      pending_ = true;
      continue;
    }
    keys->push_back(c);
  }
  return input.size();
}

std::optional<char> EscapeKeys::ParseKey(std::string_view text) {
  std::string lower;
  for (char c : text)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  for (std::string_view prefix : {"^", "c-", "ctrl-", "ctrl+"}) {
    // The prefix is cut only when exactly one character follows it: "ctrl-a" becomes "a" and "^["
    // becomes "[".
    if (lower.size() == prefix.size() + 1 && lower.compare(0, prefix.size(), prefix) == 0) {
      lower.erase(0, prefix.size());
      break;
    }
  }
  if (lower.size() != 1) return std::nullopt;
  const char c = lower[0];
  // Ctrl with a letter or one of [ \ ] ^ _ gives the codes 1 to 31.
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 1);
  // For example, '\\' (0x5C) gives 0x1C and '_' (0x5F) gives 0x1F.
  if (c == '[' || c == '\\' || c == ']' || c == '^' || c == '_') return static_cast<char>(c - 0x40);
  return std::nullopt;
}

std::string EscapeKeys::KeyName(char key) {
  // The inverse of ParseKey for codes 1 to 31: 1 plus 0x40 gives 'A', so the name is "Ctrl+A".
  return std::string("Ctrl+") + static_cast<char>(key + 0x40);
}

std::string EscapeKeys::Help(char key) {
  const std::string k = KeyName(key);
  return "Terminal keys: " + k +
         " followed by\n"
         "  q      quit\n"
         "  h, ?   this help\n"
         "  x      hex view on/off\n"
         "  e      local echo on/off\n"
         "  k      key-code catcher on/off (prints each key code the board reports)\n"
         "  l      start or stop a log file\n"
         "  f      flash load (asks for the file)\n"
         "  r      system reset\n"
         "  b      send a break\n"
         "  t      timestamps on received lines on/off\n"
         "  s      run a Lua script (asks for the file; Ctrl+C stops it)\n"
         "  " +
         k + "  send " + k + " itself\n";
}

}  // namespace qel::cli
