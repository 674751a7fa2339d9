#include "gui/frame/focus_keeper.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

namespace qel {
namespace {

// Windows that come and go without taking the keyboard from anyone.
bool Passing(const QWidget* window) {
  const Qt::WindowType type = window->windowType();
  return type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen ||
         window->testAttribute(Qt::WA_ShowWithoutActivating);
}

}  // namespace

FocusKeeper::FocusKeeper(QWidget& home, QWidget& terminal)
    : QObject(&home), home_(home), terminal_(&terminal) {
  qApp->installEventFilter(this);
}

FocusKeeper::~FocusKeeper() {
  qApp->removeEventFilter(this);
}

bool FocusKeeper::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Hide && watched->isWidgetType() && watched != &home_) {
    const auto* window = static_cast<QWidget*>(watched);
    if (window->isWindow() && !Passing(window) && !pending_) {
      // Once the hide is complete and Qt has picked its own next window.
      pending_ = true;
      QTimer::singleShot(0, this, [this] { GiveBack(); });
    }
  }
  return QObject::eventFilter(watched, event);
}

void FocusKeeper::GiveBack() {
  pending_ = false;
  if (QApplication::activePopupWidget() || !home_.isVisible()) return;
  QWidget* target = QApplication::activeModalWidget();
  if (!target && !home_.isEnabled()) {
    // A service operation: the window standing in front of the main window.
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (window != &home_ && window->isVisible() && !Passing(window) && window->isEnabled()) {
        target = window;
      }
    }
  }
  if (target) {
    if (!target->isActiveWindow()) target->activateWindow();
    return;
  }
  if (!home_.isEnabled()) return;
  if (!home_.isActiveWindow()) home_.activateWindow();
  QWidget* focus = home_.focusWidget();
  if (terminal_ && (!focus || focus == &home_ || !focus->isVisible())) {
    terminal_->setFocus(Qt::ActiveWindowFocusReason);
  }
}

}  // namespace qel
