/*
 * Keeps one board's step, percent and questions under one mutex, and runs its time limit as an
 * atomic deadline in steady-clock ticks where the maximum means unarmed. The busy window and
 * ArmLimit arm it; in a download a question arms it, and each progress position or step clears it
 * again through Answered. Pump, called from the operation's waits, marks the time-out once the
 * deadline has passed and calls the frame's StopService, which RequestCancel also calls directly
 * from any thread.
 */
#include "core/line/job_ui.h"

#include "core/app/strings.h"
#include "core/flash/flash_operations.h"
#include "core/service/service_frame.h"

namespace qel::line {

JobUi::JobUi(bool yes, int timeLimitSeconds, std::function<void()> changed)
    : yes_(yes), limitSeconds_(timeLimitSeconds), changed_(std::move(changed)) {}

void JobUi::SetFrame(ServiceFrame* frame) {
  std::lock_guard lock(mutex_);
  frame_ = frame;
}

void JobUi::ArmLimit() {
  // A limit of zero or less never arms, so the deadline stays at the maximum and Pump never times
  // out.
  if (limitSeconds_ <= 0) return;
  deadline_.store((Clock::now() + std::chrono::seconds(limitSeconds_)).time_since_epoch().count());
}

void JobUi::RequestCancel() {
  cancelRequested_.store(true);
  std::lock_guard lock(mutex_);
  if (frame_ != nullptr) frame_->StopService();
}

std::string JobUi::LastQuestion() const {
  std::lock_guard lock(mutex_);
  return lastQuestion_;
}
int JobUi::QuestionCount() const {
  std::lock_guard lock(mutex_);
  return questions_;
}
std::string JobUi::Step() const {
  std::lock_guard lock(mutex_);
  return step_;
}
int JobUi::Percent() const {
  std::lock_guard lock(mutex_);
  return percent_;
}

void JobUi::SetStep(std::string_view step) {
  {
    std::lock_guard lock(mutex_);
    step_ = step;
    // A new step has no percent yet (-1) until a progress window gives one.
    percent_ = -1;
  }
  Notify();
}

Answer JobUi::Ask(std::string_view text, Buttons buttons, Icon) {
  // A question with only OK is not counted and does not arm the limit.
  if (buttons == Buttons::Ok) return Answer::Ok;
  {
    std::lock_guard lock(mutex_);
    lastQuestion_ = text;
    ++questions_;
  }
  Notify();
  // In a download, a block that went unanswered (or was refused) starts the
  // limit: the retries have that long to get a block through.
  if (inProgress_.load() && deadline_.load() == std::numeric_limits<Clock::rep>::max()) {
    // It arms only while unarmed, so further refusals in the same stretch do not move the end
    // later.
    ArmLimit();
  }
  // After a cancel or a time-out, even `yes` gets the refusing answer, so the operation's retries
  // stop.
  if (yes_ && !cancelRequested_.load() && !timedOut_.load()) return AffirmativeAnswer(buttons);
  return RefusingAnswer(buttons);
}

// What the operation tells is kept by the operation's outcome; a board of a
// run shows nothing.
void JobUi::Tell(std::string_view, Icon) {}

void JobUi::Post(std::string_view text, Icon icon) {
  Tell(text, icon);
}

void JobUi::Status(int stringId) {
  const std::string_view text = LoadString(stringId);
  if (!text.empty()) SetStep(text);
}

void JobUi::BusyBegin(std::string_view text) {
  SetStep(text);
  ArmLimit();
}

void JobUi::BusyEnd() {
  deadline_.store(std::numeric_limits<Clock::rep>::max());
}

void JobUi::ProgressBegin(int captionStringId) {
  {
    std::lock_guard lock(mutex_);
    // The caption is kept so that ProgressRange can make it the step again.
    step_ = caption_ = LoadString(captionStringId);
    lower_ = 0, upper_ = 100, position_ = 0;
    percent_ = 0;
  }
  inProgress_.store(true);
  Notify();
}

void JobUi::SetPercent() {
  {
    std::lock_guard lock(mutex_);
    // A range of 0 to 200 at position 50 gives 50 * 100 / 200 = 25; an empty or reversed range
    // uses a span of 1, so it shows only 0 or 100.
    const long span = upper_ > lower_ ? upper_ - lower_ : 1;
    long done = position_ - lower_;
    if (done < 0) done = 0;
    if (done > span) done = span;
    const int percent = static_cast<int>(done * 100 / span);
    // An unchanged percent skips Notify, so `changed` runs only when the shown value moves.
    if (percent == percent_) return;
    percent_ = percent;
  }
  Notify();
}

void JobUi::ProgressRange(long lower, long upper) {
  {
    // The download starts: its step is the progress window's caption again
    // (the block-mode entry told its own step meanwhile).
    std::lock_guard lock(mutex_);
    lower_ = lower, upper_ = upper, position_ = lower;
    step_ = caption_;
  }
  SetPercent();
}

void JobUi::ProgressPosition(long position) {
  {
    std::lock_guard lock(mutex_);
    position_ = position;
  }
  Answered();
  SetPercent();
}

void JobUi::ProgressStep() {
  {
    std::lock_guard lock(mutex_);
    ++position_;
  }
  Answered();
  SetPercent();
}

void JobUi::ProgressEnd() {
  inProgress_.store(false);
  deadline_.store(std::numeric_limits<Clock::rep>::max());
}

void JobUi::Answered() {
  if (inProgress_.load()) deadline_.store(std::numeric_limits<Clock::rep>::max());
}

void JobUi::Pump() {
  bool stop = cancelRequested_.load();
  // An unarmed deadline is the largest tick count, so the clock never reaches it.
  if (!stop && Clock::now().time_since_epoch().count() >= deadline_.load()) {
    timedOut_.store(true);
    stop = true;
  }
  if (!stop) return;
  std::lock_guard lock(mutex_);
  // A session that starts clears the cancel flag; the request stands.
  if (frame_ != nullptr && !frame_->Cancelled()) frame_->StopService();
}

}  // namespace qel::line
