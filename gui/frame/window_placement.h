#pragma once
// WindowPlacement: the main window's saved placement, "Frame"/"Status",
// "Top", "Left", "Bottom" and "Right", read before the window is shown and
// written when it closes. The rectangle is kept relative to the work area.

#include <QRect>
#include <optional>

class QWidget;

namespace qel {

class Profile;

// A saved window placement: the show command and the window rectangle.
struct Placement {
  int showCommand = 0;
  QRect rect;
};

class WindowPlacement {
 public:
  // Show commands as stored in "Frame"/"Status".
  static constexpr int kShowNormal = 1;
  static constexpr int kShowMinimized = 2;
  static constexpr int kShowMaximized = 3;
  static constexpr int kIconSize = 32;

  // The placement saved in the profile, placed on a screen with the given
  // work area and size so that an icon's worth of it stays visible; none
  // when a key is missing or -1 or the rectangle is empty.
  static std::optional<Placement> Saved(const Profile& profile, const QRect& workArea,
                                        const QRect& screen);
  // The saved placement on the primary screen.
  static std::optional<Placement> Load(const Profile& profile);
  // Shows the window with the placement's show command (normally without one).
  static void Show(QWidget& window, const std::optional<Placement>& placement);
  // Writes the window's show command and its normal rectangle; writes
  // nothing when the window has no placement to give.
  static void Save(Profile& profile, const QWidget& window);
};

}  // namespace qel
