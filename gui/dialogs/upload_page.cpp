/*
 * Builds the Upload settings page. The constructor reads four integers from the profile's upload
 * section, clamps each into its option range and shows them as four radio groups. OnOK reads the
 * groups back, clamps them again and writes all four to the profile. values_ keeps the last values
 * read or stored, which Fields() returns.
 */
#include "gui/dialogs/upload_page.h"

#include <QGridLayout>

#include "core/app/profile.h"
#include "core/app/profile_keys.h"
#include "gui/dialogs/context_help.h"
#include "gui/dialogs/radio_group.h"

namespace qel {
namespace {

// Accepts only 0 through last and yields fallback for anything else, including the -1 passed below
// as the missing-key default. With last 2, a stored palette of 3 reads as kPaletteDefault.
int InRange(int value, int last, int fallback) {
  return value >= 0 && value <= last ? value : fallback;
}

}  // namespace

CUploadPage::CUploadPage(Profile& profile, QWidget* parent)
    : CPropertyPage(QStringLiteral("Upload"), parent), profile_(profile) {
  setObjectName(QStringLiteral("id%1").arg(kResource));
  values_.invert = InRange(profile.GetProfileIntA(keys::kUpLoad, keys::kInvertBW, -1), 1,
                           keys::kInvertBWDefault);
  values_.reset =
      InRange(profile.GetProfileIntA(keys::kUpLoad, keys::kReset, -1), 1, keys::kResetDefault);
  values_.viewCursor = InRange(profile.GetProfileIntA(keys::kUpLoad, keys::kViewCursor, -1), 1,
                               keys::kViewCursorDefault);
  values_.palette =
      InRange(profile.GetProfileIntA(keys::kUpLoad, keys::kPalette, -1), 2, keys::kPaletteDefault);

  invert_ =
      new CRadioGroup(QStringLiteral("&Invert B/W"), {{1077, "Off"}, {1078, "On"}}, this, true);
  reset_ = new CRadioGroup(QStringLiteral("&Reset after Upload"), {{1079, "Off"}, {1080, "On"}},
                           this, true);
  viewCursor_ =
      new CRadioGroup(QStringLiteral("&View Cursor"), {{1042, "Off"}, {1043, "On"}}, this, true);
  palette_ =
      new CRadioGroup(QStringLiteral("Palette (QEL-N2/QEL-N5)"),
                      {{1085, "Don't change"}, {1086, "Value * 2"}, {1087, "Value * 4"}}, this);
  auto* grid = new QGridLayout(this);
  grid->addWidget(invert_, 0, 0);
  grid->addWidget(reset_, 1, 0);
  grid->addWidget(viewCursor_, 2, 0);
  // The palette group spans rows 0 to 2 of the second column, and the stretch on row 3 keeps all
  // groups at the top of the page.
  grid->addWidget(palette_, 0, 1, 3, 1);
  grid->setRowStretch(3, 1);

  invert_->SetValue(values_.invert);
  reset_->SetValue(values_.reset);
  viewCursor_->SetValue(values_.viewCursor);
  palette_->SetValue(values_.palette);
  // Context help is installed for the six on/off button ids listed here.
  ContextHelp::Install(this, kResource, {1077, 1078, 1079, 1080, 1042, 1043});
}

void CUploadPage::OnOK() {
  // Each group's value is clamped again before it is written, so an out-of-range selection is
  // stored as that option's default.
  values_.invert = InRange(invert_->Value(), 1, keys::kInvertBWDefault);
  values_.reset = InRange(reset_->Value(), 1, keys::kResetDefault);
  values_.viewCursor = InRange(viewCursor_->Value(), 1, keys::kViewCursorDefault);
  values_.palette = InRange(palette_->Value(), 2, keys::kPaletteDefault);
  profile_.WriteProfileInt(keys::kUpLoad, keys::kInvertBW, values_.invert);
  profile_.WriteProfileInt(keys::kUpLoad, keys::kReset, values_.reset);
  profile_.WriteProfileInt(keys::kUpLoad, keys::kViewCursor, values_.viewCursor);
  profile_.WriteProfileInt(keys::kUpLoad, keys::kPalette, values_.palette);
}

}  // namespace qel
