/*
 * Assembles the settings dialog: the Options, Upload and Font pages in tabs over OK, Cancel and
 * Apply. opened_ records which tabs have been shown. Apply() validates those pages, then stores
 * them, fills outcome_ with the options and upload values, disables Apply, shows any profile write
 * error and emits Applied. OK closes only when Apply() succeeds. Cancel closes without storing
 * anything.
 */
#include "gui/dialogs/my_property_sheet.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "core/app/profile.h"
#include "core/app/strings.h"
#include "gui/app/prompter.h"
#include "gui/app/qt_text.h"
#include "gui/dialogs/font_page.h"
#include "gui/dialogs/terminal_options_page.h"
#include "gui/dialogs/upload_page.h"

namespace qel {

CMyPropertySheet::CMyPropertySheet(Profile& profile, std::optional<FontChoice> fontInUse,
                                   QWidget* parent)
    : QDialog(parent), profile_(profile) {
  setWindowTitle(ToQString(LoadString(ids::kSettingsCaption)));
  setObjectName(QStringLiteral("sheet"));
  // The pages answer F1 and the title bar's help button for their controls.
  setWindowFlag(Qt::WindowContextHelpButtonHint, true);

  options_ = new TerminalOptionsPage(profile, this);
  upload_ = new CUploadPage(profile, this);
  // A dpi of 0 makes the font page use the screen's.
  font_ = new CFontPage(profile, fontInUse, 0, this);
  pages_ = {options_, upload_, font_};
  // opened_ runs parallel to pages_: 0 is options, 1 is upload and 2 is font, as Apply() relies
  // on.
  opened_.assign(pages_.size(), false);

  tabs_ = new QTabWidget(this);
  for (CPropertyPage* page : pages_) {
    tabs_->addTab(page, page->Caption());
    // Any page change enables Apply, and a successful Apply() disables it again.
    connect(page, &CPropertyPage::Modified, this, [this] { apply_->setEnabled(true); });
    connect(page, &CPropertyPage::ShowMe, this, [this, page] { tabs_->setCurrentWidget(page); });
  }
  // This connects after the tabs are added, so the currentChanged of the first addTab is missed.
  connect(tabs_, &QTabWidget::currentChanged, this, &CMyPropertySheet::Opened);

  auto* buttons = new QDialogButtonBox(
      QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("id1"));
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("id2"));
  apply_ = buttons->button(QDialogButtonBox::Apply);
  apply_->setObjectName(QStringLiteral("id12321"));
  apply_->setEnabled(false);
  connect(buttons, &QDialogButtonBox::accepted, this, &CMyPropertySheet::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CMyPropertySheet::reject);
  connect(apply_, &QPushButton::clicked, this, [this] { Apply(); });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addWidget(buttons);
  // SetFixedSize pins the dialog to its layout's size hint, so a growing page would grow the whole
  // sheet.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  // The sheet opens on its first page.
  tabs_->setCurrentIndex(0);
  // The tab widget is already at 0, so setCurrentIndex emits nothing. The first page is marked by
  // this direct call.
  Opened(0);
}

CMyPropertySheet::~CMyPropertySheet() = default;

void CMyPropertySheet::Opened(int index) {
  if (index >= 0 && index < static_cast<int>(opened_.size())) {
    opened_[static_cast<size_t>(index)] = true;
  }
}

// Runs two passes: every opened page is validated before any is stored. A refusal leaves the
// profile and outcome_ untouched.
bool CMyPropertySheet::Apply() {
  for (size_t i = 0; i < pages_.size(); ++i) {
    if (!opened_[i]) continue;
    if (!pages_[i]->Validate()) return false;
  }
  // Reset first, so a page not opened reports no value.
  outcome_ = {};
  for (size_t i = 0; i < pages_.size(); ++i) {
    if (opened_[i]) pages_[i]->OnOK();
  }
  // The font page has no entry in the outcome, and the window can read it through FontPage().
  if (opened_[0]) outcome_.options = options_->Fields();
  if (opened_[1]) outcome_.upload = upload_->Fields();
  apply_->setEnabled(false);
  const std::string error = profile_.TakeWriteError();
  // A write error is shown but does not fail Apply(), which still emits Applied and returns true.
  if (!error.empty()) {
    Prompter::Current().Ask(this, ToQString(error), Buttons::Ok, Icon::Exclamation);
  }
  emit Applied();
  return true;
}

void CMyPropertySheet::accept() {
  if (Apply()) QDialog::accept();
}

}  // namespace qel
