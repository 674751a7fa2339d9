#pragma once
// The terminal screen of `qelterm-cli term`: the display path's text written
// to a file descriptor (stdout) as a stream.
//
// Rendering: a carriage return from the board starts a new line ("\n"; the
// display path already dropped the board's line feeds), markers <0>..<7>
// and hex items appear as text, code page 437 arrives as UTF-8, and a
// backspace that reaches back onto text already written erases it with
// "\b \b", but never past the start of the current line. The screen-length
// trim has no meaning for a stream and is ignored.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/terminal/display_path.h"

namespace qel::cli {

class StdoutView : public TerminalView {
 public:
  explicit StdoutView(int fd) : fd_(fd) {}

  size_t TextLength() override { return column_; }  // what can still be erased
  void Apply(const AppendPlan& plan) override;
  void KeyCode(std::string_view) override {}

  // Waits until nothing has been written for `quiet`, or until `limit`
  // passes; true when the quiet time was reached.
  bool WaitForQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit);
  // True once a write to the descriptor failed (reader gone).
  bool Broken() const { return broken_.load(); }

 private:
  void Write(const char* data, size_t size);

  int fd_;
  size_t column_ = 0;
  std::atomic<bool> broken_{false};
  std::mutex mutex_;
  std::condition_variable written_;
  uint64_t applies_ = 0;
};

}  // namespace qel::cli
