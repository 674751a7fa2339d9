#include "gui/frame/settings_commands.h"

#include "gui/dialogs/about_dialog.h"
#include "gui/dialogs/my_property_sheet.h"
#include "gui/frame/command_table.h"
#include "gui/frame/frame_comm_settings_dialog.h"
#include "gui/frame/frame_command.h"
#include "gui/frame/main_frame.h"
#include "gui/terminal/termi_edit.h"

namespace qel {
namespace {

const FrameCommand kPortSettings(cmd::kPortSettings, [](CMainFrame& frame) {
  return [&frame] { SettingsCommands::CommSettings(frame); };
});
const FrameCommand kOptions(cmd::kOptions, [](CMainFrame& frame) {
  return [&frame] { SettingsCommands::Options(frame); };
});
const FrameCommand kAbout(cmd::kAbout, [](CMainFrame& frame) {
  return [&frame] { SettingsCommands::About(frame); };
});

}  // namespace

void SettingsCommands::CommSettings(CMainFrame& frame) {
  FrameCommSettingsDialog dialog(frame, &frame);
  dialog.exec();
}

void SettingsCommands::ApplyComm(CMainFrame& frame, const qel::CommSettings& chosen) {
  frame.SelectFlowControl(chosen.flowControl);
  if (chosen.deviceChanged) frame.Comm().SetDevice({});
  frame.SelectPort(chosen.port);
  frame.SelectPortSettings(chosen.line);
  frame.UpdateCommandUi();
}

void SettingsCommands::Options(CMainFrame& frame) {
  CMyPropertySheet sheet(frame.GetProfile(), FontInUse(frame), &frame);
  Connect(frame, sheet);
  if (sheet.exec() == QDialog::Accepted && frame.TermiEdit()) frame.TermiEdit()->ApplySettings();
}

std::optional<FontChoice> SettingsCommands::FontInUse(CMainFrame& frame) {
  const CTermiEdit* edit = frame.TermiEdit();
  if (!edit) return std::nullopt;
  return FontChoice{edit->FaceName(), edit->StyleText(), edit->SizeText(), edit->font().underline(),
                    edit->font().strikeOut()};
}

void SettingsCommands::Connect(CMainFrame& frame, CMyPropertySheet& sheet) {
  QObject::connect(&sheet, &CMyPropertySheet::Applied, &frame,
                   [&frame, &sheet] { ApplyOptions(frame, sheet.Outcome()); });
}

void SettingsCommands::ApplyOptions(CMainFrame& frame, const OptionsOutcome& outcome) {
  if (const auto& o = outcome.options) {
    if (CTermiEdit* edit = frame.TermiEdit()) {
      edit->SetLocalEcho(o->localEcho != 0);
      edit->SetBinaryOutput(o->binaryOutput != 0);
    }
    frame.SetKeyboardFilter(o->keyboardFilter != 0);
    frame.Settings().viewCommErrors = o->viewCommErrors != 0 ? 1 : 0;
    frame.Settings().secureDownload = o->secureDownload != 0 ? 1 : 0;
    frame.SetBinaryOutput(o->binaryOutput != 0);
  }
  if (outcome.upload) frame.Settings().resetAfterUpload = outcome.upload->reset != 0 ? 1 : 0;
  frame.UpdateCommandUi();
}

void SettingsCommands::About(CMainFrame& frame) {
  CAboutDialog about(&frame);
  about.exec();
}

}  // namespace qel
