#include "core/line/line_job.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/flash/board_request.h"
#include "core/flash/flash_operations.h"
#include "core/flash/system_reset.h"
#include "core/results/board_record.h"
#include "core/serial/open_cancel.h"
#include "core/serial/open_error.h"
#include "core/serial/qel_comm.h"
#include "core/service/service_frame.h"

namespace qel::line {
namespace {

constexpr int kOpenRetryPauseMs = 100;
constexpr std::string_view kWaitingStep = "Waiting for a free place";

// The reset's step list, kept as the board's step.
class StepKeeper : public ResetDialog {
 public:
  StepKeeper(JobUi& ui, CQELCOMM& comm) : ui_(ui), comm_(comm) {}
  void Open() override {}
  void Close() override {}
  void AddStep(std::string_view text) override { ui_.SetStep(text); }
  void PowerOnAsked() override {
    // A board whose supply the program switches (the simulated one) is
    // powered off and on by the program itself.
    if (PowerSwitch* power = comm_.GetPowerSwitch()) power->PowerCycle();
  }

 private:
  JobUi& ui_;
  CQELCOMM& comm_;
};

// The cause, and after it the warning when there is one; the cause then
// ends as a sentence.
std::string CauseFirst(std::string cause, const std::string& warning) {
  if (warning.empty()) return cause;
  if (!cause.empty() && cause.back() != '.' && cause.back() != '!' && cause.back() != '?') {
    cause += '.';
  }
  return cause + warning;
}

}  // namespace

const char* OperationName(Operation operation) {
  switch (operation) {
    case Operation::Erase:
      return "erase";
    case Operation::Load:
      return "load";
    case Operation::EraseLoad:
      return "erase-load";
    case Operation::Reset:
      break;
  }
  return "reset";
}

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Done:
      return "done";
    case Outcome::Failed:
      return "failed";
    case Outcome::Cancelled:
      return "cancelled";
    case Outcome::Running:
      break;
  }
  return "running";
}

LineJob::LineJob(int id, std::string device, const LineSettings& settings, Profile& profile,
                 std::function<void()> changed)
    : settings_(settings),
      profile_(profile),
      changed_(std::move(changed)),
      ui_(settings.yes, settings.timeLimitSeconds, changed_) {
  state_.id = id;
  state_.device = std::move(device);
  state_.started = std::chrono::system_clock::now();
  start_ = std::chrono::steady_clock::now();
}

