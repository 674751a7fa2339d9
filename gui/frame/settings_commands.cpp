#include "gui/frame/settings_commands.h"

#include "gui/dialogs/about_dialog.h"
#include "gui/dialogs/comm_settings_dialog.h"
#include "gui/dialogs/my_property_sheet.h"
#include "gui/frame/command_table.h"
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
  CCommSettingsDialog dialog(frame, &frame);
  dialog.exec();
}

void SettingsCommands::Options(CMainFrame& frame) {
  CMyPropertySheet sheet(frame.GetProfile(), &frame, &frame);
  if (sheet.exec() == QDialog::Accepted && frame.TermiEdit()) frame.TermiEdit()->ApplySettings();
}

void SettingsCommands::About(CMainFrame& frame) {
  CAboutDialog about(&frame);
  about.exec();
}

}  // namespace qel
