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

BoardOutcome RunJobRequest(CQELCOMM& comm, ServiceFrame& frame, JobUi& ui,
                           const BoardRequest& request) {
  // The reset waits under the time limit from its start.
  if (request.operation == BoardOperation::Reset) ui.ArmLimit();
  StepKeeper steps(ui, comm);
  return RunBoardRequest(frame, ui, steps, request);
}

EndedOperation DescribeEnd(BoardOperation op, const BoardOutcome& outcome, const JobUi& ui,
                           int timeLimitSeconds) {
  const std::string operation = BoardOperationName(op);
  if (outcome.result == ServiceResult::Done && !ui.CancelRequested()) {
    return {Outcome::Done, outcome.information};
  }
  // A cancelled flash command sends no exit request.
  const bool flash = op != BoardOperation::Reset && op != BoardOperation::Restart;
  const std::string blockMode = flash ? std::string(" ") + kStillInBlockModeText : "";
  // The cause comes first; the block-mode warning, told when the exit
  // request failed too, follows it.
  const std::string warned = outcome.blockModeWarned ? blockMode : "";
  if (ui.CancelRequested()) return {Outcome::Cancelled, operation + " cancelled." + blockMode};
  if (ui.TimedOut()) {
    const std::string what =
        outcome.waitingFor.empty() ? "from the board" : "to " + outcome.waitingFor;
    return {Outcome::Failed, "no answer " + what + " within " + std::to_string(timeLimitSeconds) +
                                 " s: " + operation + " cancelled." + blockMode};
  }
  if (outcome.lineLost) {
    // What was told after the line went (the block-mode hint) is not the
    // reason it ended.
    return {Outcome::Failed, outcome.lineLostCause + "." + blockMode};
  }
  if (!outcome.reason.empty()) return {Outcome::Failed, CauseFirst(outcome.reason, warned)};
  return {Outcome::Failed, CauseFirst(operation + " failed", warned)};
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
  std::lock_guard lock(mutex_);
#ifndef _WIN32
  cancelPipe_.Wake();
#endif
  if (stepCancel_) stepCancel_();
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
         (settings_.step ? settings_.step->name
                         : std::string(BoardOperationName(settings_.operation))) +
             " cancelled before it began");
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
  const std::string operation =
      settings_.step ? settings_.step->name : BoardOperationName(settings_.operation);
  const bool flash = settings_.operation != BoardOperation::Reset &&
                     settings_.operation != BoardOperation::Restart;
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
  {
    // Read once, before the port opens: the device may go with the board.
    DeviceIdentity identity = ReadDeviceIdentity(state_.device);
    std::lock_guard lock(mutex_);
    state_.identity = std::move(identity);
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
  if (settings_.step) {
    RunStep(comm);
    return;
  }
  if (flash) DropTerminalText(comm);

  BoardRequest request;
  request.operation = settings_.operation;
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
    outcome = RunJobRequest(comm, frame, ui_, request);
    ui_.SetFrame(nullptr);
  }
  comm.SetPortOpen(false);
  EndedOperation ended = DescribeEnd(request.operation, outcome, ui_, settings_.timeLimitSeconds);
  if (ended.outcome != Outcome::Done) {
    SetFailureKind(ui_.TimedOut() && !ui_.CancelRequested()
                       ? "no-answer"
                       : results::FailureKindName(outcome.kind));
  }
  Finish(ended.outcome, std::move(ended.message), outcome.bytesDone);
}

void LineJob::RunStep(CQELCOMM& comm) {
  BoardStepResult result;
  {
    ServiceFrame frame(comm);
    ui_.SetFrame(&frame);
    if (ui_.CancelRequested()) frame.StopService();
    BoardStepContext context{state_.device,
                             comm,
                             frame,
                             ui_,
                             settings_.timeLimitSeconds,
                             [this](std::function<void()> cancel) {
                               std::lock_guard lock(mutex_);
                               stepCancel_ = std::move(cancel);
                               // A cancel that came before the step could take it.
                               if (stepCancel_ && ui_.CancelRequested()) stepCancel_();
                             }};
    ui_.SetStep(settings_.step->name);
    result = settings_.step->run(context);
    {
      std::lock_guard lock(mutex_);
      stepCancel_ = nullptr;
    }
    ui_.SetFrame(nullptr);
  }
  comm.SetPortOpen(false);
  {
    std::lock_guard lock(mutex_);
    state_.exitStatus = result.exitStatus;
    state_.fields = std::move(result.fields);
  }
  const Outcome outcome = result.exitStatus == 0                      ? Outcome::Done
                          : result.cancelled || ui_.CancelRequested() ? Outcome::Cancelled
                                                                      : Outcome::Failed;
  std::string message = result.message;
  if (message.empty()) {
    message = settings_.step->name + (outcome == Outcome::Done        ? " done"
                                      : outcome == Outcome::Cancelled ? " cancelled"
                                                                      : " failed");
  }
  Finish(outcome, std::move(message), result.bytesDone);
}

}  // namespace qel::line
