#include "core/flash/system_reset.h"

#include <string>

#include "core/app/service_ui.h"
#include "core/app/strings.h"
#include "core/serial/qel_comm.h"
#include "core/service/service_frame.h"
#include "core/service/service_session.h"

namespace qel {
namespace {

constexpr std::string_view kQuestion = "Do you really want to erase the flash on QEL-Nx ?";

// Opens the dialog and closes it once, on whatever way the sequence ends.
class DialogCloser {
 public:
  explicit DialogCloser(ResetDialog& dialog) : dialog_(dialog) { dialog_.Open(); }
  ~DialogCloser() {
    try {
      Close();
    } catch (...) {
    }
  }
  DialogCloser(const DialogCloser&) = delete;
  DialogCloser& operator=(const DialogCloser&) = delete;

  void Close() {
    if (!open_) return;
    open_ = false;
    dialog_.Close();
  }

 private:
  ResetDialog& dialog_;
  bool open_ = true;
};

}  // namespace

SystemReset::SystemReset(ServiceFrame& frame, ServiceUi& ui, ResetDialog& dialog)
    : frame_(frame), ui_(ui), dialog_(dialog) {}

bool SystemReset::WaitFor(char wanted) {
  CQELCOMM& comm = frame_.Comm();
  // A board that went away (the port is lost) will not answer: the wait
  // ends then, instead of turning into a loop of reads that fail at once.
  while (!frame_.Cancelled() && !comm.PortLost()) {
    // The blocking read sleeps until a byte arrives (it wakes with the
    // reader) and keeps the user interface pumped; after its silence budget
    // it just fails, and the wait goes on until the user cancels.
    if (comm.ReadBytes(1, true)) {
      if (static_cast<char>(comm.ReceiveArea()[0]) == wanted) return true;
    } else {
      frame_.PumpMessagesUntilCancel();
    }
  }
  return false;
}

ServiceResult SystemReset::Run(std::string_view resetString, bool confirmed) {
  if (!confirmed && ui_.Ask(kQuestion, Buttons::OkCancel, Icon::Question) != Answer::Ok) {
    return ServiceResult::Cancelled;
  }
  if (resetString.size() > kMaxMessage) {
    ui_.Tell(LoadString(ids::kResetStringInvalid), Icon::Stop);
    return ServiceResult::Failed;
  }
  const std::string message = std::string("&").append(resetString);

  ServiceSession session(frame_, ui_);
  DialogCloser dialog(dialog_);
  session.PauseTerminal();
  // A prompt that came before the user confirmed (the board switched off
  // and on while the question was up) is not the answer to the steps
  // below: the board has to announce itself after they ask for it.
  frame_.Comm().Channel().DiscardInput();
  dialog_.AddStep(kPowerOffStep);
  dialog_.PowerOffAsked();
  dialog_.AddStep(kPowerOnStep);
  dialog_.PowerOnAsked();

  bool done = false;
  if (WaitFor('&')) {
    dialog_.AddStep("Send reset sequence");
    frame_.Comm().WriteText(message);
    frame_.PumpMessagesUntilCancel();
    dialog_.AddStep("Wait for reset");
    if (WaitFor('!')) {
      dialog_.AddStep("System reset ok");
      done = true;
    }
  }
  const ServiceResult result = done                       ? ServiceResult::Done
                               : frame_.Comm().PortLost() ? ServiceResult::Failed
                                                          : ServiceResult::Cancelled;
  // The dialog's own cancel action closes it (and stops the service).
  session.StopUnlessCancelled();
  dialog.Close();
  session.Leave();
  return result;
}

}  // namespace qel
