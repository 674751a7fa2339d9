/*
 * Renders board progress for the command line in two modes. On a terminal, Update moves the cursor
 * up over the drawn_ lines it wrote last time and rewrites them, and Clear erases that block so
 * other output can go above the next redraw. Elsewhere Update prints a plain line only when a
 * board's step or download quarter has changed, remembered per board id in printed_. Summary and
 * EndLine only build text. Each device name and message passes through Printable first.
 */
#include "cli/line_display.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace qel::cli {
namespace {

using line::BoardState;
using line::Outcome;

// A message on one line: the line breaks of a message box become spaces,
// other control bytes escapes.
std::string OneLine(std::string text) {
  // CR and LF become spaces before escaping, so a message box's line break neither breaks the line
  // nor shows as an escape.
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return LineDisplay::Printable(text);
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

std::string Pad(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

std::string LineDisplay::Printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  auto escape = [&out](unsigned char byte) {
    char item[8];
    std::snprintf(item, sizeof item, "\\x%02x", byte);
    out += item;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // At the end of the text next is 0, so a lone trailing 0xc2 passes unchanged.
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (byte < 0x20 || byte == 0x7f) {
      escape(byte);
    } else if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) {
      // A C1 control in UTF-8 (U+009B is a terminal's CSI).
      escape(byte);
      escape(next);
      // Skips the second byte, which was already escaped.
      ++i;
    } else {
      // Other bytes from 0x80 up pass unchanged, so UTF-8 text stays readable.
      out += text[i];
    }
  }
  return out;
}

LineDisplay::LineDisplay(std::FILE* stream, bool terminal, bool quiet, size_t columns)
    : stream_(stream), terminal_(terminal), quiet_(quiet), columns_(columns) {}

std::string LineDisplay::ProgressLine(const BoardState& board, size_t deviceWidth) {
  std::string line = Pad(Printable(board.device), deviceWidth) + "  ";
  // A board that is no longer running shows its outcome and seconds instead of its step.
  if (board.outcome != Outcome::Running) {
    return line + line::OutcomeName(board.outcome) + " (" + Seconds(board.seconds) + " s)";
  }
  line += OneLine(board.step);
  // A negative percent means none is known, and none is shown.
  if (board.percent >= 0) line += " " + std::to_string(board.percent) + "%";
  return line;
}

void LineDisplay::Clear() {
  if (!terminal_ || drawn_ == 0) return;
  // Moves up drawn_ lines, goes to column 0 and erases to the end of the screen; with 3 lines
  // drawn this is "\x1b[3A\r\x1b[J".
  const std::string text = "\x1b[" + std::to_string(drawn_) + "A\r\x1b[J";
  drawn_ = 0;
  std::fputs(text.c_str(), stream_);
  std::fflush(stream_);
}

void LineDisplay::Update(const std::vector<BoardState>& boards) {
  if (quiet_) return;
  size_t width = 0;
  for (const BoardState& b : boards) width = std::max(width, Printable(b.device).size());
  if (terminal_) {
    std::string text;
    // The cursor goes back to the first line drawn last time, and each line is erased with
    // "\x1b[2K" before it is rewritten.
    if (drawn_ > 0) text += "\x1b[" + std::to_string(drawn_) + "A";
    for (const BoardState& b : boards) {
      std::string line = ProgressLine(b, width);
      // Cut to columns_ - 1 bytes so that no line fills the last column and wraps, which keeps
      // drawn_ equal to the screen lines used; 80 columns keeps 79.
      if (columns_ > 1 && line.size() >= columns_) line.resize(columns_ - 1);
      text += "\r\x1b[2K" + line + "\n";
    }
    drawn_ = boards.size();
    std::fputs(text.c_str(), stream_);
    std::fflush(stream_);
    return;
  }
  for (const BoardState& b : boards) {
    // Plain lines: a new step, each quarter of the download, and the end.
    const int quarter = b.outcome != Outcome::Running ? 100 : b.percent < 0 ? -1 : b.percent / 25;
    const std::string step = b.outcome != Outcome::Running ? "" : b.step;
    auto found = printed_.find(b.id);
    if (found != printed_.end() && found->second.first == step && found->second.second == quarter) {
      continue;
    }
    // A running board with no step yet prints nothing and is not remembered, so its first step
    // still prints.
    if (b.outcome == Outcome::Running && b.step.empty()) continue;
    printed_[b.id] = {step, quarter};
    std::fprintf(stream_, "%s\n", ProgressLine(b, width).c_str());
  }
  std::fflush(stream_);
}

std::string LineDisplay::Summary(const std::vector<BoardState>& boards) {
  // The minimum widths are those of the headers: DEVICE and RESULT are 6, SECONDS is 7.
  size_t device = 6, result = 6, seconds = 7;
  for (const BoardState& b : boards) {
    device = std::max(device, Printable(b.device).size());
    result = std::max(result, std::string(line::OutcomeName(b.outcome)).size());
    seconds = std::max(seconds, Seconds(b.seconds).size());
  }
  auto row = [&](const std::string& d, const std::string& r, const std::string& s,
                 const std::string& m) {
    // Seconds are right-aligned, the other columns left-aligned.
    std::string sec = std::string(seconds > s.size() ? seconds - s.size() : 0, ' ') + s;
    // Trailing spaces are dropped below, for example when the message is empty.
    std::string line = Pad(d, device) + "  " + Pad(r, result) + "  " + sec + "  " + m;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line + "\n";
  };
  std::string text = row("DEVICE", "RESULT", "SECONDS", "MESSAGE");
  for (const BoardState& b : boards) {
    text += row(Printable(b.device), line::OutcomeName(b.outcome), Seconds(b.seconds),
                OneLine(b.message));
  }
  return text;
}

std::string LineDisplay::EndLine(const BoardState& board) {
  // Converts the end time to local time with the reentrant localtime_s or localtime_r for each
  // platform.
  const std::time_t ended = std::chrono::system_clock::to_time_t(board.ended);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &ended);
#else
  localtime_r(&ended, &local);
#endif
  char time[16];
  std::strftime(time, sizeof time, "%H:%M:%S", &local);
  std::string line = std::string(time) + "  " + Printable(board.device) + "  " +
                     line::OutcomeName(board.outcome) + "  " + Seconds(board.seconds) + " s";
  if (!board.message.empty()) line += "  " + OneLine(board.message);
  return line + "\n";
}

}  // namespace qel::cli
