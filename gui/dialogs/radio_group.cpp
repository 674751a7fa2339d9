/*
 * Builds a group box of radio buttons held in one QButtonGroup. Within the group, the id of each
 * button is its position 0, 1, 2… and not its control id, which only names the button. Value() and
 * SetValue() work on these positions. Changed is emitted from idClicked, so only user clicks raise
 * it and SetValue() never does.
 */
#include "gui/dialogs/radio_group.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QRadioButton>

namespace qel {

CRadioGroup::CRadioGroup(const QString& title,
                         std::initializer_list<std::pair<int, const char*>> buttons,
                         QWidget* parent, bool horizontal)
    : QGroupBox(title, parent), group_(new QButtonGroup(this)) {
  QBoxLayout* layout = horizontal ? static_cast<QBoxLayout*>(new QHBoxLayout(this))
                                  : static_cast<QBoxLayout*>(new QVBoxLayout(this));
  int index = 0;
  for (const auto& [id, caption] : buttons) {
    auto* button = new QRadioButton(QString::fromUtf8(caption), this);
    button->setObjectName(QStringLiteral("id%1").arg(id));
    // Because the group id is the position, checkedId() in Value() returns the position, or -1
    // when nothing is checked.
    group_->addButton(button, index++);
    layout->addWidget(button);
    buttons_.push_back(button);
  }
  // In a horizontal group the stretch keeps the buttons packed to the left.
  if (horizontal) layout->addStretch();
  connect(group_, &QButtonGroup::idClicked, this, [this] { emit Changed(); });
}

int CRadioGroup::Value() const {
  return group_->checkedId();
}

void CRadioGroup::SetValue(int value) {
  // An out-of-range value, such as -1 or 2 in an Off/On pair, falls through and unchecks every
  // button.
  if (value >= 0 && value < Count()) {
    buttons_[static_cast<size_t>(value)]->setChecked(true);
    return;
  }
  // An exclusive group cannot uncheck its last button.
  group_->setExclusive(false);
  for (QRadioButton* b : buttons_) b->setChecked(false);
  group_->setExclusive(true);
}

QRadioButton* CRadioGroup::Button(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return buttons_[static_cast<size_t>(index)];
}

}  // namespace qel
