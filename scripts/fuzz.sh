#!/bin/bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) in a build
# directory of their own and runs them side by side, each on its committed
# corpus (tests/fuzz/corpus/<target>) for a bounded time, so that the wall
# time is about that bound whatever the number of targets. Fails when a
# fuzzer finds anything; the input that found it is kept.
#
#   scripts/fuzz.sh [seconds] [target...]   (default 60 seconds, every target)
#
# Environment: FUZZ_BUILD_DIR (default build-fuzz), FUZZ_JOBS (build jobs).
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_TO_RUN="${1:-60}"
shift || true
ALL_TARGETS=(receiver endpoints ini sdr png)
if [ "$#" -gt 0 ]; then TARGETS=("$@"); else TARGETS=("${ALL_TARGETS[@]}"); fi
BUILD_DIR="${FUZZ_BUILD_DIR:-build-fuzz}"
JOBS="${FUZZ_JOBS:-$(nproc)}"
CORPUS_ROOT="tests/fuzz/corpus"

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$BUILD_DIR" "${launcher[@]}" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOLVANE_FUZZ=ON -DOLVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j"$JOBS" --target "${TARGETS[@]/%/_fuzzer}"

# New inputs go to scratch corpora, so that the committed ones stay as they are.
WORK_DIR="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$WORK_DIR"
}
trap cleanup EXIT

# The code's own log lines are closed off (-close_fd_mask=3); libFuzzer and
# the sanitizers still report on a descriptor of their own.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
# The targets' scratch files go with the scratch corpora.
export TMPDIR="$WORK_DIR"

for target in "${TARGETS[@]}"; do
  mkdir -p "$WORK_DIR/$target/corpus" "$WORK_DIR/$target/artifacts"
  dict=()
  if [ -f "tests/fuzz/$target.dict" ]; then dict=(-dict="tests/fuzz/$target.dict"); fi
  "$BUILD_DIR/tests/fuzz/${target}_fuzzer" "${dict[@]}" \
    "$WORK_DIR/$target/corpus" "$CORPUS_ROOT/$target" \
    -max_total_time="$SECONDS_TO_RUN" \
    -timeout=20 -rss_limit_mb=2048 -max_len=70000 -close_fd_mask=3 \
    -artifact_prefix="$WORK_DIR/$target/artifacts/" \
    -print_final_stats=1 > "$WORK_DIR/$target/fuzz.log" 2>&1 &
  pids+=("$!")
done

failed=0
for i in "${!TARGETS[@]}"; do
  target="${TARGETS[$i]}"
  status=0
  wait "${pids[$i]}" || status=$?
  log="$WORK_DIR/$target/fuzz.log"
  runs="$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -Eo '[0-9]+$' || echo '?')"
  if [ "$status" -ne 0 ] || ls "$WORK_DIR/$target/artifacts/"* >/dev/null 2>&1; then
    failed=1
    echo "fuzz: $target found a problem (exit $status)" >&2
    grep -E "ERROR|runtime error|SUMMARY" "$log" | head -n 20 >&2 || true
    tail -n 40 "$log" >&2
    for artifact in "$WORK_DIR/$target/artifacts/"*; do
      [ -e "$artifact" ] || continue
      mkdir -p "$BUILD_DIR/fuzz-artifacts/$target"
      cp "$artifact" "$BUILD_DIR/fuzz-artifacts/$target/"
      echo "fuzz: input kept in $BUILD_DIR/fuzz-artifacts/$target/$(basename "$artifact")" >&2
    done
  else
    echo "fuzz: $target: nothing found in ${SECONDS_TO_RUN}s ($runs runs)"
  fi
done
pids=()
exit "$failed"
