#pragma once
// The user interface of one board in a production run. Nobody can answer
// questions for many boards at once, so they are answered by a policy, and
// what an operation would show is kept as the board's state instead: its
// step, the download's percent and the message that ended it.
//
// Questions: with `yes` the affirmative button (Retry, Yes, OK); otherwise
// Cancel (No for a Yes/No question), and the operation's outcome keeps the
// question's text as the board's failure. The busy window arms the time limit; in a download (the
// progress window) a question arms it (a block went unanswered or was
// refused: the retries have that long) and a block accepted disarms it.
// Pump, called by every wait of the channel on the board's thread, runs the
// stop-service action once the limit passed or a cancel was requested.

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <mutex>
#include <string>

#include "core/app/service_ui.h"

namespace qel {
class ServiceFrame;
}

namespace qel::line {

class JobUi : public ServiceUi {
 public:
  // `changed` runs (on the board's thread) after each change of the step or
  // the percent.
  JobUi(bool yes, int timeLimitSeconds, std::function<void()> changed);

  // The frame whose stop-service action cancels the operation; set by the
  // board's thread before the operation runs, cleared after it.
  void SetFrame(ServiceFrame* frame);
  // Arms the time limit outside the busy window (the reset waits only).
  void ArmLimit();
  // From any thread: the operation is to stop at its next wait. The failures
  // that follow are not questions any more.
  void RequestCancel();

  bool CancelRequested() const { return cancelRequested_.load(); }
  bool TimedOut() const { return timedOut_.load(); }
  // The last question asked, whatever the answer, or empty.
  std::string LastQuestion() const;
  // How many questions were asked (the changed callback runs after each).
  int QuestionCount() const;
  std::string Step() const;
  int Percent() const;

  // Sets the step from outside the operation (opening the port).
  void SetStep(std::string_view step);

  Answer Ask(std::string_view text, Buttons buttons, Icon icon) override;
  void Tell(std::string_view text, Icon icon) override;
  void Post(std::string_view text, Icon icon) override;
  void Status(int stringId) override;
  void BusyBegin(std::string_view text) override;
  void BusyEnd() override;
  void ProgressBegin(int captionStringId) override;
  void ProgressInfo(std::string_view) override {}
  void ProgressRange(long lower, long upper) override;
  void ProgressPosition(long position) override;
  void ProgressStep() override;
  void ProgressEnd() override;
  void Pump() override;

 private:
  using Clock = std::chrono::steady_clock;
  void SetPercent();
  // A block was accepted: a limit armed by a question in the download ends.
  void Answered();
  void Notify() {
    if (changed_) changed_();
  }

  const bool yes_;
  const int limitSeconds_;
  std::function<void()> changed_;

  mutable std::mutex mutex_;  // guards everything below that is not atomic
  ServiceFrame* frame_ = nullptr;
  std::string step_;
  std::string caption_;  // of the progress window
  long lower_ = 0, upper_ = 100, position_ = 0;
  int percent_ = -1;
  std::string lastQuestion_;
  int questions_ = 0;

  std::atomic<bool> cancelRequested_{false};
  std::atomic<bool> timedOut_{false};
  std::atomic<bool> inProgress_{false};
  // The time limit's end in steady-clock ticks; max while unarmed.
  std::atomic<Clock::rep> deadline_{std::numeric_limits<Clock::rep>::max()};
};

}  // namespace qel::line
