#pragma once
// Context help of the settings dialogs. Every control with help has a help
// id, 0x80000000 + dialog resource * 0x10000 + control id; one table holds
// the text of each id. Install() gives a dialog's controls their What's This
// text, shows it for the focused control on F1 and offers "What's This?" on
// the right button; the dialog's title-bar help button enters What's This
// mode, in which a click on a control shows the same text.

#include <QObject>
#include <QString>
#include <cstdint>
#include <initializer_list>

class QWidget;

namespace qel {

class ContextHelp : public QObject {
  Q_OBJECT

 public:
  static constexpr uint32_t kBase = 0x80000000u;

  static constexpr uint32_t HelpId(int resource, int control) {
    return kBase + static_cast<uint32_t>(resource) * 0x10000u + static_cast<uint32_t>(control);
  }
  // The text of a help id; empty when the table has none.
  static QString Text(uint32_t helpId);

  // Gives the children of `dialog` named "id<control>" the texts of their
  // help ids, adds the help button to the title bar (when `dialog` is a
  // window) and watches for F1 and the right button. The watcher belongs to
  // the dialog.
  static void Install(QWidget* dialog, int resource, std::initializer_list<int> controls);

  // The help id given to a control by Install(), 0 when none.
  static uint32_t HelpIdOf(const QWidget* control);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit ContextHelp(QWidget* dialog);
  // The control with help at or above `widget` inside the dialog, or null.
  QWidget* HelpControl(QWidget* widget) const;

  QWidget* dialog_;
};

}  // namespace qel
