#include "gui/frame/window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <array>

#include "core/app/profile.h"
#include "core/app/profile_keys.h"

namespace qel {

std::optional<Placement> WindowPlacement::Saved(const Profile& profile, const QRect& workArea,
                                                const QRect& screen) {
  static constexpr std::array kKeys = {keys::kStatus, keys::kTop, keys::kLeft, keys::kBottom,
                                       keys::kRight};
  std::array<int, kKeys.size()> values{};
  for (size_t i = 0; i < kKeys.size(); ++i) {
    values[i] = profile.GetProfileIntA(keys::kFrame, kKeys[i], keys::kPlacementDefault);
    if (values[i] == keys::kPlacementDefault) return std::nullopt;
  }
  const int top = values[1], left = values[2], bottom = values[3], right = values[4];
  const long long width = static_cast<long long>(right) - left;
  const long long height = static_cast<long long>(bottom) - top;
  // An empty or absurd rectangle is no placement.
  if (width <= 0 || height <= 0 || width > 100000 || height > 100000) return std::nullopt;
  long long x = static_cast<long long>(left) + workArea.left();
  long long y = static_cast<long long>(top) + workArea.top();
  // Keep at least an icon's worth of the window on the screen.
  x = std::min<long long>(x, screen.left() + screen.width() - kIconSize);
  y = std::min<long long>(y, screen.top() + screen.height() - kIconSize);
  x = std::max<long long>(x, screen.left() - width + kIconSize);
  y = std::max<long long>(y, screen.top());
  Placement placement;
  placement.showCommand = values[0];
  placement.rect = QRect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(width),
                         static_cast<int>(height));
  return placement;
}

std::optional<Placement> WindowPlacement::Load(const Profile& profile) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return std::nullopt;
  return Saved(profile, screen->availableGeometry(), screen->geometry());
}

void WindowPlacement::Show(QWidget& window, const std::optional<Placement>& placement) {
  const int command = placement ? placement->showCommand : kShowNormal;
  if (command == kShowMaximized) {
    window.showMaximized();
  } else if (command == kShowMinimized) {
    window.showMinimized();
  } else {
    window.show();
  }
}

void WindowPlacement::Save(Profile& profile, const QWidget& window) {
  const QRect normal = window.normalGeometry();
  QScreen* screen = window.screen();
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
  profile.WriteProfileInt(keys::kFrame, keys::kBottom, normal.top() + normal.height() - work.top());
  profile.WriteProfileInt(keys::kFrame, keys::kRight, normal.left() + normal.width() - work.left());
}

}  // namespace qel
