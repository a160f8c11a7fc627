#!/usr/bin/env bash
# Builds the libFuzzer targets (ASan + UBSan) and runs each for a set time.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     default: 60 s, every fuzz/*.cpp
# The working corpus of each target grows in build-fuzz/corpus/<target>, seeded from
# fuzz/corpus/<target>; crashing inputs land in build-fuzz/artifacts/<target>/ and the
# script exits non-zero when any target found one.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-60}
shift || true
BUILD=${TIPREX_FUZZ_BUILD_DIR:-build-fuzz}
CXX_FUZZ=${CXX_FUZZ:-clang++-14}

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER="$CXX_FUZZ" -DTIPREX_FUZZ=ON \
  -DTIPREX_GUI=OFF -DTIPREX_TESTS=OFF -DTIPREX_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j2

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

failed=0
for t in "${targets[@]}"; do
  corpus="$BUILD/corpus/$t"
  artifacts="$BUILD/artifacts/$t"
  mkdir -p "$corpus" "$artifacts"
  [ -d "fuzz/corpus/$t" ] && cp -n "fuzz/corpus/$t"/* "$corpus"/ 2>/dev/null || true
  echo "== $t: ${SECONDS_EACH} s"
  if ! "$BUILD/fuzz/$t" "$corpus" -max_total_time="$SECONDS_EACH" -max_len=65536 -timeout=20 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/"; then
    echo "!! $t found a failure: $(ls "$artifacts")"
    failed=1
  fi
done
exit $failed
