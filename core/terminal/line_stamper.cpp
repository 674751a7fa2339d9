/*
 * Inserts a "[HH:MM:SS.mmm] " stamp at each line start. Stamp copies the text up to and including
 * each CR, and the LF after it when it is in the same piece. atLineStart_ carries over between
 * calls, so a line split across pieces gets only one stamp.
 */
#include "core/terminal/line_stamper.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace qel {

LineStamper::LineStamper(Clock clock) : clock_(std::move(clock)) {
  // An empty clock falls back to the system clock.
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

std::string LineStamper::Format(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto sinceEpoch = time.time_since_epoch();
  auto seconds = duration_cast<std::chrono::seconds>(sinceEpoch);
  auto ms = duration_cast<milliseconds>(sinceEpoch - seconds).count();
  // For a time 0.25 s before the epoch, seconds truncates to 0 and ms is -250; the borrow gives -1
  // s and 750 ms.
  if (ms < 0) {  // before 1970: borrow a second
    ms += 1000;
    seconds -= std::chrono::seconds(1);
  }
  const std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm local{};
#ifdef _WIN32
  ::localtime_s(&local, &t);
#else
  ::localtime_r(&t, &local);
#endif
  char text[32];
  std::snprintf(text, sizeof text, "[%02d:%02d:%02d.%03d] ", local.tm_hour, local.tm_min,
                local.tm_sec, static_cast<int>(ms));
  return text;
}

void LineStamper::Stamp(std::string_view text, std::string* out) {
  size_t pos = 0;
  while (pos < text.size()) {
    if (atLineStart_) {
      out->append(Format(clock_()));
      atLineStart_ = false;
    }
    // The rest of this line, up to and including its CR LF.
    const void* cr = std::memchr(text.data() + pos, '\r', text.size() - pos);
    if (cr == nullptr) {
      out->append(text.substr(pos));
      return;
    }
    size_t end = static_cast<size_t>(static_cast<const char*>(cr) - text.data()) + 1;
    // The LF is joined only when it is in this same piece.
    if (end < text.size() && text[end] == '\n') ++end;
    out->append(text.substr(pos, end - pos));
    pos = end;
    atLineStart_ = true;
  }
}

}  // namespace qel
