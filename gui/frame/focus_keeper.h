#pragma once
// Gives the keyboard back when a dialog, message box or other window of the
// program closes. A window manager would activate the window below; without
// one (a bare X server, a kiosk session) no window has the keyboard until it
// is clicked. So after any of the program's windows hides, the top window
// that is left is activated: the modal dialog still open, else a window that
// stands in front of a disabled main window (busy, progress), else the main
// window, with the focus in its terminal unless another of its controls had
// it.

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace qel {

class FocusKeeper : public QObject {
 public:
  // Watches every window of the application; `home` is the main window and
  // `terminal` the control that takes the keyboard in it.
  FocusKeeper(QWidget& home, QWidget& terminal);
  ~FocusKeeper() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void GiveBack();

  QWidget& home_;
  QPointer<QWidget> terminal_;
  bool pending_ = false;
};

}  // namespace qel
