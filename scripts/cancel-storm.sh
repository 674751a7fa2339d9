#!/usr/bin/env bash
# Cancel storm: runs qelterm-cli's erase, load, erase-load, reset and upload
# against a fresh simulated board (with a random fault, sometimes paced at a
# slow baud rate) and sends Ctrl+C (SIGINT) at a random moment of each run.
# A run that has not ended BOUND seconds after its Ctrl+C counts as hung: the
# stacks of all its threads are saved (gdb), then it is killed. A run that
# ends later than a second after its Ctrl+C counts as slow. Not part of the
# test command.
#
#   scripts/cancel-storm.sh [RUNS]            (default 1000)
#
# Environment: BIN (default build/bin), BOUND (default 10), SEED (default:
# the time), OUT (default a new folder under /tmp; kept), OPS (the commands
# to pick from, default "erase load erase-load reset upload").
# Prints a summary line per 100 runs and at the end the counts of runs,
# statuses, slow and hung runs; exit status 0 when no run hung or ended with
# a status other than 0, 1 or 3.
set -u
export LC_ALL=C
cd "$(dirname "$0")/.."
RUNS=${1:-1000}
BIN=${BIN:-build/bin}
BOUND=${BOUND:-10}
SEED=${SEED:-$(date +%s)}
RANDOM=$SEED
OUT=${OUT:-$(mktemp -d /tmp/qel-cancel-storm.XXXXXX)}
mkdir -p "$OUT"
for program in qelsim qelterm-cli; do
  [ -x "$BIN/$program" ] || { echo "cancel-storm: $BIN/$program is missing; build it first"; exit 2; }
done
command -v gdb >/dev/null || echo "cancel-storm: gdb not found; hung runs are killed without stacks"

LOG=$OUT/runs.log
PROFILE=$OUT/qelterm.ini
: >"$PROFILE"
: >"$LOG"
head -c 40000 /dev/urandom >"$OUT/small.bin"
head -c 200000 /dev/urandom >"$OUT/large.bin"

read -r -a OPS <<<"${OPS:-erase load erase-load reset upload}"
FAULTS=(""
        "drop-ack:~8" "reject:~6" "unknown-ack:~9" "bad-checksum:~7" "wrong-reply:~9"
        "wrong-row:~5" "long-reply:~6:8" "garbage:64:~4" "not-clear:~3"
        "program-error:3:-1:2" "program-error:5:-2" "program-error:finish:-3"
        "silence-after:3" "silence-after:12" "silence-after:40"
        "fail-row:7:0" "fail-palette:2")

SIM=
cleanup() {
  [ -n "$SIM" ] && kill "$SIM" 2>/dev/null && wait "$SIM" 2>/dev/null
  SIM=
}
trap 'cleanup; exit 130' INT TERM

# Starts a board with the given qelsim arguments; false when it did not come up.
start_board() {
  rm -f "$OUT/board"
  "$BIN/qelsim" --link "$OUT/board" --seed "$RANDOM" --prompt-ms 0 "$@" \
    >"$OUT/qelsim.out" 2>"$OUT/qelsim.err" &
  SIM=$!
  local tries=0
  while [ ! -e "$OUT/board" ] && [ $tries -lt 100 ]; do sleep 0.02; tries=$((tries + 1)); done
  [ -e "$OUT/board" ]
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }

