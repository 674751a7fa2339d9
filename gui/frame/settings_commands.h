#pragma once
// The settings commands of the main window: "Settings..." (communication
// settings), "Options" (the settings sheet) and "About".

namespace qel {

class CMainFrame;

class SettingsCommands {
 public:
  // Installs the three commands' handlers on `frame`.
  static void Register(CMainFrame& frame);

  // Runs the communication settings dialog modally.
  static void CommSettings(CMainFrame& frame);
  // Runs the settings sheet; after OK the terminal window re-reads its
  // settings.
  static void Options(CMainFrame& frame);
  // Runs the About box.
  static void About(CMainFrame& frame);
};

}  // namespace qel
