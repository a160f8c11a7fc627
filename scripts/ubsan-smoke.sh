#!/usr/bin/env bash
# The CI-sized sanitizer run: every libFuzzer target for a few seconds (default 3) from
# its corpus, then the commands that print JSON from packed file records, all built with
# AddressSanitizer and UndefinedBehaviorSanitizer and stopped by the first report. A
# reference bound to a misaligned packed field, an overflowing float conversion or a bad
# shift then fails the run instead of passing unseen.
#   scripts/ubsan-smoke.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-3}
BUILD=${TIPREX_FUZZ_BUILD_DIR:-build-fuzz}
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# The same inputs on every run (seeded, counted), so that CI does not pass or fail by luck.
export TIPREX_FUZZ_RUNS=${TIPREX_FUZZ_RUNS:-3000} TIPREX_FUZZ_SEED=${TIPREX_FUZZ_SEED:-1}
# A reader takes microseconds an input; the vibration chain runs a whole analysis (tens of
# milliseconds under the sanitizers, up to 65 536 synthetic revolutions), so its targets
# get a tenth of the inputs.
readers=()
for src in fuzz/fuzz_*.cpp; do
  t=$(basename "$src" .cpp)
  case "$t" in fuzz_blades | fuzz_blades_*) ;; *) readers+=("$t") ;; esac
done
TIPREX_FUZZ_EXTRA_TARGETS=tiprex-cli bash scripts/fuzz.sh "$SECONDS_EACH" "${readers[@]}"
TIPREX_FUZZ_RUNS=$((TIPREX_FUZZ_RUNS / 10)) bash scripts/fuzz.sh "$SECONDS_EACH" fuzz_blades fuzz_blades_gates

CLI="$BUILD/tiprex-cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run() {
  echo "== tiprex-cli $*"
  "$CLI" "$@" > "$work/out" 2> "$work/err" || { cat "$work/err"; exit 1; }
}
run simulate -o "$work/s.bld" --revolutions 200 --analog 8000 --seed 4
run gates write "$work/g.gts" --comment "smoke" 2:1:1:0.1:0.3 3:1:0:0.5:0.6:7:0:1
run gates show "$work/g.gts"
run gates process "$work/s.bld" "$work/g.gts" -o "$work/p.bld" --tacho 1
run fill tests/data/sensor_ch2.f64 --kind double --freq 500000 --channel 2 -o "$work/f.bld"
run info --json tests/data/ch6_3probes.bld
run stats "$work/s.bld" 2 --tacho 1
run export-orvo "$work/s.bld" "$work/set"
echo "sanitizer smoke run passed"
