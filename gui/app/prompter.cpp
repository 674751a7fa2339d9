/*
 * Supplies the default prompter, which asks each question in a modal QMessageBox, and one
 * process-wide slot where another prompter can take its place. Current() returns the installed
 * prompter, or a single MessageBoxPrompter built on first use while none is installed. Install()
 * swaps the slot and returns what it held, so a caller can put the old one back.
 */
#include "gui/app/prompter.h"

#include <QApplication>
#include <QMessageBox>

#include "gui/app/short_names.h"

namespace qel {
namespace {

class MessageBoxPrompter final : public Prompter {
 public:
  Answer Ask(QWidget* parent, const QString& text, Buttons buttons, Icon icon) override {
    QMessageBox box(parent);
    box.setWindowTitle(QString::fromLatin1(kAppTitle));
    // Plain text: a name is shown as it is spelled, and a long one shortened.
    box.setTextFormat(Qt::PlainText);
    box.setText(ShortenLongNames(text));
    switch (icon) {
      case Icon::None:
        box.setIcon(QMessageBox::NoIcon);
        break;
      case Icon::Information:
        box.setIcon(QMessageBox::Information);
        break;
      // QMessageBox has one warning icon, so Warning and Exclamation both map to it.
      case Icon::Warning:
      case Icon::Exclamation:
        box.setIcon(QMessageBox::Warning);
        break;
      case Icon::Question:
        box.setIcon(QMessageBox::Question);
        break;
      case Icon::Stop:
        box.setIcon(QMessageBox::Critical);
        break;
    }
    switch (buttons) {
      case Buttons::Ok:
        box.setStandardButtons(QMessageBox::Ok);
        break;
      case Buttons::OkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
      case Buttons::RetryCancel:
        box.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel);
        break;
      case Buttons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
      case Buttons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    }
    // exec() blocks in a local event loop until the box closes, then returns the standard button
    // pressed.
    switch (box.exec()) {
      case QMessageBox::Ok:
        return Answer::Ok;
      case QMessageBox::Retry:
        return Answer::Retry;
      case QMessageBox::Yes:
        return Answer::Yes;
      case QMessageBox::No:
        return Answer::No;
      default:
        // Escape or the close button: OK alone counts as OK, else Cancel.
        return buttons == Buttons::Ok ? Answer::Ok : Answer::Cancel;
    }
  }
  // The icon is ignored: every call plays the same application beep.
  void Beep(Icon) override { QApplication::beep(); }
};

MessageBoxPrompter& Default() {
  static MessageBoxPrompter prompter;
  return prompter;
}

// Null until Install is called. It is a plain global with no lock, which is why both Install and
// Current are for the GUI thread.
Prompter* g_current = nullptr;

}  // namespace

Prompter& Prompter::Current() {
  return g_current ? *g_current : Default();
}

// Installing null brings the message boxes back, because Current() falls back to Default()
// whenever the slot is null.
Prompter* Prompter::Install(Prompter* prompter) {
  Prompter* old = g_current;
  g_current = prompter;
  return old;
}

}  // namespace qel
