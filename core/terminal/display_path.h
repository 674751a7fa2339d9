#pragma once
// The receive and display path: what the display thread does with the bytes
// the board sends while the terminal owns the line.
//
//   ring --(batches of up to 1031 bytes)--> KeyReportFilter (status pane text)
//        --> DisplayText (markers <0>..<7> and code page 437, or hex items)
//        --> PlanAppend (trim, backspaces, line ends) --> TerminalView + log
//
// The pure steps are free functions so they can be tested alone; DisplayLoop
// runs them on its own thread against the channel, or on the thread of a
// caller that takes the bytes itself (DisplayLoop::Show).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/terminal/key_report_filter.h"

namespace qel {

class CQELCOMM;

inline constexpr size_t kDisplayBatch = 1031;
inline constexpr size_t kTrimAt = 16384;   // characters on screen before a trim
inline constexpr size_t kTrimDrop = 4097;  // characters dropped by a trim

// Display text of one batch, as UTF-8, appended to *out (cleared first).
void DisplayText(const uint8_t* batch, size_t length, bool binary, std::string* out);

// How one piece of display text lands on a screen holding `screenLength`
// characters: drop `trimFront` characters at the start, erase `erase`
// characters at the end, then append `text` (UTF-8, CR LF line ends).
struct AppendPlan {
  size_t trimFront = 0;
  size_t erase = 0;
  std::string text;
};
void PlanAppend(std::string_view displayText, bool binary, size_t screenLength, AppendPlan* out);

// Where the display loop puts text: the terminal window in the GUI, stdout
// in the CLI, a string in tests. Called on the display thread.
class TerminalView {
 public:
  virtual ~TerminalView() = default;
  virtual size_t TextLength() = 0;  // characters on screen
  virtual void Apply(const AppendPlan& plan) = 0;
  virtual void KeyCode(std::string_view text) = 0;  // status pane 3
  // Nothing more to show for now (the ring is empty, the terminal paused or
  // the loop ends): a view that gathers text shows what it holds.
  virtual void Flush() {}
};

// Receives exactly the text inserted on screen, for the log file.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Write(std::string_view text) = 0;
};

}  // namespace qel
