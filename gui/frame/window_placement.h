#pragma once
// WindowPlacement: the main window's saved placement, "Frame"/"Status",
// "Top", "Left", "Bottom" and "Right", read before the window is shown and
// written when it closes. The rectangle is kept relative to the work area
// of the primary screen, and fitted to the screens that exist when it is
// read: a monitor that has gone, or values typed by hand, cannot put the
// window out of reach or make it larger than a screen.

#include <QMargins>
#include <QRect>
#include <QSize>
#include <optional>
#include <vector>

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

  // The placement saved in the profile, its rectangle taken relative to
  // `workArea` and fitted (Fit) to `areas`, the work areas of the screens;
  // none when a key is missing or -1 or the rectangle is empty.
  static std::optional<Placement> Saved(const Profile& profile, const QRect& workArea,
                                        const std::vector<QRect>& areas, const QSize& minimum = {},
                                        const QMargins& frame = {});
  // The saved placement on the screens there are.
  static std::optional<Placement> Load(const Profile& profile, const QSize& minimum = {});
  // `rect` with `frame` around it made to lie wholly inside one of `areas`
  // (the one it overlaps most, else the first): first cut to the area's size
  // (but not below `minimum` where the area has room for it), then moved
  // in. `rect` may come from anywhere: the arithmetic does not overflow.
  static QRect Fit(long long left, long long top, long long width, long long height,
                   const std::vector<QRect>& areas, const QSize& minimum, const QMargins& frame);
  // The available areas of the screens, the primary screen's first.
  static std::vector<QRect> ScreenAreas();
  // Shows the window with the placement's show command (normally without one).
  static void Show(QWidget& window, const std::optional<Placement>& placement);
  // Moves a window shown normally back inside the screens, with the frame
  // the window manager drew around it (known only once it is shown).
  static void KeepOnScreen(QWidget& window);
  // Writes the window's show command and its normal rectangle; writes
  // nothing when the window has no placement to give.
  static void Save(Profile& profile, const QWidget& window);
};

}  // namespace qel
