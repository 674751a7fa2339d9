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
//
// With timestamps on, each received line starts with the local time (see
// LineStamper); the log, when one is given, receives exactly the text that
// was put on screen, stamps included, with CR LF line ends. Local echo and
// the terminal's own notices go to the screen only.
//
// Apply and KeyCode run on the display thread, the rest on the terminal's
// thread; one mutex keeps them apart. A terminal that reads the port itself
// calls them all on its own thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/terminal/display_path.h"
#include "core/terminal/line_stamper.h"

namespace qel {
class LogFile;
}

namespace qel::cli {

class StdoutView : public TerminalView {
 public:
  // `noticeFd` receives notices (-1: none); `log` may be null.
  explicit StdoutView(int fd, int noticeFd = -1, LogFile* log = nullptr,
                      LineStamper::Clock clock = {});

  size_t TextLength() override;  // what can still be erased
  void Apply(const AppendPlan& plan) override;
  // A key report of the board (only while the key-code catcher is on).
  void KeyCode(std::string_view text) override;
  // Writes the text gathered since the last write.
  void Flush() override;

  // Local echo of typed keys ('\n' a line break, '\b' erases one character).
  void Echo(std::string_view echo);
  // A line of the terminal itself, on a line of its own.
  void Notice(std::string_view text);
  // A question of the terminal: on a line of its own, without a line end.
  void Prompt(std::string_view text);
  // Ends the line under way on a terminal screen (before other output).
  void EndLine();
  // Written to when a write to the screen fails, to wake a poll loop.
  void SetWakeFd(int fd) { wakeFd_ = fd; }
  void SetTimestamps(bool on);
  bool Timestamps() const { return timestamps_.load(); }

  // Waits until nothing has been written for `quiet`, or until `limit`
  // passes; true when the quiet time was reached.
  bool WaitForQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit);
  // True once a write to the descriptor failed (reader gone).
  bool Broken() const { return broken_.load(); }
  // The system's error number of the write that failed (0 before one).
  int BrokenError() const { return brokenError_.load(); }

 private:
  void Write(int fd, const char* data, size_t size);
  void Screen(std::string_view text);  // display text (CR LF) to the screen
  // The column after `text` (display text) when it starts at `column`.
  static size_t ColumnAfter(size_t column, std::string_view text);
  void EndLineLocked();
  void FlushLocked();

  int fd_;
  int noticeFd_;
  bool screenIsTerminal_;
  int wakeFd_ = -1;
  LogFile* log_;
  LineStamper stamper_;
  std::atomic<bool> timestamps_{false};
  std::atomic<bool> broken_{false};
  std::atomic<int> brokenError_{0};

  std::mutex mutex_;  // everything below, and the order of writes
  size_t column_ = 0;
  std::string stamped_;
  std::string out_;
  std::condition_variable written_;
  uint64_t applies_ = 0;
};

}  // namespace qel::cli