BoardState LineJob::State() const {
  std::lock_guard lock(mutex_);
  BoardState state = state_;
  state.question = ui_.LastQuestion();
  state.questions = ui_.QuestionCount();
  if (state.outcome == Outcome::Running) {
    state.step = ui_.Step();
    state.percent = ui_.Percent();
    state.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  return state;
}

void LineJob::Cancel() {
  ui_.RequestCancel();
  cancelSignal_.Post();
#ifndef _WIN32
  std::lock_guard lock(mutex_);
  cancelPipe_.Wake();
#endif
}

void LineJob::MarkWaiting() {
  ui_.SetStep(kWaitingStep);
}

void LineJob::EndUnstarted() {
  {
    // It did not run: no time of its own.
    std::lock_guard lock(mutex_);
    state_.started = std::chrono::system_clock::now();
    start_ = std::chrono::steady_clock::now();
  }
  Finish(Outcome::Cancelled,
         std::string(OperationName(settings_.operation)) + " cancelled before it began");
}

void LineJob::SetFailureKind(std::string kind) {
  std::lock_guard lock(mutex_);
  state_.failureKind = std::move(kind);
}

void LineJob::Finish(Outcome outcome, std::string message, uint64_t bytesDone) {
  {
    std::lock_guard lock(mutex_);
    if (outcome == Outcome::Cancelled) state_.failureKind = "cancelled";
    state_.bytesDone = bytesDone;
    state_.outcome = outcome;
    state_.message = std::move(message);
    state_.step = ui_.Step();
    state_.percent = ui_.Percent();
    state_.ended = std::chrono::system_clock::now();
    state_.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  if (changed_) changed_();
}

bool LineJob::Open(CQELCOMM& comm) {
  ui_.SetStep("Open " + state_.device);
#ifndef _WIN32
  // Made only while the board opens its device (a waiting board holds no
  // descriptors); without it a cancel ends the connect at its time limit.
  {
    std::lock_guard lock(mutex_);
    (void)cancelPipe_.Open();
  }
  // A cancel that came before the pipe was there.
  if (ui_.CancelRequested()) cancelPipe_.Wake();
  struct PipeCloser {
    LineJob& job;
    ~PipeCloser() {
      std::lock_guard lock(job.mutex_);
      job.cancelPipe_.Close();
    }
  } closer{*this};
#endif
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(settings_.openRetryMs);
#ifndef _WIN32
  // The connect of a network device polls the board's own cancel.
  const OpenCancelScope cancelScope(cancelPipe_.ReadFd());
#endif
  for (;;) {
    comm.SetPortOpen(true);
    if (comm.IsPortOpen()) return true;
    if (ui_.CancelRequested() || std::chrono::steady_clock::now() >= until) return false;
    // A new device may not be ready yet (its permissions are being set).
    cancelSignal_.WaitUntil(std::chrono::steady_clock::now() +
                            std::chrono::milliseconds(kOpenRetryPauseMs));
  }
}

void LineJob::DropTerminalText(CQELCOMM& comm) {
  // What the board sent as terminal text (a banner when the port opened)
  // would be taken for the answer to the block-mode request.
  const int quietPolls = std::max(1, settings_.quietMs / SerialChannel::kPollMs);
  comm.Channel().DropUntilQuiet(quietPolls, [this] { return ui_.CancelRequested(); });
}

void LineJob::Run() {
  const std::string operation = OperationName(settings_.operation);
  const bool flash = settings_.operation != Operation::Reset;
  {
    // A board that waited its turn counts its time from now.
    std::lock_guard lock(mutex_);
    state_.started = std::chrono::system_clock::now();
    start_ = std::chrono::steady_clock::now();
  }
  if (ui_.CancelRequested()) {
    Finish(Outcome::Cancelled, operation + " cancelled before it began");
    return;
  }
  CQELCOMM comm(profile_, ui_);
  comm.SetPortSettings(settings_.portSettings);
  comm.SetFlowControl(settings_.flowControl);
  comm.SetDevice(state_.device);

  if (!Open(comm)) {
    if (ui_.CancelRequested()) {
      Finish(Outcome::Cancelled, operation + " cancelled");
    } else {
      SetFailureKind("port");
      Finish(Outcome::Failed, DescribeOpenError(comm.DevicePath(), comm.OpenError()));
    }
    return;
  }
  if (flash) DropTerminalText(comm);

  BoardRequest request;
  switch (settings_.operation) {
    case Operation::Erase:
      request.operation = BoardOperation::Erase;
      break;
    case Operation::Load:
      request.operation = BoardOperation::Load;
      break;
    case Operation::EraseLoad:
      request.operation = BoardOperation::EraseLoad;
      break;
    case Operation::Reset:
      request.operation = BoardOperation::Reset;
      break;
  }
  request.file = settings_.file;
  request.image = settings_.image;
  request.eraseLength = settings_.eraseLength;
  request.secure = settings_.secure;
  request.resetString = settings_.resetString;
  request.confirmed = settings_.yes;
  BoardOutcome outcome;
  {
    ServiceFrame frame(comm);
    ui_.SetFrame(&frame);
    // A cancel that came before the frame was known still stops it.
    if (ui_.CancelRequested()) frame.StopService();
    // The reset waits under the time limit from its start.
    if (settings_.operation == Operation::Reset) ui_.ArmLimit();
    StepKeeper steps(ui_, comm);
    outcome = RunBoardRequest(frame, ui_, steps, request);
    ui_.SetFrame(nullptr);
  }
  const ServiceResult result = outcome.result;
  const std::string& waitingFor = outcome.waitingFor;
  const uint64_t bytesDone = outcome.bytesDone;
  const bool lost = outcome.lineLost;
  comm.SetPortOpen(false);

  if (result == ServiceResult::Done && !ui_.CancelRequested()) {
    Finish(Outcome::Done, outcome.information, bytesDone);
    return;
  }
  // A cancelled flash command sends no exit request.
  const std::string blockMode = flash ? std::string(" ") + kStillInBlockModeText : "";
  // The cause comes first; the block-mode warning, told when the exit
  // request failed too, follows it.
  const std::string warned = outcome.blockModeWarned ? blockMode : "";
  SetFailureKind(ui_.TimedOut() && !ui_.CancelRequested() ? "no-answer"
                                                          : results::FailureKindName(outcome.kind));
  if (ui_.CancelRequested()) {
    Finish(Outcome::Cancelled, operation + " cancelled." + blockMode, bytesDone);
  } else if (ui_.TimedOut()) {
    const std::string what = waitingFor.empty() ? "from the board" : "to " + waitingFor;
    Finish(Outcome::Failed,
           "no answer " + what + " within " + std::to_string(settings_.timeLimitSeconds) +
               " s: " + operation + " cancelled." + blockMode,
           bytesDone);
  } else if (lost) {
    // What was told after the line went (the block-mode hint) is not the
    // reason it ended.
    Finish(Outcome::Failed, "the board's line is gone." + blockMode, bytesDone);
  } else if (!outcome.reason.empty()) {
    Finish(Outcome::Failed, CauseFirst(outcome.reason, warned), bytesDone);
  } else {
    Finish(Outcome::Failed, CauseFirst(operation + " failed", warned), bytesDone);
  }
}

}  // namespace qel::line
