#pragma once
// Lua 5.4 pattern matching (string.find's rules and results) that can be
// stopped: a pattern that backtracks hard over a long text may take minutes,
// and string.find, being a C function, never gives the Lua hook a chance to
// end it. This matcher asks `stop` every few thousand steps and gives up as
// soon as it says so.
//
// The rules are those of the Lua reference manual (character classes, sets,
// the quantifiers * + - ?, anchors, captures and position captures, %b, %f
// and back references %1-%9), with the same limits (32 captures, nesting
// depth 200) and the same error texts.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

class PatternMatch {
 public:
  PatternMatch() { captures_.reserve(kMaxCaptures); }

  static constexpr int kMaxCaptures = 32;
  // How many steps the matcher takes between two looks at `stop`.
  static constexpr unsigned kStepsPerLook = 4096;

  enum class Result { Found, NotFound, Stopped, Error };

  // One capture of a match: a piece of the text, or a position (1-based,
  // as string.find gives it) for "()".
  struct Capture {
    bool position = false;
    size_t at = 0;  // offset in the text
    size_t length = 0;
  };

  // Looks for `pattern` in `text` from its start, as string.find(text,
  // pattern) does. On Found, Start() and End() are the 0-based offsets of
  // the match (End one past it) and Captures() what it captured (empty when
  // the pattern has none). On Error, ErrorText() says what is wrong with the
  // pattern. `stop` may be empty. The matcher looks one character past a
  // pattern element, so the pattern must be followed by a NUL (as Lua's
  // strings and std::string's data are).
  Result Find(std::string_view text, std::string_view pattern, const std::function<bool()>& stop);

  size_t Start() const { return start_; }
  size_t End() const { return end_; }
  const std::vector<Capture>& Captures() const { return captures_; }
  const std::string& ErrorText() const { return error_; }

 private:
  size_t start_ = 0, end_ = 0;
  std::vector<Capture> captures_;
  std::string error_;
};

}  // namespace qel
