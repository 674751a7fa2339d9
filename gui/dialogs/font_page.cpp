/*
 * Builds the Font page of the settings sheet. It reads face, style, size and the two effects from
 * the profile's Font section, shows them in three always-open combos and two check boxes, and
 * redraws a sample label after each change. Changed() copies the controls into choice_ through
 * TakeFields(), builds the sample's font with the CTermiEdit font rule and reports the page
 * modified. Validate() checks the size text, then OnOK() takes the controls again and writes
 * choice_ back under the same keys. BuildFont is static and needs no page.
 */
#include "gui/dialogs/font_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "core/app/profile.h"
#include "core/app/profile_keys.h"
#include "gui/app/prompter.h"
#include "gui/app/qt_text.h"
#include "gui/dialogs/context_help.h"
#include "gui/dialogs/simple_combo.h"
#include "gui/terminal/termi_edit.h"

namespace qel {
namespace {

// The fallback is passed as the profile's default, so it stands only where the Font section lacks
// `key`.
QString ReadText(const Profile& profile, std::string_view key, const QString& fallback) {
  return ToQString(profile.GetProfileStringA(keys::kFont, key, ToStdString(fallback)));
}

// Puts a QFont into profile form. A font sized in pixels has no point size, so points come from
// pixels: 16 px at 96 dpi gives 16*72/96 = 12. Any weight at or above QFont::Bold counts as bold,
// and the four style names match the style list.
FontChoice ChoiceOf(const QFont& font, int dpi) {
  FontChoice c;
  c.face = font.family();
  int points = font.pointSize();
  // Integer division truncates: 13 px at 96 dpi gives 936/96 = 9. The std::max keeps a zero dpi
  // from dividing by zero.
  if (points <= 0) points = font.pixelSize() * 72 / std::max(1, dpi);
  c.size = QString::number(points);
  const bool bold = font.weight() >= QFont::Bold;
  if (font.italic()) {
    c.style = bold ? QStringLiteral("Bold Italic") : QStringLiteral("Italic");
  } else {
    c.style = bold ? QStringLiteral("Bold") : QStringLiteral("Regular");
  }
  c.underline = font.underline();
  c.strikeout = font.strikeOut();
  return c;
}

}  // namespace

// CellHeight turns the size text into a pixel height at `dpi`; for example, "12" at 96 dpi gives a
// height of 16.
QFont CFontPage::BuildFont(const QFont& base, const FontChoice& choice, int dpi) {
  return CTermiEdit::BuildFont(base, choice.face, choice.style,
                               CTermiEdit::CellHeight(choice.size, dpi), choice.underline,
                               choice.strikeout);
}

CFontPage::CFontPage(Profile& profile, const std::optional<FontChoice>& initial, int dpi,
                     QWidget* parent)
    : CPropertyPage(QStringLiteral("Font"), parent), profile_(profile) {
  setObjectName(QStringLiteral("id%1").arg(kResource));
  // A dpi of 0 or less takes the primary screen's logical vertical dpi, rounded. It takes 96 when
  // there is no screen.
  if (dpi <= 0) {
    QScreen* screen = QGuiApplication::primaryScreen();
    dpi = screen ? qRound(screen->logicalDotsPerInchY()) : 96;
  }
  // The clamp keeps the dpi at least 1 even if a screen reports 0.
  dpi_ = std::max(1, dpi);
  // The starting font fills only the text keys the profile lacks. Underline and strikeout fall
  // back to the key defaults, not to `start`.
  const FontChoice start = initial ? *initial : ChoiceOf(QApplication::font(), dpi_);
  choice_.face = ReadText(profile, keys::kName, start.face);
  choice_.style = ReadText(profile, keys::kStyle, start.style);
  choice_.size = ReadText(profile, keys::kSize, start.size);
  choice_.underline =
      profile.GetProfileIntA(keys::kFont, keys::kUnderline, keys::kUnderlineDefault) != 0;
  choice_.strikeout =
      profile.GetProfileIntA(keys::kFont, keys::kStrikeout, keys::kStrikeoutDefault) != 0;

  // Controls.
  names_ = new CSimpleCombo(kNameId, true, this);
  styles_ = new CSimpleCombo(kStyleId, false, this);
  sizes_ = new CSimpleCombo(kSizeId, false, this);
  // The texts are set before the lists have entries. AddItems() runs SetText() again, so the
  // matching entry still gets marked.
  names_->SetText(choice_.face);
  styles_->SetText(choice_.style);
  sizes_->SetText(choice_.size);
  // Every family once, whatever the case of its other spellings.
  QStringList families;
  // Removes duplicates ignoring case and keeps the first spelling seen. Each family is compared
  // with every family kept so far.
  for (const QString& family : QFontDatabase::families()) {
    const bool known = std::any_of(families.begin(), families.end(), [&](const QString& f) {
      return f.compare(family, Qt::CaseInsensitive) == 0;
    });
    if (!known) families << family;
  }
  // Only the name combo was built as sorted, so families appear in case-insensitive order. Sizes
  // and styles keep the order given.
  names_->AddItems(families);
  sizes_->AddItems(
      {"8", "9", "10", "11", "12", "14", "16", "18", "20", "22", "24", "26", "28", "36", "48"});
  styles_->AddItems({"Regular", "Bold", "Italic", "Bold Italic"});

  // The label's buddy is the combo's edit field, so the mnemonic puts the focus where typing goes.
  auto label = [this](const char* text, QWidget* buddy) {
    auto* l = new QLabel(QString::fromUtf8(text), this);
    l->setBuddy(buddy);
    return l;
  };
  auto* effects = new QGroupBox(QStringLiteral("Effects"), this);
  effects->setObjectName(QStringLiteral("id1072"));
  strikeout_ = new QCheckBox(QStringLiteral("Stri&keout"), effects);
  strikeout_->setObjectName(QStringLiteral("id%1").arg(kStrikeoutId));
  underline_ = new QCheckBox(QStringLiteral("&Underline"), effects);
  underline_->setObjectName(QStringLiteral("id%1").arg(kUnderlineId));
  auto* effectsLayout = new QVBoxLayout(effects);
  effectsLayout->addWidget(strikeout_);
  effectsLayout->addWidget(underline_);
  // setChecked emits no clicked signal, so the initial state does not mark the page modified.
  strikeout_->setChecked(choice_.strikeout);
  underline_->setChecked(choice_.underline);

  auto* sampleBox = new QGroupBox(QStringLiteral("Sample"), this);
  sampleBox->setObjectName(QStringLiteral("id1073"));
  sample_ = new QLabel(QStringLiteral("AaBbYyZz"), sampleBox);
  sample_->setObjectName(QStringLiteral("id%1").arg(kSampleId));
  sample_->setAlignment(Qt::AlignCenter);
  sample_->setTextFormat(Qt::PlainText);
  // The sample has the room the page gives it: a large size is cut at its
  // frame instead of growing the sheet until OK and Cancel leave the screen.
  sample_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  // With the Ignored policy, this minimum is the only size the sample asks of the layout.
  sample_->setMinimumSize(160, 56);
  auto* sampleLayout = new QVBoxLayout(sampleBox);
  sampleLayout->addWidget(sample_);

  auto* grid = new QGridLayout(this);
  grid->addWidget(label("&Font:", names_->Edit()), 0, 0);
  grid->addWidget(label("Font St&yle:", styles_->Edit()), 0, 1);
  grid->addWidget(label("&Size:", sizes_->Edit()), 0, 2);
  grid->addWidget(names_, 1, 0);
  grid->addWidget(styles_, 1, 1);
  grid->addWidget(sizes_, 1, 2);
  grid->addWidget(effects, 2, 0);
  grid->addWidget(sampleBox, 2, 1, 1, 2);
  // The 3:2:1 stretch gives the face column the most width and the size column the least.
  grid->setColumnStretch(0, 3);
  grid->setColumnStretch(1, 2);
  grid->setColumnStretch(2, 1);
  names_->setMinimumWidth(180);
  sizes_->setMaximumWidth(70);
  names_->List()->setMinimumHeight(120);
  styles_->List()->setMinimumHeight(120);
  sizes_->List()->setMinimumHeight(120);

  // Every combo change and every click on a check box runs Changed(). Changes made by code run
  // nothing.
  for (CSimpleCombo* combo : {names_, styles_, sizes_}) {
    connect(combo, &CSimpleCombo::Changed, this, &CFontPage::Changed);
  }
  connect(strikeout_, &QCheckBox::clicked, this, &CFontPage::Changed);
  connect(underline_, &QCheckBox::clicked, this, &CFontPage::Changed);
  // Install() runs last because it looks up children by name, so every listed control must exist
  // by then.
  ContextHelp::Install(this, kResource,
                       {kNameId, kSizeId, kSampleId, kStrikeoutId, kStyleId, kUnderlineId});
}

// Copies the control texts without checking them. Only Validate() looks at the size.
void CFontPage::TakeFields() {
  choice_.face = names_->Text();
  choice_.style = styles_->Text();
  choice_.size = sizes_->Text();
  choice_.underline = underline_->isChecked();
  choice_.strikeout = strikeout_->isChecked();
}

// The new font starts from the sample's current font, so any property the choice does not set
// stays as it was. Until the first change, the sample keeps its initial font.
void CFontPage::Changed() {
  TakeFields();
  sample_->setFont(BuildFont(sample_->font(), choice_, dpi_));
  SetModified();
}

QFont CFontPage::SampleFont() const {
  return sample_->font();
}

bool CFontPage::Validate() {
  const QString size = sizes_->Text();
  // The length is counted in UTF-16 units and checked before the number is parsed.
  if (size.size() > kMaxSizeText) {
    RefuseOverLong(sizes_->Edit(), kMaxSizeText);
    return false;
  }
  // The sizes the settings file takes: what is stored is read back.
  bool whole = false;
  // Spaces around the number are allowed. " 12 " gives 12, while "12.5" and "" fail as not whole.
  const int points = size.trimmed().toInt(&whole);
  if (!whole || points < keys::kFontSizeMin || points > keys::kFontSizeMax) {
    // ShowMe makes the sheet bring this page's tab forward before the message appears.
    emit ShowMe();
    Prompter::Current().Ask(this,
                            QStringLiteral("Size must be between %1 and %2 points.")
                                .arg(keys::kFontSizeMin)
                                .arg(keys::kFontSizeMax),
                            Buttons::Ok, Icon::Exclamation);
    sizes_->Edit()->setFocus();
    return false;
  }
  return true;
}

// OnOK() takes the controls again, so text that Changed() has not yet taken is stored too. The
// effects are stored as 1 or 0.
void CFontPage::OnOK() {
  TakeFields();
  profile_.WriteProfileStringA(keys::kFont, keys::kName, ToStdString(choice_.face));
  profile_.WriteProfileStringA(keys::kFont, keys::kStyle, ToStdString(choice_.style));
  profile_.WriteProfileStringA(keys::kFont, keys::kSize, ToStdString(choice_.size));
  profile_.WriteProfileInt(keys::kFont, keys::kUnderline, choice_.underline ? 1 : 0);
  profile_.WriteProfileInt(keys::kFont, keys::kStrikeout, choice_.strikeout ? 1 : 0);
}

}  // namespace qel
