/*
 * Implements the service UI on Qt widgets. Questions and messages go through the current Prompter
 * with the parent window, and status text goes through an optional callback. The busy and progress
 * windows are owned here and created on demand, each with a cancel action that counts presses and
 * calls the stop-service function.
 */
#include "gui/flash/gui_service_ui.h"

#include <QCoreApplication>
#include <QThread>
#include <QWidget>

#include "core/app/strings.h"
#include "gui/app/prompter.h"
#include "gui/app/qt_text.h"
#include "gui/flash/busy_window.h"
#include "gui/flash/progress_window.h"

namespace qel {

GuiServiceUi::GuiServiceUi(QWidget* parent, std::function<void(const QString&)> status)
    : parent_(parent), status_(std::move(status)) {}

GuiServiceUi::~GuiServiceUi() = default;

void GuiServiceUi::SetStopService(std::function<void()> stopService) {
  stopService_ = std::move(stopService);
}

Answer GuiServiceUi::Ask(std::string_view text, Buttons buttons, Icon icon) {
  return Prompter::Current().Ask(parent_, ToQString(text), buttons, icon);
}

void GuiServiceUi::Tell(std::string_view text, Icon icon) {
  // The answer of the Ok-only box is discarded.
  Prompter::Current().Ask(parent_, ToQString(text), Buttons::Ok, icon);
}

void GuiServiceUi::Post(std::string_view text, Icon icon) {
  if (!parent_) return;
  // Qt drops the queued call when the window is destroyed before it runs.
  QWidget* parent = parent_;
  // The text is copied into a QString because the string_view need not outlive the queued call,
  // which runs on the parent's thread.
  QString copy = ToQString(text);
  QMetaObject::invokeMethod(
      parent, [parent, copy, icon] { Prompter::Current().Ask(parent, copy, Buttons::Ok, icon); },
      Qt::QueuedConnection);
}

void GuiServiceUi::Status(int stringId) {
  if (status_) status_(ToQString(LoadString(stringId)));
}

std::function<void()> GuiServiceUi::CancelAction() {
  return [this] {
    // The counter only grows. FlashOperationUi compares it with its value at Begin to detect a
    // press.
    ++cancelPresses_;
    if (stopService_) stopService_();
  };
}

void GuiServiceUi::BusyBegin(std::string_view text) {
  // An existing busy window is kept and only gets the new text.
  if (!busy_) busy_ = std::make_unique<CBusyWindow>(parent_, CancelAction());
  busy_->SetText(ToQString(text));
}

void GuiServiceUi::BusyEnd() {
  busy_.reset();
}

void GuiServiceUi::ProgressBegin(int captionStringId) {
  // The old window is destroyed before the new one is created, so at most one progress window
  // exists.
  progress_.reset();
  progress_ = std::make_unique<CProgressWindow>(parent_, CancelAction(), captionStringId);
}

void GuiServiceUi::ProgressInfo(std::string_view text) {
  if (progress_) progress_->SetInfo(ToQString(text));
}

void GuiServiceUi::ProgressRange(long lower, long upper) {
  if (progress_) progress_->SetRange(lower, upper);
}

void GuiServiceUi::ProgressPosition(long position) {
  if (progress_) progress_->SetPos(position);
}

void GuiServiceUi::ProgressStep() {
  if (progress_) progress_->Step();
}

void GuiServiceUi::ProgressEnd() {
  progress_.reset();
}

void GuiServiceUi::Pump() {
  // Events are processed only on the GUI thread. From any other thread Pump does nothing.
  if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
    QCoreApplication::processEvents();
  }
}

}  // namespace qel
