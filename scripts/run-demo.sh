#!/usr/bin/env bash
# Builds qelterm and starts it on the built-in demo board. Without a display
# (no X11 or Wayland session) it starts the terminal on the command line.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target qelterm qelterm-cli qelsim

have_display() {
  [ -n "${QT_QPA_PLATFORM:-}" ] && return 0
  [ -n "${WAYLAND_DISPLAY:-}" ] && return 0
  [ -n "${DISPLAY:-}" ] || return 1
  # DISPLAY set but no server behind it (a stale ssh -X session, say).
  if command -v xset >/dev/null 2>&1; then xset q >/dev/null 2>&1; else return 0; fi
}

if [ -x build/bin/qelterm ] && have_display; then
  exec build/bin/qelterm --device demo "$@"
fi
if [ -x build/bin/qelterm ]; then
  echo "No display found (DISPLAY and WAYLAND_DISPLAY are not set or not reachable):" >&2
  echo "starting the terminal on the command line instead. Ctrl+T then q leaves it." >&2
fi
exec build/bin/qelterm-cli --device demo "$@" term
