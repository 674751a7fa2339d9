#pragma once
// What the command line shows of a run on many boards: one progress line per
// board (device, step, percent), redrawn in place on a terminal and printed
// as plain lines when a board moves on otherwise; the summary table at the
// end; and the station's line for each board that ends.

#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/line/board_state.h"

namespace qel::cli {

class LineDisplay {
 public:
  // `terminal`: `stream` is a terminal (redraw in place) `columns` wide
  // (0: unknown); a line is cut to fit, so that none wraps.
  LineDisplay(std::FILE* stream, bool terminal, bool quiet, size_t columns = 0);

  // Shows the boards' progress.
  void Update(const std::vector<line::BoardState>& boards);
  // On a terminal: removes the progress lines drawn, so that other lines
  // can be written; the next Update draws them again below.
  void Clear();

  // The summary: a header and one row per board (device, result, seconds,
  // message), the columns aligned.
  static std::string Summary(const std::vector<line::BoardState>& boards);
  // The station's line for a board that ended: local time, device, result,
  // seconds, message.
  static std::string EndLine(const line::BoardState& board);
  // A device name or message as it may go to a terminal: control bytes are
  // written as escapes ("\x1b"), so a device name cannot move the cursor
  // or change colours.
  static std::string Printable(const std::string& text);
  // One progress line, the device padded to `deviceWidth`.
  static std::string ProgressLine(const line::BoardState& board, size_t deviceWidth);

 private:
  std::FILE* stream_;
  bool terminal_;
  bool quiet_;
  size_t columns_;
  size_t drawn_ = 0;  // lines drawn on the terminal
  // Plain lines: what was printed last for each board (step, percent step).
  std::map<int, std::pair<std::string, int>> printed_;
};

}  // namespace qel::cli
