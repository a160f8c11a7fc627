#!/usr/bin/env bash
# Installs what is missing, builds Tiprex, generates a demo recording and shows it:
# the program's window when a display is present (and the blade vibration window of the
# rig recording beside it); otherwise the command-line summary of the recording, a PNG of
# the main window (out/demo.png), a PNG of the vibration window of the rig recording
# (out/vibration.png) and its resonance table from `tiprex-cli blades`.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD=${TIPREX_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" -j "$(nproc)" --target tiprex-cli tiprex
mkdir -p out
DEMO=out/demo.bld
"$BUILD/tiprex-cli" simulate -o "$DEMO" --seed 7
# The rig recording: tacho on user channel 1, probes 2, 3, 4 at 0/10/20 degrees, 164 mm.
RIG=tests/data/ch6_3probes.bld
RIG_VIBRATION=(--tacho 1 --vibration 2,3,4 --probe-angles 0,10,20 --radius 164)
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$BUILD/tiprex" --no-splash "$DEMO" &
  # A second program with the rig recording and its vibration window, calculated.
  "$BUILD/tiprex" --no-splash "${RIG_VIBRATION[@]}" "$RIG" &
  wait
  exit 0
fi
"$BUILD/tiprex-cli" info "$DEMO"
if [ -x "$BUILD/tiprex" ]; then
  QT_QPA_PLATFORM=offscreen "$BUILD/tiprex" --screenshot out/demo.png "$DEMO"
  echo "main window rendered to out/demo.png"
  QT_QPA_PLATFORM=offscreen "$BUILD/tiprex" --screenshot out/vibration.png "${RIG_VIBRATION[@]}" "$RIG"
  echo "vibration window of $RIG rendered to out/vibration.png"
fi
echo "resonances of $RIG (tiprex-cli blades):"
"$BUILD/tiprex-cli" blades "$RIG" --tacho 1 --probes 2,3,4 --probe-angles 0,10,20 --radius 164 --resonances |
  python3 -c '
import json, sys
r = json.load(sys.stdin)
print("blade  dir   rev_peak    rpm   EO  method     f_n, Hz        zeta        amplitude, um")
for b in r["blades"]:
    for x in b["resonances"]:
        f = lambda v, fmt: (fmt % v) if v is not None else "-"
        print("%5d  %-4s  %8d  %6.0f  %3s  %-6s  %14s  %16s  %10s" % (
            b["blade"], x["direction"], x["rev_peak"], x["rpm"], f(x["eo"], "%d") if x["eo"] else "-",
            x["eo_method"] or "-", f(x["fn_hz"], "%.2f"), f(x["zeta"], "%.4f"), f(x["amplitude_um"], "%.1f")))
'
