/*
 * Reads the upload settings from the profile, falling back to the defaults. WriteDialogSettings
 * stores only the window range, preview, save flag and file name; palette, cursor, inversion and
 * command output are never written here.
 */
#include "core/upload/upload_options.h"

#include "core/app/profile.h"
#include "core/app/profile_keys.h"

namespace qel {

UploadOptions UploadOptions::Read(const Profile& p) {
  using namespace keys;
  UploadOptions o;
  o.palette = p.GetProfileIntA(kUpLoad, kPalette, kPaletteDefault);
  // A stored palette value outside 0..2 falls back to the default.
  if (o.palette < 0 || o.palette > 2) o.palette = kPaletteDefault;
  o.viewCursor = p.GetProfileIntA(kUpLoad, kViewCursor, kViewCursorDefault) != 0;
  // Only exactly 1 inverts; other non-zero values do not, unlike the flags tested against zero.
  const int invert = p.GetProfileIntA(kUpLoad, kInvertBW, kInvertBWDefault);
  o.invertBW = invert == 1;
  // Taken from the kTermi section, not kUpLoad.
  o.cmdOutput = p.GetProfileIntA(kTermi, kCmdOutput, kCmdOutputDefault) != 0;
  o.startWindow = p.GetProfileIntA(kUpLoad, kStartWindow, kStartWindowDefault);
  o.endWindow = p.GetProfileIntA(kUpLoad, kEndWindow, kEndWindowDefault);
  o.saveToFile = p.GetProfileIntA(kUpLoad, kSafeBMP, kSafeBMPDefault) != 0;
  o.fileName = p.GetProfileStringA(kUpLoad, kBMPFileName, kBMPFileNameDefault);
  o.preview = p.GetProfileIntA(kUpLoad, kPreviewBMP, kPreviewBMPDefault) != 0;
  return o;
}

void UploadOptions::WriteDialogSettings(Profile& p) const {
  using namespace keys;
  p.WriteProfileInt(kUpLoad, kStartWindow, startWindow);
  p.WriteProfileInt(kUpLoad, kEndWindow, endWindow);
  p.WriteProfileInt(kUpLoad, kPreviewBMP, preview ? 1 : 0);
  p.WriteProfileInt(kUpLoad, kSafeBMP, saveToFile ? 1 : 0);
  p.WriteProfileStringA(kUpLoad, kBMPFileName, fileName);
}

}  // namespace qel
