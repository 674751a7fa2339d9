#!/usr/bin/env bash
# Builds and runs every test: a normal build with all tests, an
# AddressSanitizer + UndefinedBehaviorSanitizer build and a ThreadSanitizer
# build of the core and end-to-end tests, and a Windows build whose unit
# tests run under Wine.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh || exit 1
jobs=$(nproc)
failed=0
passed=0
skipped=0
skipped_names=""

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
  rm -f "$out"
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

build() {  # dir, extra cmake args... (warnings are errors in every build here)
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DQEL_WERROR=ON "$@" >/dev/null && cmake --build "$dir" -j "$jobs"
}

status=0
step "normal build"
if build build -DCMAKE_BUILD_TYPE=RelWithDebInfo; then
  run_ctest build '.' || status=1
else
  echo "normal build failed"; status=1; failed=$((failed + 1))
fi

step "AddressSanitizer + UndefinedBehaviorSanitizer build (core and end-to-end)"
if build build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DQEL_SANITIZE=address \
     -DQEL_BUILD_GUI=OFF -DQEL_BUILD_BENCH=OFF; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    run_ctest build-asan 'unit|e2e' || status=1
else
  echo "sanitizer build failed"; status=1; failed=$((failed + 1))
fi

step "ThreadSanitizer build (core and end-to-end)"
if build build-tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DQEL_SANITIZE=thread \
     -DQEL_BUILD_GUI=OFF -DQEL_BUILD_BENCH=OFF; then
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest build-tsan 'unit|e2e' || status=1
else
  echo "thread sanitizer build failed"; status=1; failed=$((failed + 1))
fi

step "Windows build (MinGW-w64) and its unit tests under Wine"
# A Wine prefix of its own, made on first use (the build lists the tests
# under Wine too); no debug chatter.
export WINEPREFIX="$PWD/build-win/wine-prefix" WINEDEBUG=-all
if build build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
     -DQEL_CORE_ONLY=OFF -DQEL_BUILD_GUI=OFF -DQEL_BUILD_BENCH=OFF; then
  run_ctest build-win 'unit|wine' || status=1
else
  echo "Windows build failed"; status=1; failed=$((failed + 1))
fi

echo
if [ "$skipped" -gt 0 ]; then
  echo "Skipped:"
  printf '%s' "$skipped_names"
fi
echo "$passed passed, $skipped skipped, $failed failed"
exit "$status"
