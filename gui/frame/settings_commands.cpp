/*
 * Runs the main window's settings commands as modal dialogs parented to the frame: the
 * communication settings dialog, the settings sheet and the About box. For the sheet, the font
 * page starts from the terminal edit's current font, the frame takes over each outcome the sheet
 * stores through its Applied signal, and after OK the terminal edit re-reads its settings.
 */
#include "gui/frame/settings_commands.h"

#include "gui/dialogs/about_dialog.h"
#include "gui/dialogs/my_property_sheet.h"
#include "gui/frame/frame_comm_settings_dialog.h"
#include "gui/frame/main_frame.h"
#include "gui/terminal/termi_edit.h"

namespace qel {

void SettingsCommands::CommSettings(CMainFrame& frame) {
  FrameCommSettingsDialog dialog(frame, &frame);
  dialog.exec();
}

void SettingsCommands::Options(CMainFrame& frame) {
  CMyPropertySheet sheet(frame.GetProfile(), FontInUse(frame), &frame);
  Connect(frame, sheet);
  // Only OK gives Accepted; a frame without a terminal edit skips the re-read.
  if (sheet.exec() == QDialog::Accepted && frame.TermiEdit()) frame.TermiEdit()->ApplySettings();
}

std::optional<FontChoice> SettingsCommands::FontInUse(CMainFrame& frame) {
  const CTermiEdit* edit = frame.TermiEdit();
  // Without a terminal edit the sheet starts with no font.
  if (!edit) return std::nullopt;
  return FontChoice{edit->FaceName(), edit->StyleText(), edit->SizeText(), edit->font().underline(),
                    edit->font().strikeOut()};
}

void SettingsCommands::Connect(CMainFrame& frame, CMyPropertySheet& sheet) {
  // The lambda holds `sheet` by reference, so the sheet must outlive every Applied it emits; in
  // Options it lives on the stack through exec.
  QObject::connect(&sheet, &CMyPropertySheet::Applied, &frame,
                   [&frame, &sheet] { frame.Apply(sheet.Outcome()); });
}

void SettingsCommands::About(CMainFrame& frame) {
  CAboutDialog about(&frame);
  about.exec();
}

}  // namespace qel
