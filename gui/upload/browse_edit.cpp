#include "gui/upload/browse_edit.h"

#include <QEvent>

namespace qel {

CBrowseEdit::CBrowseEdit(QWidget* parent) : QLineEdit(parent) {}

CBrowseEdit::~CBrowseEdit() {
  // The button belongs to the parent alone; an edit that goes before its
  // parent asks the button to go too.
  if (button_) button_->deleteLater();
}

void CBrowseEdit::Attach() {
  // The button lives beside the edit in the same parent; without one it
  // would become a window of its own.
  if (button_ || !parentWidget()) return;
  button_ = new CBrowseButton(parentWidget());
  button_->Create(this, mode_, menuId_, filter_);
}

void CBrowseEdit::changeEvent(QEvent* event) {
  QLineEdit::changeEvent(event);
  if (event->type() == QEvent::EnabledChange && button_) button_->setEnabled(isEnabled());
}

void CBrowseEdit::showEvent(QShowEvent* event) {
  QLineEdit::showEvent(event);
  if (button_) button_->show();
}

void CBrowseEdit::hideEvent(QHideEvent* event) {
  QLineEdit::hideEvent(event);
  // Hidden with its window, the button goes too; only an edit hidden by
  // itself hides the button by hand.
  if (button_ && isHidden()) button_->hide();
}

void CBrowseEdit::moveEvent(QMoveEvent* event) {
  QLineEdit::moveEvent(event);
  if (button_) button_->FollowEdit();
}

void CBrowseEdit::resizeEvent(QResizeEvent* event) {
  QLineEdit::resizeEvent(event);
  if (button_) button_->FollowEdit();
}

}  // namespace qel
