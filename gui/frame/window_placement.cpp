/*
 * Saves and restores the main window's normal geometry and show state in the profile, and fits a
 * rectangle onto the screens' available areas. Positions are stored relative to the primary
 * screen's work area. Fit picks the area the rectangle overlaps most, limits the size to that area
 * less the window frame (the minimum size yields to the room), then clamps the position inside it.
 * Load and Saved read the five keys and fit the result, Show applies the show state, KeepOnScreen
 * fits a visible normal window again, and Save writes the keys back.
 */
#include "gui/frame/window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <array>

#include "core/app/profile.h"
#include "core/app/profile_keys.h"

namespace qel {
namespace {

// Gives the overlap area, or 0 when there is none. For a window at 0,0 of size 100x100 and an area
// at 50,50 of size 200x200: w = min(100,250) - max(0,50) = 50, h = 50, so the result is 2500.
long long Overlap(long long left, long long top, long long width, long long height,
                  const QRect& area) {
  const long long w = std::min<long long>(left + width, area.left() + area.width()) -
                      std::max<long long>(left, area.left());
  const long long h = std::min<long long>(top + height, area.top() + area.height()) -
                      std::max<long long>(top, area.top());
  return w > 0 && h > 0 ? w * h : 0;
}

// `value` moved into [low, high]; `low` wins when the range is empty.
long long Clamp(long long value, long long low, long long high) {
  // When low > high, min yields a value at most high and max then returns low. For example,
  // Clamp(5, 10, 3) gives 10.
  return std::max(low, std::min(value, high));
}

}  // namespace

QRect WindowPlacement::Fit(long long left, long long top, long long width, long long height,
                           const std::vector<QRect>& areas, const QSize& minimum,
                           const QMargins& frame) {
  // With no screens, the size is kept within 1..32768 and the position falls to the origin.
  if (areas.empty())
    return QRect(0, 0, static_cast<int>(Clamp(width, 1, 1 << 15)),
                 static_cast<int>(Clamp(height, 1, 1 << 15)));
  // When nothing overlaps, best stays 0 and the first area is used; ScreenAreas puts the primary
  // screen there.
  const QRect* area = &areas.front();
  long long best = 0;
  for (const QRect& a : areas) {
    const long long overlap = Overlap(left, top, width, height, a);
    // The strict comparison keeps the earlier area on a tie.
    if (overlap > best) {
      best = overlap;
      area = &a;
    }
  }
  // The room inside the area for the window without its frame.
  const long long roomLeft = static_cast<long long>(area->left()) + frame.left();
  const long long roomTop = static_cast<long long>(area->top()) + frame.top();
  // At least 1, even when the frame is larger than the area.
  const long long roomWidth =
      std::max<long long>(1, static_cast<long long>(area->width()) - frame.left() - frame.right());
  const long long roomHeight =
      std::max<long long>(1, static_cast<long long>(area->height()) - frame.top() - frame.bottom());
  // The minimum raises the size, but the room caps it afterwards, so a small screen wins over the
  // minimum.
  width = std::min(std::max<long long>(width, minimum.width()), roomWidth);
  height = std::min(std::max<long long>(height, minimum.height()), roomHeight);
  width = std::max<long long>(width, 1);
  height = std::max<long long>(height, 1);
  // For example, with room from 0 to 1920 and width 800, a left of 1500 becomes 1120, so the right
  // edge lands on 1920.
  left = Clamp(left, roomLeft, roomLeft + roomWidth - width);
  top = Clamp(top, roomTop, roomTop + roomHeight - height);
  return QRect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(width),
               static_cast<int>(height));
}

