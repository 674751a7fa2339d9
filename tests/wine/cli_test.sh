#!/usr/bin/env bash
# qelterm-cli.exe under Wine, end to end: a COM port mapped to a
# pseudo-terminal that the native qelsim serves; the flash load, the system
# reset and the errors of a run go through the Win32 serial back-end.
#   cli_test.sh QELSIM WINE CLI_EXE
set -uo pipefail
qelsim=$1
wine=$2
exe=$3
prefix=${WINEPREFIX:-$HOME/.wine}
export WINEDEBUG=${WINEDEBUG:--all}
work=$(mktemp -d)
com=com19  # far from the ports Wine maps by itself
sim_pid=
failures=0
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -f "$prefix/dosdevices/$com"
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The Windows form of a path on this machine (Wine maps / to Z:).
winpath() { printf 'Z:%s' "${1//\//\\}"; }

start_board() {
  rm -f "$work/qel"
  "$qelsim" --link "$work/qel" --dump "$work/flash.bin" "$@" >"$work/qelsim.log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 100); do [ -L "$work/qel" ] && break; sleep 0.05; done
  [ -L "$work/qel" ] || { cat "$work/qelsim.log"; echo "qelsim made no link"; exit 1; }
  ln -sfn "$(readlink -f "$work/qel")" "$prefix/dosdevices/$com"
}
stop_board() {
  kill -TERM "$sim_pid" && wait "$sim_pid"
  local rc=$?
  sim_pid=
  [ "$rc" -eq 0 ] || fail "qelsim ended with $rc: $(cat "$work/qelsim.log")"
}

# Runs qelterm-cli.exe on COM19 with the test's profile; status in $rc,
# output in $work/out and $work/err (without the CR of Windows' text mode).
cli() {
  "$wine" "$exe" --profile "$(winpath "$work/qelterm.ini")" --port 19 "$@" \
    >"$work/out.crlf" 2>"$work/err.crlf"
  rc=$?
  tr -d '\r' <"$work/out.crlf" >"$work/out"
  tr -d '\r' <"$work/err.crlf" >"$work/err"
}

# Wine makes its prefix on first use; the port goes in once it is there.
# The Wine server starts here, so that it does not keep (and write to) the
# error output of a run below.
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] && "$wineserver" -p 10 </dev/null >/dev/null 2>&1
"$wine" cmd /c exit >/dev/null 2>&1
mkdir -p "$prefix/dosdevices"
: >"$work/qelterm.ini"

# Flash load and erase-load: the file ends up in the board's flash.
head -c 1500 /dev/urandom >"$work/image.bin"
for command in load erase-load; do
  start_board
  cli "$command" "$(winpath "$work/image.bin")" --no-secure
  [ "$rc" -eq 0 ] || fail "$command: status $rc: $(cat "$work/err")"
  [ "$(cat "$work/out")" = "Down-Load successful" ] || fail "$command: stdout '$(cat "$work/out")'"
  stop_board
  cmp -s -n 1500 "$work/image.bin" "$work/flash.bin" || fail "$command: the flash does not hold the file"
done

# System reset: the board gives its prompt after a power cycle, which qelsim
# takes on SIGUSR1 (a pseudo-terminal has no power line).
start_board
"$wine" "$exe" --profile "$(winpath "$work/qelterm.ini")" --port 19 --yes reset \
  >"$work/out" 2>"$work/err" &
cli_pid=$!
for _ in $(seq 600); do grep -q "Power on QEL-Nx" "$work/err" && break; sleep 0.05; done
kill -USR1 "$sim_pid"
wait "$cli_pid"
rc=$?
[ "$rc" -eq 0 ] || fail "reset: status $rc: $(cat "$work/err")"
grep -q "System reset ok" "$work/err" || fail "reset: no 'System reset ok' in: $(cat "$work/err")"
stop_board

# Errors: a missing file, and a COM port with nothing behind it.
start_board
cli load "$(winpath "$work/missing.bin")"
[ "$rc" -ne 0 ] || fail "load of a missing file: status 0"
grep -q "Failed to open file" "$work/err" || fail "load of a missing file: $(cat "$work/err")"
stop_board
rm -f "$prefix/dosdevices/$com"
cli --yes reset
[ "$rc" -ne 0 ] || fail "reset without a port: status 0"
grep -qF 'qelterm-cli: \\.\COM19: ' "$work/err" || fail "reset without a port: the error names no port: $(cat "$work/err")"

[ "$failures" -eq 0 ] && echo "all passed"
exit "$failures"
