/*
 * Builds the reset dialog: a step list that takes no selection between two fixed labels, then an
 * optional Power cycle button and the Cancel button centred in one row. Open clears the list
 * before showing. AddStep appends a step and keeps the newest one in view. Cancelled runs the
 * stop-service action before hiding the dialog.
 */
#include "gui/flash/reset_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include "gui/app/qt_text.h"

namespace qel {

CResetDialog::CResetDialog(QWidget* parent, std::function<void()> stopService,
                           std::function<void()> powerCycle)
    : ServiceWindow(parent, std::move(stopService)) {
  setWindowTitle(QStringLiteral("System Reset with Flash Erase"));
  steps_ = new QListWidget(this);
  steps_->setObjectName(QStringLiteral("id%1").arg(kStepListId));
  steps_->setSelectionMode(QAbstractItemView::NoSelection);
  steps_->setMinimumSize(220, 100);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  // An empty function means no button, and powerCycle_ stays null for PowerCycleButton.
  if (powerCycle) {
    powerCycle_ = new QPushButton(QStringLiteral("Power cycle"), this);
    powerCycle_->setObjectName(QStringLiteral("powerCycle"));
    // Not auto-default, so pressing Enter in the dialog does not switch the board off and on.
    powerCycle_->setAutoDefault(false);
    connect(powerCycle_, &QPushButton::clicked, this, [fn = std::move(powerCycle)] { fn(); });
    buttons->addWidget(powerCycle_);
  }
  buttons->addWidget(MakeCancelButton());
  buttons->addStretch();

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Follow the instructions below"), this));
  layout->addWidget(steps_);
  layout->addWidget(new QLabel(QStringLiteral("Please wait ..."), this));
  layout->addLayout(buttons);
}

void CResetDialog::Open() {
  // Clearing first keeps the steps of an earlier reset out of the new list.
  steps_->clear();
  show();
  raise();
}

void CResetDialog::AddStep(std::string_view text) {
  steps_->addItem(ToQString(text));
  steps_->scrollToBottom();
}

void CResetDialog::Close() {
  hide();
}

QStringList CResetDialog::Steps() const {
  QStringList out;
  for (int i = 0; i < steps_->count(); ++i) out << steps_->item(i)->text();
  return out;
}

void CResetDialog::Cancelled() {
  RunStopService();
  Close();
}

}  // namespace qel
