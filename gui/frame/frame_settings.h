#pragma once
// FrameSettings: the main window's live copies of its settings. They are
// read when the window is created; the dialogs and the service commands read
// and write these fields while the program runs (the Options page its view
// flags, the communication settings the port, the upload its options).

#include <cstdint>
#include <string>

namespace qel {

class Profile;

struct FrameSettings {
  int viewCommErrors = 0;      // View/ViewError: report line errors
  int keyboardFilter = 1;      // View/CatchKeyb: key reports go to the key pane
  int secureDownload = 0;      // Termi/SecureDownload: used by the flash load
  std::string portSettings;    // Termi/PortSettings, shown in the settings pane
  int comPort = 1;             // Termi/ComPort, 1-based, shown in the port pane
  uint16_t outBufSize = 1031;  // Termi/OutBufSize: read, nothing uses it
  int flowControl = 0;         // 0..3, never stored: every run starts with none
  int color = 1;               // General/Color: read and written back, nothing else
  int toolTips = 1;            // General/ToolTips: the bars' tool tips and prompts
  int binaryOutput = 0;        // View/BinaryOutput: the display shows hex
  int ansiOff = 0;             // View/AnsiOff (copy)
  int cmdOutput = 0;           // Termi/CmdOutput (copy)
  int viewCursor = 0;          // UpLoad/ViewCursor (copy)
  int resetAfterUpload = 0;    // UpLoad/Reset: used by the upload

  // Reads every field from the profile (flags as 0/1); the port number and
  // settings string are those stored, flow control none.
  void Read(const Profile& profile);
  // Writes what the window writes back at close: "General" Color and ToolTips.
  void WriteAtClose(Profile& profile) const;
};

}  // namespace qel
