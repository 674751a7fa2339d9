#pragma once
// The command line's user interface: messages on stderr, questions on the
// terminal, a progress bar on stderr when it is a terminal, and Ctrl+C as
// the Cancel button.
//
// Questions: with --yes the affirmative button is chosen (Retry, Yes, OK);
// the caller's retry budget ends the retries. Without --yes the question is
// asked on the terminal when stdin is one, otherwise the answer is Cancel
// (No for a Yes/No question).

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/service_ui.h"

namespace qel::cli {

class CliUi : public ServiceUi {
 public:
  struct Options {
    bool yes = false;
    bool quiet = false;        // no status lines or information messages
    bool interactive = false;  // questions may be asked on the terminal
    bool progressBar = false;  // stderr is a terminal
  };

  explicit CliUi(Options options);

  Answer Ask(std::string_view text, Buttons buttons, Icon icon) override;
  void Tell(std::string_view text, Icon icon) override;
  void Post(std::string_view text, Icon icon) override;
  void Status(int stringId) override;
  void BusyBegin(std::string_view text) override;
  void BusyEnd() override;
  void ProgressBegin(int captionStringId) override;
  void ProgressInfo(std::string_view text) override;
  void ProgressRange(long lower, long upper) override;
  void ProgressPosition(long position) override;
  void ProgressStep() override;
  void ProgressEnd() override;
  // Runs the cancel action once after Ctrl+C.
  void Pump() override;

  // From now on the operation is being cancelled: the failures that follow
  // from the cancel are not questions or news to the user (questions get the
  // Cancel answer without a word). Safe from any thread.
  void Mute() { muted_.store(true); }

  // Told when the busy window opens (true) and closes (false), and in a
  // download when a question starts the retries (true) and a block is
  // accepted after them (false): the phases a time limit bounds.
  void OnBusy(std::function<void(bool)> action) { onBusy_ = std::move(action); }

  // What Ctrl+C does when the operation next pumps (for instance the
  // frame's stop-service action).
  void OnCancel(std::function<void()> action) { onCancel_ = std::move(action); }

  // While on, a question on the terminal is answered by the one key its
  // prompt names, without Enter (inside the interactive terminal, where
  // keys act at once). Other keys are not taken as an answer.
  void SetSingleKeyAnswers(bool on) { singleKey_ = on; }

  // Questions are asked on the terminal (true) or answered as --yes says,
  // else Cancel (false: a running script asks nobody).
  void SetInteractive(bool on) { options_.interactive = on; }
  bool Interactive() const { return options_.interactive; }

  // While on, results (information) go to stderr too: a script's stdout
  // carries the board's text.
  void SetResultsToStderr(bool on) { resultsToStderr_.store(on); }

  // The last problem told or question asked (for a script: the message that
  // ended an operation); cleared by ClearLastMessage.
  std::string LastMessage();
  void ClearLastMessage();
  // The last problem told or question asked that is a cause, not the
  // warning that the board may still be in block mode (that follows a
  // failure); cleared by ClearCause.
  std::string Cause();
  void ClearCause();

  // Installs the SIGINT handler that raises the cancel flag.
  static void InstallInterruptHandler();
  static bool Interrupted();
  // The signal of the last interrupt (SIGINT, or SIGTERM, which the handler
  // takes too); 0 before any.
  static int InterruptSignal();
  // From now on, a second interrupt (the first one has asked for a stop
  // that has not come) ends the program at once: `restore` (may be null)
  // gives the terminal its settings back, `message` goes to stderr, the
  // status is 3. `restore` must be safe in a signal handler.
  static void ArmSecondInterruptExit(std::string_view message, void (*restore)());
  static void DisarmSecondInterruptExit();
#ifdef _WIN32
  // A manual-reset event handle, signalled on Ctrl+C (for wait loops).
  static void* InterruptEvent();
#else
  // A descriptor that becomes readable on Ctrl+C (for poll loops).
  static int InterruptFd();
#endif
  // Forgets a Ctrl+C that has been dealt with (the terminal goes on after a
  // cancelled flash load): the cancel action may run again, and questions
  // and messages are no longer muted.
  void ClearInterrupt();

 private:
  void Print(std::string_view text, std::FILE* stream = stderr);
  // The answer to a question, read as single keys from stdin; `pick` maps a
  // key to its answer (nullopt: not an answer). `fallback` on end of input
  // or Ctrl+C.
  Answer ReadKeyAnswer(const std::function<std::optional<Answer>(char)>& pick, Answer fallback);
  void DrawBar();

  Options options_;
  std::mutex printMutex_;
  std::function<void()> onCancel_;
  std::function<void(bool)> onBusy_;
  bool cancelRun_ = false;
  bool singleKey_ = false;
  long lower_ = 0, upper_ = 100, position_ = 0;
  bool barShown_ = false;
  std::atomic<bool> muted_{false};
  std::atomic<bool> resultsToStderr_{false};
  std::mutex lastMutex_;
  std::string lastMessage_;
  std::string cause_;
  void KeepMessage(std::string_view text);
  void ArmForRetries();
  void Answered();
  std::atomic<bool> inProgress_{false};
  std::atomic<bool> retriesArmed_{false};
};

}  // namespace qel::cli
