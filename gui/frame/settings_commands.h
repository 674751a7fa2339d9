#pragma once
// The settings commands of the main window: "Settings..." (communication
// settings), "Options" (the settings sheet) and "About". Each registers its
// handler from settings_commands.cpp; the functions below are what they run.

namespace qel {

class CMainFrame;

class SettingsCommands {
 public:
  // Runs the communication settings dialog modally.
  static void CommSettings(CMainFrame& frame);
  // Runs the settings sheet; after OK the terminal window re-reads its
  // settings.
  static void Options(CMainFrame& frame);
  // Runs the About box.
  static void About(CMainFrame& frame);
};

}  // namespace qel
