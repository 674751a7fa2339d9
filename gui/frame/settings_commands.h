#pragma once
// The settings commands of the main window: "Settings..." (communication
// settings), "Options" (the settings sheet) and "About". Each registers its
// handler from settings_commands.cpp; the functions below are what they run.

#include <optional>

namespace qel {

class CMainFrame;
class CMyPropertySheet;
struct CommSettings;
struct FontChoice;
struct OptionsOutcome;

class SettingsCommands {
 public:
  // Runs the communication settings dialog modally.
  static void CommSettings(CMainFrame& frame);
  // The one place the window takes over the communication settings chosen:
  // the flow control, the device given for this run (dropped when the
  // chosen port's device was edited), the port number and line settings.
  static void ApplyComm(CMainFrame& frame, const qel::CommSettings& chosen);
  // Runs the settings sheet; after OK the terminal window re-reads its
  // settings.
  static void Options(CMainFrame& frame);
  // The terminal's font as the sheet's font page starts from it.
  static std::optional<FontChoice> FontInUse(CMainFrame& frame);
  // Lets `frame` take over what `sheet` stores, each time it stores it.
  static void Connect(CMainFrame& frame, CMyPropertySheet& sheet);
  // The one place the window takes over the sheet's values: the terminal's
  // echo and hex view, the display's filter and hex view, the line-error
  // report, the secure download and the reset after an upload.
  static void ApplyOptions(CMainFrame& frame, const OptionsOutcome& outcome);
  // Runs the About box.
  static void About(CMainFrame& frame);
};

}  // namespace qel
