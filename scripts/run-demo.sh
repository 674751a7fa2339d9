#!/usr/bin/env bash
# Builds qelterm and starts it on the built-in demo board.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target qelterm qelterm-cli qelsim
if [ -x build/bin/qelterm ]; then
  exec build/bin/qelterm --device demo "$@"
fi
exec build/bin/qelterm-cli --device demo "$@" term
