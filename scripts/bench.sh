#!/usr/bin/env bash
# Builds Tiprex in Release and runs every benchmark (one executable per bench/*.cpp).
# bench_load generates a 100-million-mark recording (600 MB) once in
# ${TIPREX_BENCH_DIR:-/tmp} and reuses it; extra arguments go to every benchmark
# (e.g. --benchmark_filter=...). bench_histogram also times a numpy peer on the same file.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${TIPREX_BENCH_BUILD_DIR:-build-bench}
# bench_histogram runs a numpy peer (bench/peers/histogram.py) on the same recording;
# numpy is needed for benchmarking only, so it is installed here, from Debian.
if ! /usr/bin/python3 -c 'import numpy' 2>/dev/null; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get install -y python3-numpy
fi
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTIPREX_GUI=OFF -DTIPREX_TESTS=OFF -DTIPREX_BENCH=ON
benches=()
for src in bench/bench_*.cpp; do
  benches+=("$(basename "$src" .cpp)")
done
cmake --build "$BUILD" -j "$(nproc)" --target "${benches[@]}"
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
