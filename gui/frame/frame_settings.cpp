/*
 * Loads the main window's settings from the profile and writes back the two it keeps at close.
 */
#include "gui/frame/frame_settings.h"

#include "core/app/profile.h"
#include "core/app/profile_keys.h"

namespace qel {

void FrameSettings::Read(const Profile& profile) {
  // Folds any nonzero stored value to 1 and zero to 0, so a stored 5 reads as 1.
  auto flag = [&profile](std::string_view section, std::string_view key, int def) {
    return profile.GetProfileIntA(section, key, def) != 0 ? 1 : 0;
  };
  color = flag(keys::kGeneral, keys::kColor, keys::kColorDefault);
  toolTips = flag(keys::kGeneral, keys::kToolTips, keys::kToolTipsDefault);
  keyboardFilter = flag(keys::kView, keys::kCatchKeyb, keys::kCatchKeybDefault);
  viewCommErrors = flag(keys::kView, keys::kViewError, keys::kViewErrorDefault);
  secureDownload = flag(keys::kTermi, keys::kSecureDownload, keys::kSecureDownloadDefault);
  // binaryOutput and ansiOff keep the stored number as it is, without folding to 0/1.
  binaryOutput =
      profile.GetProfileIntA(keys::kView, keys::kBinaryOutput, keys::kBinaryOutputDefault);
  ansiOff = profile.GetProfileIntA(keys::kView, keys::kAnsiOff, keys::kAnsiOffCopyDefault);
  viewCursor = flag(keys::kUpLoad, keys::kViewCursor, keys::kViewCursorDefault);
  cmdOutput = flag(keys::kTermi, keys::kCmdOutput, keys::kCmdOutputDefault);
  resetAfterUpload = flag(keys::kUpLoad, keys::kReset, keys::kResetDefault);
  portSettings =
      profile.GetProfileStringA(keys::kTermi, keys::kPortSettings, keys::kPortSettingsDefault);
  comPort = profile.GetProfileIntA(keys::kTermi, keys::kComPort, keys::kComPortDefault);
  // The stored int is narrowed to 16 bits, so 70000 would become 4464.
  outBufSize = static_cast<uint16_t>(
      profile.GetProfileIntA(keys::kTermi, keys::kOutBufSize, keys::kOutBufSizeDefault));
  // Flow control is never read from the profile; every Read resets it to 0.
  flowControl = 0;
}

// Only color and toolTips are written, each as 0 or 1.
void FrameSettings::WriteAtClose(Profile& profile) const {
  profile.WriteProfileInt(keys::kGeneral, keys::kColor, color ? 1 : 0);
  profile.WriteProfileInt(keys::kGeneral, keys::kToolTips, toolTips ? 1 : 0);
}

}  // namespace qel
