#!/usr/bin/env bash
# Long run under AddressSanitizer + UBSan: one simulated board with random
# faults serves for the whole run while qelterm-cli runs random terminal
# sessions, flash loads (some cancelled with Ctrl+C at a random moment) and
# erases against it. Not part of the test command.
#
#   scripts/long-run.sh [MINUTES]        (default 30)
#
# Environment: BUILD (default build-asan; configured here when missing),
# SEED (default: the time), KEEP=1 keeps the work folder.
# At the end it prints what ran, every sanitizer report, any run that hung or
# ended with an unexpected status, and the board's resident memory after the
# first minute and at the end. Exit status 0 when all of that is clean.
set -u
export LC_ALL=C
cd "$(dirname "$0")/.."
MINUTES=${1:-30}
BUILD=${BUILD:-build-asan}
SEED=${SEED:-$(date +%s)}
RANDOM=$SEED

if [ ! -f "$BUILD/build.ninja" ]; then
  cmake --preset asan-ubsan -B "$BUILD" \
    ${CMAKE_CXX_COMPILER_LAUNCHER:+-DCMAKE_CXX_COMPILER_LAUNCHER=$CMAKE_CXX_COMPILER_LAUNCHER} >/dev/null || exit 2
fi
nice cmake --build "$BUILD" -j2 --target qelsim qelterm-cli >/dev/null || exit 2
BIN=$BUILD/bin

WORK=$(mktemp -d /tmp/qel-long-run.XXXXXX)
export ASAN_OPTIONS="log_path=$WORK/asan:detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="log_path=$WORK/ubsan:print_stacktrace=1"
PROFILE=$WORK/qelterm.ini
: >"$PROFILE"
LOG=$WORK/runs.log

# Faults at random (1 in N requests) so that most operations get through.
FAULTS=(--fault drop-ack:~60 --fault bad-checksum:~80 --fault garbage:16:~40
        --fault reject:~90 --fault not-clear:~25 --fault long-reply:~70:8
        --fault wrong-reply:~120 --fault "program-error:$((RANDOM % 8)):-1:1")
"$BIN/qelsim" --link "$WORK/board" --seed "$SEED" --prompt-ms 0 "${FAULTS[@]}" \
  >"$WORK/qelsim.out" 2>"$WORK/qelsim.err" &
SIM=$!
for _ in $(seq 50); do [ -e "$WORK/board" ] && break; sleep 0.1; done
[ -e "$WORK/board" ] || { echo "qelsim did not start"; cat "$WORK/qelsim.err"; exit 2; }

rss() { awk '/^VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null; }

random_file() {  # $1 path: 0..200 KiB of random bytes
  head -c $((RANDOM * 7 % 204800)) /dev/urandom >"$1"
}

random_text() {  # printable text with line ends, some CP437 bytes, some backspaces
  head -c $((RANDOM % 4000 + 1)) /dev/urandom | tr -c 'A-Za-z0-9 \r\n\b\200-\377' 'x'
}

# Waits for a CLI run; one that is still going after HANG seconds counts as
# hung: its threads' stacks go to hangs.txt (when gdb is there), then it is
# killed. Prints the exit status. The process must be a child of the caller's
# shell, so callers start it in the same $(...) as this.
HANG=${HANG:-120}
finish() {
  local pid=$1 waited=0
  while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt $((HANG * 10)) ]; do
    sleep 0.1; waited=$((waited + 1))
  done
  if kill -0 "$pid" 2>/dev/null; then
    { echo "== hung: $*"; command -v gdb >/dev/null &&
        gdb -p "$pid" -batch -ex "thread apply all bt" 2>/dev/null | grep -E '^(#|Thread)'; } \
      >>"$WORK/hangs.txt"
    kill -KILL "$pid"
  fi
  wait "$pid"
  echo $?
}

# Runs the CLI; $1 is the Ctrl+C delay in tenths of a second (0: none), then
# the arguments. Prints the exit status.
run_cli() {
  local cancel=$1; shift
  "$BIN/qelterm-cli" --profile "$PROFILE" --device "$WORK/board" "$@" \
    </dev/null >>"$WORK/cli.out" 2>>"$WORK/cli.err" &
  local pid=$!
  if [ "$cancel" -gt 0 ]; then
    sleep "$((cancel / 10)).$((cancel % 10))"
    kill -INT "$pid" 2>/dev/null
  fi
  finish "$pid" "$@"
}

