/*
 * Carries out the flash and reset commands. Each builds a BoardRequest from the file list and the
 * profile, runs it through RunBoardRequest and appends the outcome to a results recorder created
 * on first use. The three flash commands go through RunFlash, which brackets the run with
 * flashUi_.Begin/End and may replace the result with one line-lost or cancel message. System Reset
 * instead talks to the plain GUI ui through a reset dialog. The erase length each flash operation
 * reports is kept for the next request.
 */
#include "gui/flash/flash_commands.h"

#include "core/app/profile.h"
#include "core/app/profile_keys.h"
#include "core/app/service_ui.h"
#include "core/app/trace.h"
#include "core/flash/board_request.h"
#include "core/flash/system_reset.h"
#include "core/results/recorder.h"
#include "core/serial/open_error.h"
#include "core/serial/qel_comm.h"
#include "core/service/service_frame.h"
#include "gui/flash/flash_file_list.h"
#include "gui/flash/gui_service_ui.h"
#include "gui/flash/reset_dialog.h"

namespace qel {

FlashCommands::FlashCommands(ServiceFrame& frame, GuiServiceUi& ui, Profile& profile,
                             CFlashFileList& files, QWidget* dialogParent)
    : frame_(frame),
      ui_(ui),
      flashUi_(ui, frame.Comm()),
      profile_(profile),
      files_(files),
      dialogParent_(dialogParent) {}

FlashCommands::~FlashCommands() {
  // The program's end waits for the store a few seconds at most: a server
  // that does not answer leaves the records in the spool.
  if (recorder_) recorder_->Close(results::Recorder::kCloseLimit);
}

void FlashCommands::SetPowerCycle(std::function<void()> powerCycle) {
  powerCycle_ = std::move(powerCycle);
}

ServiceResult FlashCommands::RunRequest(BoardOperation operation) {
  // The flash commands list no steps.
  class NoSteps : public ResetDialog {
    void Open() override {}
    void AddStep(std::string_view) override {}
    void Close() override {}
  } noSteps;
  BoardRequest request;
  request.operation = operation;
  request.file = files_.CurrentFile();
  request.eraseLength = eraseLength_;
  // The profile is read at every command, so a changed secure option applies from the next command
  // on.
  request.secure = ReadProfileDefaults(profile_).secure;
  const results::RecordStart start = StartRecord(request);
  const BoardOutcome outcome = RunBoardRequest(frame_, flashUi_, noSteps, request);
  Record(start, request, outcome);
  // This is updated only after the record is written, so the request and its record carry the
  // previous length, and the next request uses the one this outcome reports.
  eraseLength_ = outcome.eraseLength;
  return outcome.result;
}

// A function set with SetPowerCycle comes first, then the port's own switch captured by pointer,
// and otherwise an empty function.
std::function<void()> FlashCommands::PowerCycle() const {
  if (powerCycle_) return powerCycle_;
  if (PowerSwitch* power = frame_.Comm().GetPowerSwitch()) return [power] { power->PowerCycle(); };
  return {};
}

template <typename Command>
ServiceResult FlashCommands::RunFlash(const char* name, bool erases, Command command) {
  flashUi_.Begin();
  const ServiceResult result = command();
  flashUi_.End();
  // Line loss is checked before Cancel, so a Cancel pressed on a lost line still reports the loss.
  if (flashUi_.LineLost()) {
    ui_.Tell(LineLostText(name, erases), Icon::Exclamation);
    return ServiceResult::Failed;
  }
  // A Cancel sends no exit request: the board may wait in block mode, also
  // when the command had done its work before the press.
  if (flashUi_.CancelPressed()) {
    ui_.Tell(kStillInBlockModeText, Icon::Information);
    return ServiceResult::Cancelled;
  }
  return result;
}

std::string FlashCommands::LineLostText(const char* name, bool erases) const {
  CQELCOMM& comm = frame_.Comm();
  std::string text = comm.DevicePath() + ": the board's line went away";
  if (const int error = comm.Channel().ReadError()) text += " (" + SystemErrorText(error) + ")";
  text += std::string("; ") + name + " did not finish.\n";
  const long done = flashUi_.BlocksDone(), all = flashUi_.BlocksInAll();
  // The all > 0 test guards the division. The percentage truncates, so 30 of 120 blocks gives 25 %
  // and 119 of 120 gives 99 %.
  if (all > 0) {
    text += "The load got to " + std::to_string(done) + " of " + std::to_string(all) + " blocks (" +
            std::to_string(done * 100 / all) +
            " %): the board's flash holds an incomplete program.";
  } else if (erases) {
    text += "Nothing was loaded; the flash may be partly erased.";
  } else {
    text += "Nothing was loaded.";
  }
  return text;
}

ServiceResult FlashCommands::FlashErase() {
  return RunFlash("Flash Erase", true, [this] { return RunRequest(BoardOperation::Erase); });
}

ServiceResult FlashCommands::FlashLoad() {
  return RunFlash("Flash Load", false, [this] { return RunRequest(BoardOperation::Load); });
}

ServiceResult FlashCommands::EraseAndLoad() {
  return RunFlash("Erase and Load", true, [this] { return RunRequest(BoardOperation::EraseLoad); });
}

ServiceResult FlashCommands::SystemReset() {
  ServiceFrame& frame = frame_;
  // The dialog's stop action captures the frame by reference. This command passes ui_ directly, so
  // FlashOperationUi's cancel and line-loss handling does not apply here.
  CResetDialog dialog(
      dialogParent_, [&frame] { frame.StopService(); }, PowerCycle());
  BoardRequest request;
  request.operation = BoardOperation::Reset;
  request.resetString = ReadProfileDefaults(profile_).resetString;
  const results::RecordStart start = StartRecord(request);
  const BoardOutcome outcome = RunBoardRequest(frame_, ui_, dialog, request);
  Record(start, request, outcome);
  return outcome.result;
}

results::RecordStart FlashCommands::StartRecord(const BoardRequest& request) const {
  results::RecordStart start;
  start.operation = BoardOperationName(request.operation);
  start.devicePath = frame_.Comm().DevicePath();
  const std::string& given = frame_.Comm().DeviceOverride();
  // When the override is empty, the device path is recorded as the device.
  start.device = given.empty() ? start.devicePath : given;
  return start;
}

void FlashCommands::Record(const results::RecordStart& start, const BoardRequest& request,
                           const BoardOutcome& outcome) {
  // The writer starts with the first command; it only queues here, the
  // window never waits on the store. Its messages go to the trace.
  if (!recorder_) {
    // The recorder is created once and kept until destruction. Its settings are read from the
    // profile only here, so later profile changes do not reach it.
    recorder_ = std::make_unique<results::Recorder>(
        results::ReadRecorderSettings(profile_, std::nullopt, false, std::nullopt),
        [](const std::string& text) { Trace("results: " + text); });
  }
  recorder_->Append(results::RecordOf(start, request, outcome, results::StatusOf(outcome.result)));
}

}  // namespace qel
