#pragma once
// LockKeys: the state of Caps Lock and Num Lock for the status bar's CAP and
// NUM panes, asked of the window system where it tells it.

#include <optional>

class QKeyEvent;

namespace qel {

struct LockKeys {
  bool caps = false;
  bool num = false;

  // The state now; none where the window system does not tell it (the
  // offscreen platform, for one).
  static std::optional<LockKeys> Query();
  // The state a key event carries; none where its native modifiers do not
  // hold the lock keys.
  static std::optional<LockKeys> FromKeyEvent(const QKeyEvent& event);
};

}  // namespace qel
