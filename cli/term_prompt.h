#pragma once
// The line prompt of `qelterm-cli term`: a command of the escape key that
// needs a file asks for it on a line of its own, with the terminal's own
// line editing (the raw mode is suspended meanwhile) while the board's text
// waits in the ring. Enter answers; Ctrl+C, Ctrl+D and a quit signal give
// no answer.

#include <optional>
#include <string>

namespace qel::cli {

class RawTerminal;
class TermRun;

class LinePrompt {
 public:
  LinePrompt(TermRun& run, RawTerminal& raw) : run_(run), raw_(raw) {}

  // Shows `text` and reads one line; nullopt when none was given.
  std::optional<std::string> Ask(const std::string& text);

 private:
  TermRun& run_;
  RawTerminal& raw_;
};

}  // namespace qel::cli
