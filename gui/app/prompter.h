#pragma once
// Every message box of the GUI goes through the current prompter, so tests
// can answer them instead of blocking on a modal box.

#include <QString>

#include "core/app/service_ui.h"

class QWidget;

namespace qel {

class Prompter {
 public:
  virtual ~Prompter() = default;
  // Shows a modal message box captioned "QEL-Termi" and returns the button
  // pressed. `parent` may be null.
  virtual Answer Ask(QWidget* parent, const QString& text, Buttons buttons, Icon icon) = 0;
  // Plays the system's alert sound for the icon (the exclamation beep).
  virtual void Beep(Icon icon) = 0;

  // The prompter in use; a QMessageBox one unless replaced.
  static Prompter& Current();
  // Replaces the prompter (null restores the message boxes); returns the old
  // one. GUI thread only.
  static Prompter* Install(Prompter* prompter);
};

// The caption of the GUI's message boxes.
inline constexpr const char* kAppTitle = "QEL-Termi";

}  // namespace qel
