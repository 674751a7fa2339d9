#include "gui/frame/gui_script_host.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>

#include "core/app/strings.h"
#include "core/flash/board_request.h"
#include "core/flash/system_reset.h"
#include "core/serial/qel_comm.h"
#include "core/terminal/display_loop.h"
#include "gui/app/qt_text.h"

namespace qel {

WorkerServiceUi::WorkerServiceUi(QObject* owner, ServiceUi& shown,
                                 std::function<void(const QString&)> busy)
    : owner_(owner), shown_(shown), busy_(std::move(busy)) {}

void WorkerServiceUi::OnOwner(const std::function<void()>& call) {
  QObject* owner = owner_.data();
  if (owner == nullptr) return;
  if (QThread::currentThread() == owner->thread()) {
    call();
    return;
  }
  QMetaObject::invokeMethod(owner, call, Qt::BlockingQueuedConnection);
}

Answer WorkerServiceUi::Ask(std::string_view text, Buttons buttons, Icon icon) {
  // A window that is gone answers as a box closed without a choice.
  Answer answer = RefusingAnswer(buttons);
  if (Stopped()) return answer;
  const std::string copy(text);
  OnOwner([&] { answer = shown_.Ask(copy, buttons, icon); });
  return answer;
}

void WorkerServiceUi::Tell(std::string_view text, Icon icon) {
  if (Stopped()) return;
  const std::string copy(text);
  OnOwner([&] { shown_.Tell(copy, icon); });
}

void WorkerServiceUi::Post(std::string_view text, Icon icon) {
  if (Stopped()) return;
  shown_.Post(text, icon);
}

void WorkerServiceUi::Status(int stringId) {
  if (QObject* owner = owner_.data()) {
    ServiceUi& shown = shown_;
    QMetaObject::invokeMethod(
        owner, [&shown, stringId] { shown.Status(stringId); }, Qt::QueuedConnection);
  }
}

void WorkerServiceUi::ShowBusy(const QString& text) {
  if (QObject* owner = owner_.data(); owner != nullptr && busy_) {
    auto busy = busy_;
    QMetaObject::invokeMethod(
        owner, [busy, text] { busy(text); }, Qt::QueuedConnection);
  }
}

void WorkerServiceUi::BusyBegin(std::string_view text) {
  ShowBusy(ToQString(text));
}

void WorkerServiceUi::ProgressBegin(int captionStringId) {
  caption_ = LoadString(captionStringId);
  lower_ = upper_ = position_ = 0;
  shownPercent_ = -1;
  ShowBusy(ToQString(caption_));
}

void WorkerServiceUi::ProgressRange(long lower, long upper) {
  lower_ = lower;
  upper_ = upper;
  position_ = lower;
  ShowProgress();
}

void WorkerServiceUi::ProgressPosition(long position) {
  position_ = position;
  ShowProgress();
}

void WorkerServiceUi::ProgressStep() {
  ++position_;
  ShowProgress();
}

void WorkerServiceUi::ShowProgress() {
  if (upper_ <= lower_) return;
  const long done = std::clamp(position_ - lower_, 0L, upper_ - lower_);
  const int percent = static_cast<int>(done * 100 / (upper_ - lower_));
  // One update for each percent at most.
  if (percent == shownPercent_) return;
  shownPercent_ = percent;
  ShowBusy(QStringLiteral("%1: %2 %").arg(ToQString(caption_)).arg(percent));
}

GuiScriptHost::GuiScriptHost(CQELCOMM& comm, Profile& profile, DisplayLoop& display, ServiceUi& ui,
                             std::function<void(const std::string&)> log, std::string enter)
    : comm_(comm),
      profile_(profile),
      display_(display),
      ui_(ui),
      log_(std::move(log)),
      enter_(std::move(enter)),
      frame_(comm) {}

void GuiScriptHost::ShowReceived(const uint8_t* data, size_t size) {
  display_.Show(data, size);
}

void GuiScriptHost::Log(std::string_view line) {
  if (log_) log_(std::string(line));
}

ScriptServiceOutcome GuiScriptHost::RunService(const ScriptServiceRequest& request) {
  ScriptServiceOutcome outcome;
  if (!request.operation) {
    // The window's upload is its dialog; a script uploads from the command
    // line (qelterm-cli run).
    outcome.message = "qel.upload runs only under qelterm-cli run, not in the window";
    return outcome;
  }
  // The reset's steps go to the busy window; a board whose supply the
  // program switches (the demo board) is switched when the step asks.
  class Steps final : public ResetDialog {
   public:
    Steps(ServiceUi& ui, CQELCOMM& comm) : ui_(ui), comm_(comm) {}
    void Open() override {}
    void AddStep(std::string_view text) override { ui_.BusyBegin(text); }
    void Close() override {}
    void PowerOnAsked() override {
      if (PowerSwitch* power = comm_.GetPowerSwitch()) power->PowerCycle();
    }

   private:
    ServiceUi& ui_;
    CQELCOMM& comm_;
  } steps(ui_, comm_);

  // Not confirmed: the reset's question is asked in the window.
  const BoardRequest board = BoardRequestFor(request, ReadProfileDefaults(profile_), false);
  const BoardOutcome result = RunBoardRequest(frame_, ui_, steps, board);
  outcome.done = result.result == ServiceResult::Done;
  // The busy window's Cancel ended it: the script ends too.
  outcome.cancelledByUser = frame_.Cancelled();
  // A Cancel sends no exit request (also when the operation had done its
  // work before the press).
  if (outcome.cancelledByUser && board.operation != BoardOperation::Reset &&
      board.operation != BoardOperation::Restart) {
    leftInBlockMode_ = true;
  }
  if (!outcome.done) {
    outcome.message = result.reason;
    if (outcome.message.empty() || result.kind == FailureKind::Cancelled) {
      outcome.message = std::string(BoardOperationName(board.operation)) +
                        (result.kind == FailureKind::Cancelled ? " cancelled" : " failed");
    }
  }
  return outcome;
}

}  // namespace qel
