#pragma once
// CBusyWindow: the modeless "QELTermi" window with one line of text and a
// Cancel button, shown while a service operation works without a measure of
// progress (text transmit, flash erase, entering block mode for an upload).
// Cancel runs the stop-service action and leaves the window up: the
// operation notices the cancel flag, winds down and then destroys it.

#include <QString>

#include "gui/flash/service_window.h"

class QLabel;

namespace qel {

class CBusyWindow : public ServiceWindow {
  Q_OBJECT

 public:
  static constexpr int kTextId = 1073;

  // Shows itself in front of `parent` (the main window).
  CBusyWindow(QWidget* parent, std::function<void()> stopService);

  void SetText(const QString& text);
  QString Text() const;

 protected:
  void Cancelled() override;

 private:
  QLabel* text_ = nullptr;
};

}  // namespace qel
