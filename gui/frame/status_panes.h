#pragma once
// StatusPanes: the six panes of the main window's status bar: the message
// pane, the port ("Com %i"), the port settings, the key code of the last
// key report, and the CAP and NUM lock-key indicators. Each fixed pane is as
// wide as its text (or a sizing text while it is empty).

#include <QString>
#include <array>
#include <functional>
#include <optional>
#include <string>

#include "gui/frame/lock_keys.h"

class QKeyEvent;
class QLabel;
class QStatusBar;

namespace qel {

class StatusPanes {
 public:
  enum Index { kMessage = 0, kPort, kSettings, kKeyCode, kCaps, kNum, kCount };
  // Where the lock keys' state comes from (tests give their own).
  using LockKeyQuery = std::function<std::optional<LockKeys>()>;

  // Builds the panes with their initial texts in `bar`; the lock-key panes
  // show the state the query gives at once.
  explicit StatusPanes(QStatusBar& bar, LockKeyQuery query = &LockKeys::Query);

  QLabel* Pane(int index) const;
  // Sets a pane's text; `sizing` (when not empty) is what its width is
  // measured on. Pane 0 stretches.
  void Set(int index, const QString& text, const QString& sizing = QString());
  // Sets a pane from the string table and, with `updateNow`, paints it at
  // once (a long operation follows that does not let the window paint).
  void SetFromString(int index, int stringId, bool updateNow);

  // "Com %i", or the device in use (a path, "demo", a network device) when
  // one is given; a long path is shortened in the middle, in full in the
  // tool tip.
  void ShowPort(int comPort, const std::string& device = {});
  void ShowSettings(const std::string& settings);
  void ShowKeyCode(const std::string& keyCode);
  // The lock keys as a key event tells them, else as the query tells them.
  void ShowLockKeys(const QKeyEvent* event = nullptr);

 private:
  void ShowLockKeys(const std::optional<LockKeys>& keys);

  LockKeyQuery query_;
  std::array<QLabel*, kCount> panes_{};
};

}  // namespace qel
