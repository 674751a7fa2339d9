#pragma once
// The settings of an upload, as the profile holds them: read when the
// upload dialog opens (or the command line starts), the dialog's own ones
// written when it closes.

#include <string>

namespace qel {

class Profile;

struct UploadOptions {
  int palette = 2;          // 0 unchanged, 1 value * 2, 2 value * 4
  bool viewCursor = false;  // the board draws its cursor into the window
  bool invertBW = false;    // format 1: pixel 0 black instead of white
  bool cmdOutput = false;   // sent to the board before the first window
  int startWindow = 0;
  int endWindow = 0;
  bool saveToFile = true;
  std::string fileName;
  bool preview = true;

  // Every key with its default; out-of-range "Palette" reads as 2 and
  // "InvertBW" outside 0..1 as 0.
  static UploadOptions Read(const Profile& profile);
  // What the dialog writes when it closes: "StartWindow", "EndWindow",
  // "PreviewBMP", "SafeBMP" and "BMPFileName".
  void WriteDialogSettings(Profile& profile) const;
};

}  // namespace qel