declare -A STATUS
HUNG=0 SLOW=0 ODD=0 DONE=0
for ((run = 1; run <= RUNS; run++)); do
  op=${OPS[RANDOM % ${#OPS[@]}]}
  fault=${FAULTS[RANDOM % ${#FAULTS[@]}]}
  baud=0
  (( RANDOM % 3 == 0 )) && baud=57600
  sim_args=(--baud "$baud")
  [ -n "$fault" ] && sim_args+=(--fault "$fault")
  if ! start_board "${sim_args[@]}"; then
    echo "run $run: qelsim did not start" >>"$LOG"
    cleanup
    continue
  fi
  image=$OUT/small.bin
  (( RANDOM % 2 == 0 )) && image=$OUT/large.bin
  case $op in
    erase) args=(--yes erase "$image") ;;
    load) args=(--yes load "$image") ;;
    erase-load) args=(--yes erase-load "$image") ;;
    reset) args=(--yes reset) ;;
    upload) args=(--yes upload --from 0 --to 3 --out "$OUT/up.bmp") ;;
  esac
  "$BIN/qelterm-cli" --profile "$PROFILE" --device "$OUT/board" "${args[@]}" \
    </dev/null >"$OUT/cli.out" 2>"$OUT/cli.err" &
  cli=$!
  # At least 20 ms: a background job of a script starts with SIGINT ignored
  # until the program installs its own handler, so an earlier Ctrl+C would
  # only be lost on the way in.
  delay_ms=$((20 + RANDOM % 1500))
  # The reset needs a power cycle; it comes at a random moment too (or, one
  # time in three, not at all), before or after the Ctrl+C.
  if [ "$op" = reset ] && (( RANDOM % 3 != 0 )); then
    ( sleep "0.$((RANDOM % 10))"; kill -USR1 "$SIM" 2>/dev/null ) &
  fi
  sleep "$((delay_ms / 1000)).$(printf '%03d' $((delay_ms % 1000)))"
  # On a loaded machine the program may not have reached its handler yet
  # (SIGINT is still ignored then): the Ctrl+C waits for it, so that the run
  # measures the program rather than its start.
  for _ in $(seq 200); do
    handlers=$(awk '/^SigCgt:/ {print $2}' "/proc/$cli/status" 2>/dev/null) || break
    [ -z "$handlers" ] && break
    (( (16#$handlers >> 1) & 1 )) && break
    sleep 0.01
  done
  kill -INT "$cli" 2>/dev/null
  sent=$(now_ms)
  sleep "$BOUND" &
  timer=$!
  ended=
  wait -n -p ended "$cli" "$timer"
  if [ "$ended" = "$cli" ]; then
    status=$?
    # wait -n gives the status of the job that ended; take it again to be sure.
    wait "$cli" 2>/dev/null; status=$?
    took=$(( $(now_ms) - sent ))
    kill "$timer" 2>/dev/null; wait "$timer" 2>/dev/null
  else
    status=hung
    took=$((BOUND * 1000))
    HUNG=$((HUNG + 1))
    {
      echo "== run $run: $op, fault '${fault:-none}', baud $baud, Ctrl+C after ${delay_ms} ms"
      echo "-- stderr so far:"; cat "$OUT/cli.err"
      echo "-- stacks:"
      command -v gdb >/dev/null &&
        gdb -p "$cli" -batch -ex "thread apply all bt" 2>/dev/null | grep -E '^(#|Thread)'
    } >"$OUT/hang-$run.txt"
    kill -KILL "$cli" 2>/dev/null
    wait "$cli" 2>/dev/null
  fi
  STATUS[$status]=$(( ${STATUS[$status]:-0} + 1 ))
  case $status in
    0|1|3) ;;
    hung) ;;
    *) ODD=$((ODD + 1)); cp "$OUT/cli.err" "$OUT/odd-$run.err" ;;
  esac
  if [ "$status" != hung ] && [ "$took" -gt 1000 ]; then
    SLOW=$((SLOW + 1))
    cp "$OUT/cli.err" "$OUT/slow-$run.err"
  fi
  echo "run $run: $op fault='${fault:-none}' baud=$baud ctrl-c=${delay_ms}ms status=$status ended=${took}ms" >>"$LOG"
  cleanup
  DONE=$run
  if (( run % 100 == 0 )); then
    echo "cancel-storm: $run runs, $HUNG hung, $SLOW slow, $ODD odd"
  fi
done

echo "cancel-storm: $DONE runs (seed $SEED), $HUNG hung, $SLOW ended later than 1 s after Ctrl+C, $ODD with another status"
for s in "${!STATUS[@]}"; do echo "  status $s: ${STATUS[$s]}"; done
echo "cancel-storm: details in $OUT"
[ "$HUNG" -eq 0 ] && [ "$ODD" -eq 0 ]
