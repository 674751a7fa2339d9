#pragma once
// Every section and key of the profile, with the default its readers pass.
// Four "View" keys are read with different defaults by different readers;
// both defaults are listed. Radio-button keys store the chosen button's
// position (0 = "Off", 1 = "On", -1 = neither); readers test for non-zero.

#include <cstddef>
#include <string_view>

namespace qel::keys {

// Section "Termi": terminal and line.
inline constexpr std::string_view kTermi = "Termi";
inline constexpr std::string_view kPortSettings = "PortSettings";
inline constexpr std::string_view kPortSettingsDefault = "9600,n,8,1";
inline constexpr std::string_view kComPort = "ComPort";
inline constexpr int kComPortDefault = 1;
inline constexpr std::string_view kOutBufSize = "OutBufSize";
inline constexpr int kOutBufSizeDefault = 1031;
inline constexpr std::string_view kSecureDownload = "SecureDownload";
inline constexpr int kSecureDownloadDefault = 0;
inline constexpr std::string_view kCmdOutput = "CmdOutput";
inline constexpr int kCmdOutputDefault = 0;
inline constexpr std::string_view kResetStr = "ResetStr";
inline constexpr std::string_view kResetStrDefault = "5AA5";
inline constexpr size_t kResetStrMaxLength = 19;

// Section "View": terminal display.
inline constexpr std::string_view kView = "View";
inline constexpr std::string_view kLocalEcho = "LocalEcho";
inline constexpr int kLocalEchoDefault = 1;          // terminal window
inline constexpr int kLocalEchoOptionsDefault = -1;  // options page
inline constexpr std::string_view kBinaryOutput = "BinaryOutput";
inline constexpr int kBinaryOutputDefault = 0;          // frame, terminal window
inline constexpr int kBinaryOutputOptionsDefault = -1;  // options page
inline constexpr std::string_view kAnsiOff = "AnsiOff";
inline constexpr int kAnsiOffDefault = -1;     // channel text send, options page
inline constexpr int kAnsiOffCopyDefault = 0;  // frame and terminal window copies
inline constexpr std::string_view kCatchKeyb = "CatchKeyb";
inline constexpr int kCatchKeybDefault = 1;          // frame
inline constexpr int kCatchKeybOptionsDefault = -1;  // options page
inline constexpr std::string_view kViewError = "ViewError";
inline constexpr int kViewErrorDefault = 0;
inline constexpr std::string_view kTimestamps = "Timestamps";  // the window's received lines
inline constexpr int kTimestampsDefault = 0;

// Section "UpLoad": screen upload.
inline constexpr std::string_view kUpLoad = "UpLoad";
inline constexpr std::string_view kViewCursor = "ViewCursor";
inline constexpr int kViewCursorDefault = 0;
inline constexpr std::string_view kReset = "Reset";
inline constexpr int kResetDefault = 0;
inline constexpr std::string_view kInvertBW = "InvertBW";
inline constexpr int kInvertBWDefault = 0;  // values outside 0..1 read as 0
inline constexpr std::string_view kPalette = "Palette";
inline constexpr int kPaletteDefault = 2;  // values outside 0..2 read as 2
inline constexpr std::string_view kPreviewBMP = "PreviewBMP";
inline constexpr int kPreviewBMPDefault = 1;
inline constexpr std::string_view kSafeBMP = "SafeBMP";
inline constexpr int kSafeBMPDefault = 1;
inline constexpr std::string_view kBMPFileName = "BMPFileName";
inline constexpr std::string_view kBMPFileNameDefault = "";
inline constexpr std::string_view kStartWindow = "StartWindow";
inline constexpr int kStartWindowDefault = 0;
inline constexpr std::string_view kEndWindow = "EndWindow";
inline constexpr int kEndWindowDefault = 0;

// Section "Font": terminal font. The text defaults are those of the font in
// use, so they have no constant here.
inline constexpr std::string_view kFont = "Font";
inline constexpr std::string_view kName = "Name";
inline constexpr std::string_view kStyle = "Style";
inline constexpr std::string_view kSize = "Size";  // whole points
inline constexpr int kFontSizeMin = 6;
inline constexpr int kFontSizeMax = 72;
inline constexpr std::string_view kUnderline = "Underline";
inline constexpr int kUnderlineDefault = 0;
inline constexpr std::string_view kStrikeout = "Strikeout";
inline constexpr int kStrikeoutDefault = 0;

// Section "Files": recent download files; entries "File01", "File02", ...
inline constexpr std::string_view kFiles = "Files";
inline constexpr std::string_view kAmount = "Amount";
inline constexpr int kAmountDefault = 0;
inline constexpr std::string_view kFileKeyFormat = "File%02i";  // 1-based entry number
inline constexpr std::string_view kFileDefault = "";

// Section "Scripts": the window's recent Lua scripts, "Script01".."Script08",
// most recent first.
inline constexpr std::string_view kScripts = "Scripts";
inline constexpr std::string_view kScriptKeyFormat = "Script%02i";  // 1-based entry number
inline constexpr int kMaxRecentScripts = 8;

// Section "FlashBar".
inline constexpr std::string_view kFlashBar = "FlashBar";
inline constexpr std::string_view kInitialDir = "InitialDir";
inline constexpr std::string_view kInitialDirDefault = "";

// Section "General": frame.
inline constexpr std::string_view kGeneral = "General";
inline constexpr std::string_view kColor = "Color";
inline constexpr int kColorDefault = 1;
inline constexpr std::string_view kToolTips = "ToolTips";
inline constexpr int kToolTipsDefault = 1;

// Section "General-Summary": the bars' layout, saved at close under the name
// "General" and never read back.
inline constexpr std::string_view kBarStateSection = "General-Summary";
inline constexpr std::string_view kBarState = "BarState";

// Section "Frame": main window placement; -1 means none.
inline constexpr std::string_view kFrame = "Frame";
inline constexpr std::string_view kStatus = "Status";
inline constexpr std::string_view kTop = "Top";
inline constexpr std::string_view kLeft = "Left";
inline constexpr std::string_view kBottom = "Bottom";
inline constexpr std::string_view kRight = "Right";
inline constexpr int kPlacementDefault = -1;

// Section "Ports": device path of each COM number on POSIX ("COM1".."COM7");
// an absent key maps COMn to /dev/ttyS<n-1>.
inline constexpr std::string_view kPorts = "Ports";
inline constexpr std::string_view kComKeyFormat = "COM%d";

}  // namespace qel::keys
