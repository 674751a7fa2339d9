/*
 * Reads Caps Lock and Num Lock from the window system: GetKeyState on Windows, and on X11 the
 * modifier mask of a pointer query over XCB or a key event's native modifiers; elsewhere it
 * returns no value.
 */
#include "gui/frame/lock_keys.h"

#include <QGuiApplication>
#include <QKeyEvent>

#ifdef _WIN32
#include <windows.h>
#elif defined(QEL_HAVE_XCB)
#include <xcb/xcb.h>

#include <cstdlib>
#endif

namespace qel {
namespace {

#if !defined(_WIN32)
// The X11 modifier bits of Lock and of Mod2, which carries Num Lock.
constexpr unsigned kX11Lock = 0x02;
constexpr unsigned kX11NumLock = 0x10;

// "xcb" is the name of Qt's X11 platform plugin; on other platforms, such as offscreen, the X11
// modifier bits do not apply.
bool OnX11() {
  return QGuiApplication::platformName() == QLatin1String("xcb");
}
#endif

}  // namespace

std::optional<LockKeys> LockKeys::Query() {
#ifdef _WIN32
  // The low bit of GetKeyState holds the key's toggle state.
  return LockKeys{(::GetKeyState(VK_CAPITAL) & 1) != 0, (::GetKeyState(VK_NUMLOCK) & 1) != 0};
#elif defined(QEL_HAVE_XCB) && QT_CONFIG(xcb)
  if (!OnX11()) return std::nullopt;
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (!connection) return std::nullopt;
  // The first screen's root window is queried; the pointer query reply carries the current
  // modifier mask.
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  if (!screen) return std::nullopt;
  xcb_query_pointer_reply_t* reply =
      xcb_query_pointer_reply(connection, xcb_query_pointer(connection, screen->root), nullptr);
  if (!reply) return std::nullopt;
  const LockKeys keys{(reply->mask & kX11Lock) != 0, (reply->mask & kX11NumLock) != 0};
  // XCB allocates the reply with malloc, and the caller must free it.
  std::free(reply);
  return keys;
#else
  return std::nullopt;
#endif
}

std::optional<LockKeys> LockKeys::FromKeyEvent(const QKeyEvent& event) {
#ifdef _WIN32
  (void)event;
  return Query();
#else
  if (!OnX11()) return std::nullopt;
  const quint32 state = event.nativeModifiers();
  return LockKeys{(state & kX11Lock) != 0, (state & kX11NumLock) != 0};
#endif
}

}  // namespace qel
