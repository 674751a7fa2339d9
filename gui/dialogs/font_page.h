#pragma once
// CFontPage: the "Font" page of the settings sheet. Chooses the terminal's
// face, style, size, underline and strikeout, with a live sample.

#include <QFont>
#include <QString>
#include <optional>

#include "gui/dialogs/property_page.h"

class QCheckBox;
class QLabel;

namespace qel {

class CSimpleCombo;
class Profile;

// A font as the profile's "Font" keys hold it.
struct FontChoice {
  QString face;
  QString style;  // "Regular", "Bold", "Italic", "Bold Italic"
  QString size;   // points, decimal
  bool underline = false;
  bool strikeout = false;
};

class CFontPage : public CPropertyPage {
  Q_OBJECT

 public:
  static constexpr int kResource = 1543;
  static constexpr int kNameId = 1136;
  static constexpr int kStyleId = 1137;
  static constexpr int kSizeId = 1138;
  static constexpr int kStrikeoutId = 1040;
  static constexpr int kUnderlineId = 1041;
  static constexpr int kSampleId = 1092;
  static constexpr int kMaxSizeText = 32;

  // The font rule: `choice` applied to `base` at `dpi` vertical pixels per
  // inch (cell height = size * dpi / 72, weight 700 when the style holds
  // "Bold", italic when it holds "Italic").
  static QFont BuildFont(const QFont& base, const FontChoice& choice, int dpi);

  // Reads the profile; absent keys take the values of `initial` (the font
  // in use), else of the application's font. `dpi` 0: the screen's.
  CFontPage(Profile& profile, const std::optional<FontChoice>& initial, int dpi,
            QWidget* parent = nullptr);

  const FontChoice& Fields() const { return choice_; }
  int Dpi() const { return dpi_; }
  // The sample's font, once a change has set it.
  QFont SampleFont() const;
  QLabel* Sample() const { return sample_; }

  bool Validate() override;
  void OnOK() override;

 private:
  void Changed();
  void TakeFields();

  Profile& profile_;
  int dpi_ = 96;
  FontChoice choice_;
  CSimpleCombo* names_ = nullptr;
  CSimpleCombo* styles_ = nullptr;
  CSimpleCombo* sizes_ = nullptr;
  QCheckBox* strikeout_ = nullptr;
  QCheckBox* underline_ = nullptr;
  QLabel* sample_ = nullptr;
};

}  // namespace qel
