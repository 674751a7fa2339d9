#!/usr/bin/env bash
# Builds and runs every test: a normal build with all tests, an
# AddressSanitizer + UndefinedBehaviorSanitizer build and a ThreadSanitizer
# build of the core and end-to-end tests, and a Windows build whose unit
# tests run under Wine. Each build is a preset of CMakePresets.json
# (default, asan-ubsan, tsan, mingw), so `cmake --preset NAME && cmake --build
# --preset NAME` makes the same build by hand.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh || exit 1
jobs=$(nproc)
failed=0
passed=0
skipped=0
skipped_names=""
failed_names=""

step() {
  echo
  echo "=== $*"
}

run_ctest() {  # build dir, label regex
  local out
  out=$(mktemp)
  QT_QPA_PLATFORM=offscreen ctest --test-dir "$1" --output-on-failure -j "$jobs" -L "$2" \
    --timeout 300 2>&1 | tee "$out"
  local rc=${PIPESTATUS[0]}
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$out" | tail -n 1)
  # ctest counts a skipped test among the passed ones and lists it under
  # "The following tests did not run:" as "NN - name (Skipped)".
  local skips
  skips=$(sed -n '/^The following tests did not run:/,/^$/p' "$out" |
    grep -E '\((Skipped|Disabled)\)[[:space:]]*$' |
    sed -E 's/^[[:space:]]*[0-9]+ - //; s/[[:space:]]+\((Skipped|Disabled)\)[[:space:]]*$//')
  # Failed ones are listed under "The following tests FAILED:" as
  # "NN - name (Failed)".
  local fails
  fails=$(sed -n '/^The following tests FAILED:/,/^[^[:space:]]/p' "$out" |
    grep -E '^[[:space:]]+[0-9]+ - ' | sed -E 's/^[[:space:]]*[0-9]+ - //')
  rm -f "$out"
  if [ -n "$fails" ]; then
    failed_names+=$(printf '%s\n' "$fails" | sed "s|^|  $1: |")$'\n'
  fi
  local nskip=0
  if [ -n "$skips" ]; then
    nskip=$(printf '%s\n' "$skips" | wc -l)
    skipped_names+=$(printf '%s\n' "$skips" | sed "s|^|  $1: |")$'\n'
  fi
  if [ -n "$line" ]; then
    local total bad
    total=$(echo "$line" | sed -E 's/.*out of ([0-9]+).*/\1/')
    bad=$(echo "$line" | sed -E 's/.*, ([0-9]+) tests failed.*/\1/')
    passed=$((passed + total - bad - nskip))
    failed=$((failed + bad))
    skipped=$((skipped + nskip))
  fi
  if [ "$rc" -ne 0 ] && [ -z "$line" ]; then failed=$((failed + 1)); fi
  return "$rc"
}

build() {  # preset (CMakePresets.json; warnings are errors in every one)
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$jobs"
}

build_failed() {  # build dir, message
  echo "$2"
  status=1
  failed=$((failed + 1))
  failed_names+="  $1: the build"$'\n'
}

status=0
step "normal build"
if build default; then
  run_ctest build '.' || status=1
else
  build_failed build "normal build failed"
fi

step "AddressSanitizer + UndefinedBehaviorSanitizer build (core and end-to-end)"
if build asan-ubsan; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    run_ctest build-asan 'unit|e2e' || status=1
else
  build_failed build-asan "sanitizer build failed"
fi

step "ThreadSanitizer build (core and end-to-end)"
if build tsan; then
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest build-tsan 'unit|e2e' || status=1
else
  build_failed build-tsan "thread sanitizer build failed"
fi

step "Windows build (MinGW-w64) and its unit tests under Wine"
# A Wine prefix of its own, made on first use (the build lists the tests
# under Wine too); no debug chatter.
export WINEPREFIX="$PWD/build-win/wine-prefix" WINEDEBUG=-all
if build mingw; then
  run_ctest build-win 'unit|wine' || status=1
else
  build_failed build-win "Windows build failed"
fi

echo
if [ "$skipped" -gt 0 ]; then
  echo "Skipped:"
  printf '%s' "$skipped_names"
fi
# Last, so that a log cut to its tail still names them.
if [ -n "$failed_names" ]; then
  echo "Failed:"
  printf '%s' "$failed_names"
fi
echo "$passed passed, $skipped skipped, $failed failed"
exit "$status"
