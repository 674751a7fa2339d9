#pragma once
// The terminal's escape key: typed bytes go to the board as they are, except
// that the escape key (Ctrl+T unless changed) and the key after it form a
// command of the terminal itself. The escape key typed twice sends it once.
// A command split over two reads of the keyboard still comes out whole.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qel::cli {

enum class TermCommand {
  None,        // no command in the input fed so far
  Quit,        // q
  Help,        // h or ?
  Hex,         // x
  Echo,        // e
  KeyCodes,    // k
  Log,         // l
  Flash,       // f
  Reset,       // r
  Break,       // b
  Timestamps,  // t
  Script,      // s
  Unknown,     // any other key after the escape key
};

class EscapeKeys {
 public:
  static constexpr char kDefaultKey = 0x14;  // Ctrl+T

  explicit EscapeKeys(char escapeKey = kDefaultKey) : key_(escapeKey) {}

  // Takes typed bytes from the front of `input`: the keys for the board are
  // appended to *keys, up to and including the first command, which is
  // returned (None when the input held none). Returns how many bytes of
  // `input` were taken; the caller feeds the rest after it has run the
  // command.
  size_t Feed(std::string_view input, std::string* keys, TermCommand* command);
  // True while the escape key was typed and its command key is awaited.
  bool Pending() const { return pending_; }
  char Key() const { return key_; }

  // "^T", "C-t", "ctrl-t", "Ctrl+T" or a single letter "t" all mean Ctrl+T.
  static std::optional<char> ParseKey(std::string_view text);
  // The key's name for messages, for example "Ctrl+T".
  static std::string KeyName(char key);
  // The help text listing the commands.
  static std::string Help(char key);

 private:
  char key_;
  bool pending_ = false;
};

}  // namespace qel::cli
