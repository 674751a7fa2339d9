/*
 * Base of the sheet's pages: it keeps the tab caption and gives every page the same refusal for
 * text that is too long.
 */
#include "gui/dialogs/property_page.h"

#include "gui/app/prompter.h"

namespace qel {

CPropertyPage::CPropertyPage(const QString& caption, QWidget* parent)
    : QWidget(parent), caption_(caption) {}

// ShowMe comes first so that the page is the visible tab while the message is shown. A null
// `control` leaves the focus where it is.
void CPropertyPage::RefuseOverLong(QWidget* control, int max) {
  emit ShowMe();
  Prompter::Current().Ask(this, QStringLiteral("Enter no more than %1 characters.").arg(max),
                          Buttons::Ok, Icon::Exclamation);
  if (control) control->setFocus();
}

}  // namespace qel
