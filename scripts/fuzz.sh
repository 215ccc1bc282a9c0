#!/bin/bash
# Builds the receiver stack's fuzz target with clang (libFuzzer, ASan, UBSan)
# in a build directory of its own and runs it on the committed seed corpus
# for a bounded time. Fails when the fuzzer finds anything.
#
#   scripts/fuzz.sh [seconds]     (default 60)
#
# Environment: FUZZ_BUILD_DIR (default build-fuzz), FUZZ_JOBS (build jobs).
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_TO_RUN="${1:-60}"
BUILD_DIR="${FUZZ_BUILD_DIR:-build-fuzz}"
JOBS="${FUZZ_JOBS:-$(nproc)}"
CORPUS_SEEDS="tests/fuzz/corpus"

cmake -S . -B "$BUILD_DIR" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOLVANE_FUZZ=ON -DOLVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j"$JOBS" --target receiver_fuzzer

# New inputs go to a scratch corpus, so that the committed seeds stay as they are.
WORK_DIR="$(mktemp -d)"
trap 'rm -rf "$WORK_DIR"' EXIT
mkdir -p "$WORK_DIR/corpus" "$WORK_DIR/artifacts"

# The stack's own log lines are closed off (-close_fd_mask=2); libFuzzer and
# the sanitizers still report on a descriptor of their own.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

status=0
"$BUILD_DIR/tests/fuzz/receiver_fuzzer" \
  "$WORK_DIR/corpus" "$CORPUS_SEEDS" \
  -max_total_time="$SECONDS_TO_RUN" \
  -timeout=20 -rss_limit_mb=4096 -max_len=70000 -close_fd_mask=2 \
  -artifact_prefix="$WORK_DIR/artifacts/" \
  -print_final_stats=1 2> "$WORK_DIR/fuzz.log" || status=$?

tail -n 25 "$WORK_DIR/fuzz.log"
if [ "$status" -ne 0 ] || ls "$WORK_DIR/artifacts/"* >/dev/null 2>&1; then
  echo "fuzz: the fuzzer found a problem (exit $status)" >&2
  grep -E "ERROR|runtime error|SUMMARY" "$WORK_DIR/fuzz.log" | head -n 20 >&2 || true
  for artifact in "$WORK_DIR/artifacts/"*; do
    [ -e "$artifact" ] || continue
    mkdir -p "$BUILD_DIR/fuzz-artifacts"
    cp "$artifact" "$BUILD_DIR/fuzz-artifacts/"
    echo "fuzz: input kept in $BUILD_DIR/fuzz-artifacts/$(basename "$artifact")" >&2
  done
  exit 1
fi
echo "fuzz: nothing found in ${SECONDS_TO_RUN}s"
