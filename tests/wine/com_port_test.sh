#!/usr/bin/env bash
# Runs the Windows COM port test under Wine with a COM port mapped to a
# pseudo-terminal that qelsim serves.
#   com_port_test.sh QELSIM WINE TEST_EXE
set -uo pipefail
qelsim=$1
wine=$2
exe=$3
prefix=${WINEPREFIX:-$HOME/.wine}
work=$(mktemp -d)
com=com19  # far from the ports Wine maps by itself
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -f "$prefix/dosdevices/$com"
  rm -rf "$work"
}
trap cleanup EXIT

"$qelsim" --link "$work/qel" >"$work/qelsim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -L "$work/qel" ] && break; sleep 0.05; done
[ -L "$work/qel" ] || { cat "$work/qelsim.log"; echo "qelsim made no link"; exit 1; }
# Wine makes its prefix on first use; the port goes in once it is there.
[ -d "$prefix/dosdevices" ] || "$wine" cmd /c exit >/dev/null 2>&1
mkdir -p "$prefix/dosdevices"
ln -sfn "$(readlink -f "$work/qel")" "$prefix/dosdevices/$com"
QEL_COM=${com^^} WINEDEBUG=${WINEDEBUG:--all} "$wine" "$exe"
