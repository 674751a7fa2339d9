#include "cli/cli_script_host.h"

#include "cli/cli_ui.h"
#include "cli/command_line.h"
#include "cli/service_command.h"
#include "cli/upload_command.h"
#include "core/flash/board_request.h"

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
  ScriptServiceOutcome outcome;
  ui_.ClearLastMessage();
  if (!request.operation) {
    // The upload is no board request: it runs as the upload command does.
    CommandLine cl;
    cl.yes = base_.yes;
    cl.quiet = base_.quiet;
    cl.command = Command::Upload;
    cl.from = request.from;
    cl.to = request.to;
    cl.out = request.out;
    cl.palette = request.palette;
    const int status = UploadCommand(cl, comm_, profile_, ui_).RunOnOpenPort();
    outcome.done = status == kExitOk;
    outcome.cancelledByUser = CliUi::Interrupted();
    if (!outcome.done) {
      outcome.message = ui_.LastMessage();
      if (outcome.message.empty()) {
        outcome.message = status == kExitCancelled ? "upload cancelled" : "upload failed";
      }
    }
    return outcome;
  }

  const BoardRequest board = BoardRequestFor(request, ReadProfileDefaults(profile_), base_.yes);
  BoardOutcome result;
  std::string reason;
  const int status =
      RunBoardOnOpenPort(comm_, ui_, board, {base_.timeoutSeconds, base_.quiet}, &result, &reason);
  outcome.done = status == kExitOk;
  // A Ctrl+C while the operation ran ended it (as a cancel, or as a failed
  // block-mode entry when it came during the entry); the script's own watch
  // may not have seen it yet, and the script must not go on after it.
  outcome.cancelledByUser = CliUi::Interrupted();
  // Why it ended, in the words the command for one board ends with.
  if (!outcome.done) outcome.message = reason;
  return outcome;
}

void CliScriptHost::Log(std::string_view line) {
  if (notice_) notice_(std::string(line));
}

}  // namespace qel::cli
