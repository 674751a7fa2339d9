#!/usr/bin/env bash
# Takes the user manual's pictures (docs/manual/images/*.png) of the real
# windows on the demo board, under a virtual X server, so they follow the
# program. Run it again after a change to a window.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target qel_screenshots
mkdir -p docs/manual/images
xvfb-run -a -s "-screen 0 1280x1024x24" build/tools/qel_screenshots docs/manual/images
