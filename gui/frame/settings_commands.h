#pragma once
// The settings commands of the main window: "Settings..." (communication
// settings), "Options" (the settings sheet) and "About": what the command
// table runs for them.

#include <optional>

namespace qel {

class CMainFrame;
class CMyPropertySheet;
struct FontChoice;

class SettingsCommands {
 public:
  // Runs the communication settings dialog modally.
  static void CommSettings(CMainFrame& frame);
  // Runs the settings sheet; after OK the terminal window re-reads its
  // settings.
  static void Options(CMainFrame& frame);
  // The terminal's font as the sheet's font page starts from it.
  static std::optional<FontChoice> FontInUse(CMainFrame& frame);
  // Lets `frame` take over what `sheet` stores, each time it stores it.
  static void Connect(CMainFrame& frame, CMyPropertySheet& sheet);
  // Runs the About box.
  static void About(CMainFrame& frame);
};

}  // namespace qel
