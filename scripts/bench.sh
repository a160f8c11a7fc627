#!/usr/bin/env bash
# Builds Tiprex in Release and runs every benchmark (one executable per bench/*.cpp).
# bench_load generates a 100-million-mark recording (600 MB) once in
# ${TIPREX_BENCH_DIR:-/tmp} and reuses it; extra arguments go to every benchmark
# (e.g. --benchmark_filter=...). bench_histogram also times a numpy peer on the same file,
# bench_stats a numba peer of `tiprex-cli stats` as whole processes, on all cores and on one.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${TIPREX_BENCH_BUILD_DIR:-build-bench}
# bench_histogram runs a numpy peer (bench/peers/histogram.py) on the same recording and
# bench_stats a numba one (bench/peers/histogram_numba.py); they are needed for
# benchmarking only, so they are installed here, from Debian.
if ! /usr/bin/python3 -c 'import numpy, numba' 2>/dev/null; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get install -y python3-numpy python3-numba
fi
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTIPREX_GUI=OFF -DTIPREX_TESTS=OFF -DTIPREX_BENCH=ON
benches=()
for src in bench/bench_*.cpp; do
  benches+=("$(basename "$src" .cpp)")
done
# bench_load and bench_stats time tiprex-cli as whole processes.
cmake --build "$BUILD" -j "$(nproc)" --target "${benches[@]}" tiprex-cli
status=0
for b in "${benches[@]}"; do
  echo "=== $b"
  "$BUILD/bench/$b" "$@" || status=1
done
# The Python module against numpy on the same file, and a campaign on 2 workers against 1.
if cmake --build "$BUILD" -j "$(nproc)" --target tiprex_python tiprex-cli; then
  echo "=== bench_python"
  PYTHONPATH="$BUILD/python" /usr/bin/python3 bench/bench_python.py --cli "$BUILD/tiprex-cli" || status=1
fi
exit $status
