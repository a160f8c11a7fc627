#!/usr/bin/env bash
# Builds the libFuzzer targets (ASan + UBSan) and runs each for a set time.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     default: 60 s, every fuzz/fuzz_*.cpp
# The release rule for a new reader is `scripts/fuzz.sh 600 fuzz_<reader>` with no finding.
#
# The working corpus of each target grows in build-fuzz/corpus/<target>, seeded from
# fuzz/corpus/<target>. An input that crashes a target is copied into
# fuzz/corpus/<target>/ as crash-<hash>, so that the ordinary test run (ctest fuzz.<target>
# replays that folder) keeps failing until the reader is mended, and guards it afterwards;
# commit it with the fix. The script exits non-zero when any target found a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-60}
shift || true
BUILD=${TIPREX_FUZZ_BUILD_DIR:-build-fuzz}
CXX_FUZZ=${CXX_FUZZ:-clang++-14}

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER="$CXX_FUZZ" -DTIPREX_FUZZ=ON \
  -DTIPREX_GUI=OFF -DTIPREX_TESTS=OFF -DTIPREX_BENCH=OFF >/dev/null
replays=()
for t in "${targets[@]}"; do replays+=("replay_$t"); done
cmake --build "$BUILD" -j2 --target "${targets[@]}" "${replays[@]}"

failed=0
# Every committed corpus input once more under the sanitizers before the fuzzing.
regex=$(IFS='|'; echo "^fuzz\\.(${targets[*]})\$")
ctest --test-dir "$BUILD" -R "$regex" --output-on-failure || failed=1
for t in "${targets[@]}"; do
  corpus="$BUILD/corpus/$t"
  artifacts="$BUILD/artifacts/$t"
  mkdir -p "$corpus" "$artifacts" "fuzz/corpus/$t"
  cp -n "fuzz/corpus/$t"/* "$corpus"/ 2>/dev/null || true
  echo "== $t: ${SECONDS_EACH} s"
  if ! "$BUILD/fuzz/$t" "$corpus" -max_total_time="$SECONDS_EACH" -max_len=65536 -timeout=20 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/"; then
    failed=1
    for a in "$artifacts"/*; do
      [ -f "$a" ] || continue
      keep="fuzz/corpus/$t/crash-$(sha1sum "$a" | cut -c1-16)"
      cp "$a" "$keep"
      echo "!! $t failed on $a; kept as $keep (a regression input for ctest fuzz.$t)"
    done
  fi
done
exit $failed