# A terminal session typing in.txt; prints the exit status.
run_term() {
  "$BIN/qelterm-cli" --profile "$PROFILE" --device "$WORK/board" term \
    <"$WORK/in.txt" >>"$WORK/cli.out" 2>>"$WORK/cli.err" &
  finish $! term
}

# The board's resident memory, sampled every 5 s while it runs.
( while kill -0 $SIM 2>/dev/null; do echo "$(date +%s) $(rss $SIM)"; sleep 5; done ) \
  >"$WORK/rss.txt" &
SAMPLER=$!

START=$(date +%s)
END=$((START + MINUTES * 60))
RUNS=0 BAD=0
declare -A COUNT
while [ "$(date +%s)" -lt "$END" ]; do
  kill -0 $SIM 2>/dev/null || { echo "qelsim died" >>"$LOG"; BAD=$((BAD + 1)); break; }

  RUNS=$((RUNS + 1))
  case $((RANDOM % 4)) in
    0) what=term
       random_text >"$WORK/in.txt"
       status=$(run_term) ;;
    1) what=load;       random_file "$WORK/image.bin"; status=$(run_cli 0 --yes load "$WORK/image.bin") ;;
    2) what=erase-load; random_file "$WORK/image.bin"
       status=$(run_cli 0 --yes erase-load "$WORK/image.bin" --timeout 30) ;;
    3) what=cancel;     random_file "$WORK/image.bin"
       status=$(run_cli $((RANDOM % 20 + 1)) --yes erase-load "$WORK/image.bin") ;;
  esac
  COUNT[$what]=$(( ${COUNT[$what]:-0} + 1 ))
  echo "$(date +%T) $what status $status" >>"$LOG"
  case $status in
    0|1|3) ;;
    137) BAD=$((BAD + 1)); echo "  hung ($what)" >>"$LOG" ;;
    *) BAD=$((BAD + 1)); echo "  unexpected status $status ($what)" >>"$LOG" ;;
  esac
done

kill -TERM $SIM; wait $SIM; SIM_STATUS=$?
wait $SAMPLER 2>/dev/null
# Resident memory after the first minute, and the most it reached later.
RSS_FIRST=$(awk -v t=$((START + 60)) '$1 >= t && $2 != "" {print $2; exit}' "$WORK/rss.txt")
RSS_MAX=$(awk -v t=$((START + 60)) '$1 >= t && $2 > m {m = $2} END {print m + 0}' "$WORK/rss.txt")
[ "$SIM_STATUS" -eq 0 ] || { BAD=$((BAD + 1)); echo "qelsim ended with $SIM_STATUS" >>"$LOG"; }

echo "long run: $MINUTES min, seed $SEED, $RUNS runs:" \
  "$(for k in "${!COUNT[@]}"; do printf '%s %s, ' "$k" "${COUNT[$k]}"; done)"
echo "exit statuses: $(awk '/ status / {print $2, $4}' "$LOG" | sort | uniq -c | tr '\n' ';')"
REPORTS=$(cat "$WORK"/asan.* "$WORK"/ubsan.* 2>/dev/null; grep -h "runtime error:" "$WORK"/*.err 2>/dev/null)
if [ -n "$REPORTS" ]; then
  echo "SANITIZER REPORTS:"; echo "$REPORTS" | head -100; BAD=$((BAD + 1))
else
  echo "sanitizer reports: none"
fi
if [ -n "$RSS_FIRST" ]; then
  echo "qelsim resident memory: ${RSS_FIRST} kB after the first minute, at most ${RSS_MAX} kB later"
  # More than a quarter above the first minute's figure counts as growth.
  [ "$RSS_MAX" -le $((RSS_FIRST + RSS_FIRST / 4)) ] || { echo "RESIDENT MEMORY GREW"; BAD=$((BAD + 1)); }
else
  echo "qelsim resident memory: run shorter than a minute, not judged"
fi
grep -E 'unexpected|hung' "$LOG" | head -20
[ -s "$WORK/hangs.txt" ] && { echo "HUNG RUNS (stacks):"; head -150 "$WORK/hangs.txt"; }
if [ "${KEEP:-0}" = 1 ]; then echo "work folder: $WORK"; else rm -rf "$WORK"; fi
[ "$BAD" -eq 0 ]
