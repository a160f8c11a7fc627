#!/usr/bin/env bash
# Installs what is missing, builds Tiprex, generates a demo recording and shows it:
# the program's window when a display is present; otherwise the command-line summary
# of the recording and a PNG of the main window (out/demo.png).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD=${TIPREX_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" -j "$(nproc)" --target tiprex-cli tiprex
mkdir -p out
DEMO=out/demo.bld
"$BUILD/tiprex-cli" simulate -o "$DEMO" --seed 7
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$BUILD/tiprex" "$DEMO"
fi
"$BUILD/tiprex-cli" info "$DEMO"
if [ -x "$BUILD/tiprex" ]; then
  QT_QPA_PLATFORM=offscreen "$BUILD/tiprex" --screenshot out/demo.png "$DEMO"
  echo "main window rendered to out/demo.png"
fi
