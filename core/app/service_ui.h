#pragma once
// The one way core code talks to the user. The GUI implements it with message
// boxes and the busy / progress windows, the CLI with stderr and a terminal
// progress bar, tests with a scripted fake that records every call.
//
// Threading: Ask, Tell, Status, the busy / progress calls and Pump are called
// on the thread that runs the operation (the GUI thread for flash, reset and
// transmit). Post may be called from any thread (the reader thread's fatal
// read error, the upload worker) and never waits for the user.

#include <string>
#include <string_view>

namespace qel {

enum class Icon { None, Information, Warning, Exclamation, Question, Stop };
enum class Buttons { Ok, OkCancel, RetryCancel, YesNo, YesNoCancel };
enum class Answer { Ok, Cancel, Retry, Yes, No };

// The caption of every message box of the program.
inline constexpr std::string_view kMessageCaption = "QELTermi";

class ServiceUi {
 public:
  virtual ~ServiceUi() = default;

  // A modal question; returns the button pressed.
  virtual Answer Ask(std::string_view text, Buttons buttons, Icon icon) = 0;
  // A modal message with an OK button.
  virtual void Tell(std::string_view text, Icon icon) = 0;
  // A message from any thread; shown on the user interface's own thread,
  // without waiting for it.
  virtual void Post(std::string_view text, Icon icon) = 0;

  // Text of status pane 0, from the string table.
  virtual void Status(int stringId) = 0;

  // Busy window: one line of text and a Cancel button.
  virtual void BusyBegin(std::string_view text) = 0;
  virtual void BusyEnd() = 0;

  // Progress window: caption from a string id, information text, a bar.
  virtual void ProgressBegin(int captionStringId) = 0;
  virtual void ProgressInfo(std::string_view text) = 0;
  virtual void ProgressRange(long lower, long upper) = 0;
  virtual void ProgressPosition(long position) = 0;
  virtual void ProgressStep() = 0;
  virtual void ProgressEnd() = 0;

  // Let the user interface breathe while an operation waits (Cancel stays live).
  virtual void Pump() = 0;
};

// The answer "yes to every question" (--yes) gives: the affirmative button
// (Retry, Yes, OK).
inline Answer AffirmativeAnswer(Buttons buttons) {
  switch (buttons) {
    case Buttons::RetryCancel:
      return Answer::Retry;
    case Buttons::YesNo:
    case Buttons::YesNoCancel:
      return Answer::Yes;
    case Buttons::Ok:
    case Buttons::OkCancel:
      break;
  }
  return Answer::Ok;
}

// The answer of a question nobody can answer: Cancel where the question
// offers it, else No (OK for a message).
inline Answer RefusingAnswer(Buttons buttons) {
  switch (buttons) {
    case Buttons::Ok:
      return Answer::Ok;
    case Buttons::YesNo:
      return Answer::No;
    case Buttons::OkCancel:
    case Buttons::RetryCancel:
    case Buttons::YesNoCancel:
      break;
  }
  return Answer::Cancel;
}

// A ServiceUi that shows nothing and answers Cancel; for callers that have no
// user (benchmarks, the display path of the CLI).
class SilentUi : public ServiceUi {
 public:
  Answer Ask(std::string_view, Buttons, Icon) override { return Answer::Cancel; }
  void Tell(std::string_view, Icon) override {}
  void Post(std::string_view, Icon) override {}
  void Status(int) override {}
  void BusyBegin(std::string_view) override {}
  void BusyEnd() override {}
  void ProgressBegin(int) override {}
  void ProgressInfo(std::string_view) override {}
  void ProgressRange(long, long) override {}
  void ProgressPosition(long) override {}
  void ProgressStep() override {}
  void ProgressEnd() override {}
  void Pump() override {}
};

}  // namespace qel
