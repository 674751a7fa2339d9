#include "gui/frame/settings_commands.h"

#include "gui/dialogs/about_dialog.h"
#include "gui/dialogs/comm_settings_dialog.h"
#include "gui/dialogs/my_property_sheet.h"
#include "gui/frame/command_table.h"
#include "gui/frame/main_frame.h"
#include "gui/terminal/termi_edit.h"

namespace qel {

void SettingsCommands::Register(CMainFrame& frame) {
  frame.SetHandler(cmd::kPortSettings, [&frame] { CommSettings(frame); });
  frame.SetHandler(cmd::kOptions, [&frame] { Options(frame); });
  frame.SetHandler(cmd::kAbout, [&frame] { About(frame); });
}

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
