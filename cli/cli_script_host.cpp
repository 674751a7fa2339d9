#include "cli/cli_script_host.h"

#include "cli/cli_ui.h"
#include "cli/command_line.h"
#include "cli/service_command.h"
#include "cli/upload_command.h"

namespace qel::cli {

CliScriptHost::CliScriptHost(CQELCOMM& comm, Profile& profile, CliUi& ui, const CommandLine& base,
                             TerminalView* view, bool binary, std::string enter,
                             std::function<void(const std::string&)> notice)
    : comm_(comm),
      profile_(profile),
      ui_(ui),
      base_(base),
      view_(view),
      binary_(binary),
      enter_(std::move(enter)),
      notice_(std::move(notice)) {}

void CliScriptHost::ShowReceived(const uint8_t* data, size_t size) {
  if (view_ == nullptr) return;
  DisplayText(data, size, binary_, &text_);
  PlanAppend(text_, binary_, view_->TextLength(), &plan_);
  view_->Apply(plan_);
  view_->Flush();
}

ScriptServiceOutcome CliScriptHost::RunService(const ScriptServiceRequest& request) {
  using Kind = ScriptServiceRequest::Kind;
  CommandLine cl;
  cl.yes = base_.yes;
  cl.quiet = base_.quiet;
  switch (request.kind) {
    case Kind::Erase:
      cl.command = Command::Erase;
      if (!request.file.empty()) cl.file = request.file;
      break;
    case Kind::Load:
    case Kind::EraseLoad:
      cl.command = request.kind == Kind::Load ? Command::Load : Command::EraseLoad;
      cl.file = request.file;
      cl.secure = request.secure;
      break;
    case Kind::Reset:
      cl.command = Command::Reset;
      cl.resetString = request.resetString;
      break;
    case Kind::Restart:
      cl.command = Command::Restart;
      break;
    case Kind::Upload:
      cl.command = Command::Upload;
      cl.from = request.from;
      cl.to = request.to;
      cl.out = request.out;
      cl.palette = request.palette;
      break;
  }
  ui_.ClearLastMessage();
  const int status = request.kind == Kind::Upload
                         ? UploadCommand(cl, comm_, profile_, ui_).RunOnOpenPort()
                         : ServiceCommand(cl, comm_, profile_, ui_).RunOnOpenPort();
  ScriptServiceOutcome outcome;
  outcome.done = status == kExitOk;
  // A Ctrl+C while the operation ran ended it (as a cancel, or as a failed
  // block-mode entry when it came during the entry); the script's own watch
  // may not have seen it yet, and the script must not go on after it.
  outcome.cancelledByUser = CliUi::Interrupted();
  if (!outcome.done) {
    outcome.message = ui_.LastMessage();
    if (outcome.message.empty()) {
      outcome.message = std::string(CommandName(cl.command)) +
                        (status == kExitCancelled ? " cancelled" : " failed");
    }
  }
  return outcome;
}

void CliScriptHost::Log(std::string_view line) {
  if (notice_) notice_(std::string(line));
}

}  // namespace qel::cli
