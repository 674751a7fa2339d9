#pragma once
// CUploadPage: the "Upload" page of the settings sheet: inversion of
// black and white, reset after the upload, the board's cursor and the
// scaling of palette values.

#include "gui/dialogs/property_page.h"

namespace qel {

class CRadioGroup;
class Profile;

class CUploadPage : public CPropertyPage {
  Q_OBJECT

 public:
  static constexpr int kResource = 1544;

  struct Values {
    int invert = 0;      // 0 Off, 1 On
    int reset = 0;       // 0 Off, 1 On
    int viewCursor = 0;  // 0 Off, 1 On
    int palette = 2;     // 0 "Don't change", 1 "Value * 2", 2 "Value * 4"
  };

  // Reads the profile; stored values out of range read as their defaults.
  // OK stores the fields; Fields() then holds them.
  CUploadPage(Profile& profile, QWidget* parent = nullptr);

  const Values& Fields() const { return values_; }
  void OnOK() override;

 private:
  Profile& profile_;
  Values values_;
  CRadioGroup* invert_ = nullptr;
  CRadioGroup* reset_ = nullptr;
  CRadioGroup* viewCursor_ = nullptr;
  CRadioGroup* palette_ = nullptr;
};

}  // namespace qel