std::optional<Placement> WindowPlacement::Saved(const Profile& profile, const QRect& workArea,
                                                const std::vector<QRect>& areas,
                                                const QSize& minimum, const QMargins& frame) {
  // The order fixes the indices read below: 0 is the show state, then top, left, bottom and right.
  static constexpr std::array kKeys = {keys::kStatus, keys::kTop, keys::kLeft, keys::kBottom,
                                       keys::kRight};
  std::array<int, kKeys.size()> values{};
  for (size_t i = 0; i < kKeys.size(); ++i) {
    values[i] = profile.GetProfileIntA(keys::kFrame, kKeys[i], keys::kPlacementDefault);
    // A single key that reads the default drops the whole placement.
    if (values[i] == keys::kPlacementDefault) return std::nullopt;
  }
  const long long top = values[1], left = values[2], bottom = values[3], right = values[4];
  const long long width = right - left;
  const long long height = bottom - top;
  // An empty rectangle is no placement.
  if (width <= 0 || height <= 0) return std::nullopt;
  Placement placement;
  placement.showCommand = values[0];
  // The stored offsets are moved back onto the work area's origin to give screen coordinates.
  placement.rect =
      Fit(left + workArea.left(), top + workArea.top(), width, height, areas, minimum, frame);
  return placement;
}

std::vector<QRect> WindowPlacement::ScreenAreas() {
  std::vector<QRect> areas;
  if (QScreen* primary = QGuiApplication::primaryScreen()) {
    // The primary screen comes first so that Fit falls back to it.
    areas.push_back(primary->availableGeometry());
  }
  for (QScreen* screen : QGuiApplication::screens()) {
    if (screen != QGuiApplication::primaryScreen()) areas.push_back(screen->availableGeometry());
  }
  return areas;
}

std::optional<Placement> WindowPlacement::Load(const Profile& profile, const QSize& minimum) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return std::nullopt;
  return Saved(profile, screen->availableGeometry(), ScreenAreas(), minimum);
}

void WindowPlacement::Show(QWidget& window, const std::optional<Placement>& placement) {
  const int command = placement ? placement->showCommand : kShowNormal;
  // Any other value, including no placement at all, shows the window normally.
  if (command == kShowMaximized) {
    window.showMaximized();
  } else if (command == kShowMinimized) {
    window.showMinimized();
  } else {
    window.show();
  }
}

void WindowPlacement::KeepOnScreen(QWidget& window) {
  // Only a visible window in its normal state is moved.
  if (!window.isVisible() || window.isMaximized() || window.isMinimized() ||
      window.isFullScreen()) {
    return;
  }
  const QRect inner = window.geometry();
  const QRect outer = window.frameGeometry();
  // The frame's margins are the difference between the frame geometry and the client geometry on
  // each side.
  const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(),
                       outer.right() - inner.right(), outer.bottom() - inner.bottom());
  const QRect fitted = Fit(inner.left(), inner.top(), inner.width(), inner.height(), ScreenAreas(),
                           window.minimumSize(), frame);
  // Setting the geometry only when it changed avoids a move that does nothing.
  if (fitted != inner) window.setGeometry(fitted);
}

void WindowPlacement::Save(Profile& profile, const QWidget& window) {
  // The normal geometry is the restored rectangle, so a maximized or minimized window still saves
  // where it returns to.
  const QRect normal = window.normalGeometry();
  // Relative to the primary screen's work area, as Load reads it, on
  // whichever screen the window is.
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!normal.isValid() || !screen) return;
  const QRect work = screen->availableGeometry();
  int status = kShowNormal;
  if (window.isMinimized()) {
    status = kShowMinimized;
  } else if (window.isMaximized()) {
    status = kShowMaximized;
  }
  profile.WriteProfileInt(keys::kFrame, keys::kStatus, status);
  profile.WriteProfileInt(keys::kFrame, keys::kTop, normal.top() - work.top());
  profile.WriteProfileInt(keys::kFrame, keys::kLeft, normal.left() - work.left());
  // Bottom and right are exclusive edges. For a window at 100,50 of size 800x600 with the work
  // area at 0,24, the values are top 26, left 100, bottom 626 and right 900; Saved then derives
  // the height as 600 again.
  profile.WriteProfileInt(keys::kFrame, keys::kBottom, normal.top() + normal.height() - work.top());
  profile.WriteProfileInt(keys::kFrame, keys::kRight, normal.left() + normal.width() - work.left());
}

}  // namespace qel
