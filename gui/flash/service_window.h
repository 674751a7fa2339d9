#pragma once
// ServiceWindow: the base of the small modeless windows that stand in front
// of the disabled main window while a service operation runs (busy window,
// progress window, reset dialog). Escape, the close box and the Cancel button
// all end in Cancelled(); the window stays usable even when the window behind
// it is disabled after it appeared.

#include <QDialog>
#include <functional>

class QPushButton;

namespace qel {

class ServiceWindow : public QDialog {
  Q_OBJECT

 public:
  // The Cancel button's object name (its control id).
  static constexpr int kCancelId = 2;

  // `stopService` is the main window's stop-service action; it may be empty.
  ServiceWindow(QWidget* parent, std::function<void()> stopService);

  QPushButton* CancelButton() const { return cancel_; }

  // Escape and the close box act like the Cancel button.
  void reject() override;

 protected:
  // What the Cancel button does.
  virtual void Cancelled() = 0;
  void RunStopService();
  // Creates the Cancel button (once) and wires it to Cancelled().
  QPushButton* MakeCancelButton();
  void changeEvent(QEvent* event) override;

 private:
  std::function<void()> stopService_;
  QPushButton* cancel_ = nullptr;
};

}  // namespace qel
