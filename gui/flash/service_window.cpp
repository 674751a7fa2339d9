#include "gui/flash/service_window.h"

#include <QEvent>
#include <QPushButton>

namespace qel {

ServiceWindow::ServiceWindow(QWidget* parent, std::function<void()> stopService)
    : QDialog(parent), stopService_(std::move(stopService)) {
  setModal(false);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

void ServiceWindow::reject() {
  Cancelled();
}

void ServiceWindow::RunStopService() {
  if (stopService_) stopService_();
}

QPushButton* ServiceWindow::MakeCancelButton() {
  if (!cancel_) {
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("id%1").arg(kCancelId));
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, [this] { Cancelled(); });
  }
  return cancel_;
}

void ServiceWindow::changeEvent(QEvent* event) {
  // Qt carries a parent's disabling over to its child windows; these
  // windows must stay live in front of the disabled main window, so only an
  // explicit disabling of the window itself sticks.
  if (event->type() == QEvent::EnabledChange && !isEnabled() &&
      !testAttribute(Qt::WA_ForceDisabled)) {
    setEnabled(true);
  }
  QDialog::changeEvent(event);
}

}  // namespace qel
