#pragma once
// Timestamps for received lines: each line of display text (lines end with
// CR LF) gets the local time to the millisecond in front of its first
// character, "[HH:MM:SS.mmm] ". A line is stamped when its first character
// arrives, so the time tells when the line began. The clock can be replaced
// for tests.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace qel {

class LineStamper {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  explicit LineStamper(Clock clock = {});

  // Appends `text` to *out with the stamps inserted.
  void Stamp(std::string_view text, std::string* out);
  // Whether the next character starts a line (a stamp goes in front of it).
  void SetAtLineStart(bool on) { atLineStart_ = on; }

  // "[HH:MM:SS.mmm] " for a time, in local time.
  static std::string Format(std::chrono::system_clock::time_point time);

 private:
  Clock clock_;
  bool atLineStart_ = true;
};

}  // namespace qel
