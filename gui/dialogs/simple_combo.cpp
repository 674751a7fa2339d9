/*
 * Shows a line edit above a list that is always visible. The list never takes focus, and the
 * widget passes its own focus to the edit. Picking a list entry copies its text into the edit and
 * emits Changed. Typing only moves the list's current row to the first prefix match. Finishing an
 * edit marks the exactly matching entry and emits Changed. SetText() and AddItems() block the
 * list's signals, so changes made by code emit nothing.
 */
#include "gui/dialogs/simple_combo.h"

#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace qel {

CSimpleCombo::CSimpleCombo(int id, bool sorted, QWidget* parent)
    : QWidget(parent), edit_(new QLineEdit(this)), list_(new QListWidget(this)), sorted_(sorted) {
  setObjectName(QStringLiteral("id%1").arg(id));
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  list_->setFocusPolicy(Qt::NoFocus);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(edit_);
  layout->addWidget(list_);
  setFocusProxy(edit_);

  // A click on the current entry after an edit takes the entry again.
  auto take = [this](QListWidgetItem* item) {
    // A null item (current row cleared) or text equal to the field emits nothing, so marking the
    // entry already typed causes no second Changed.
    if (!item || edit_->text() == item->text()) return;
    edit_->setText(item->text());
    emit Changed();
  };
  connect(list_, &QListWidget::itemClicked, this, take);
  connect(list_, &QListWidget::currentItemChanged, this, take);
  // textEdited fires only for user typing. The blocker stops the row change from running `take`,
  // which would overwrite the half-typed text. Typing "co" selects the first entry starting with
  // "co" in any case. Empty text matches the first row.
  connect(edit_, &QLineEdit::textEdited, this, [this](const QString& text) {
    for (int i = 0; i < list_->count(); ++i) {
      if (list_->item(i)->text().startsWith(text, Qt::CaseInsensitive)) {
        const QSignalBlocker block(list_);
        list_->setCurrentRow(i);
        list_->scrollToItem(list_->item(i));
        return;
      }
    }
  });
  connect(edit_, &QLineEdit::editingFinished, this, [this] {
    // The modified flag is reset, so a later focus loss without new typing emits nothing.
    if (edit_->isModified()) {
      edit_->setModified(false);
      SetText(edit_->text());  // the list marks the entry typed, or none
      emit Changed();
    }
  });
}

QString CSimpleCombo::Text() const {
  return edit_->text();
}

void CSimpleCombo::SetText(const QString& text) {
  edit_->setText(text);
  const QSignalBlocker block(list_);
  for (int i = 0; i < list_->count(); ++i) {
    // The match is exact but ignores case. The field keeps the given spelling, not the entry's.
    // With no match, no row is marked.
    if (list_->item(i)->text().compare(text, Qt::CaseInsensitive) == 0) {
      list_->setCurrentRow(i);
      list_->scrollToItem(list_->item(i), QAbstractItemView::PositionAtTop);
      return;
    }
  }
  list_->setCurrentRow(-1);
}

void CSimpleCombo::AddItems(const QStringList& items) {
  // The new entries are merged with the present ones without removing duplicates. stable_sort
  // keeps entries that differ only in case in their existing order.
  QStringList all = Items() + items;
  if (sorted_) {
    std::stable_sort(all.begin(), all.end(), [](const QString& a, const QString& b) {
      return a.compare(b, Qt::CaseInsensitive) < 0;
    });
  }
  const QSignalBlocker block(list_);
  list_->clear();
  list_->addItems(all);
  // Marks the field's text again in the rebuilt list.
  SetText(edit_->text());
}

QStringList CSimpleCombo::Items() const {
  QStringList out;
  for (int i = 0; i < list_->count(); ++i) out << list_->item(i)->text();
  return out;
}

}  // namespace qel
