#!/bin/bash
# Installs what is needed, builds and runs every test:
#   1. the normal build: the fuzz targets for a bounded time (scripts/fuzz.sh),
#      then the whole ctest suite;
#   2. AddressSanitizer with UndefinedBehaviorSanitizer (build-asan): the whole
#      ctest suite;
#   3. ThreadSanitizer (build-tsan): the tests of every group that runs
#      threads (ctest label "threads", see tests/CMakeLists.txt).
# Any sanitizer report, also one from a program that a test starts, fails
# the run. The sanitizer trees leave out the benchmarks; the ThreadSanitizer
# tree builds only what its tests need. ccache is used when it is installed.
#
#   OLVANE_FUZZ_SECONDS  fuzzing time in seconds (default 60; 0 skips it)
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

JOBS="$(nproc)"
ROOT="$(pwd)"
started=$SECONDS

# Compiler cache for every build, the fuzz build included (CMake reads these
# variables when it configures a tree).
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}"
fi

# configure DIR [CMAKE ARGUMENT...]: Ninja for a new tree; an existing tree
# keeps the generator it was made with.
configure() {
  local dir="$1"
  shift
  local generator=()
  if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
    generator=(-G Ninja)
  fi
  mkdir -p "$dir"
  cmake -S . -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir/configure.log" 2>&1 ||
    { cat "$dir/configure.log" >&2; return 1; }
}

step() { echo "== $* ($((SECONDS - started)) s)"; }

# The three trees are configured at the same time; each build then has every
# core.
step "configuring"
configure build &
normal=$!
# The sanitizer trees are optimised less and carry line tables only: they
# build in a third of the time and still report exact places.
SANITIZER_TREE=(-DOLVANE_BUILD_BENCH=OFF
                "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
                "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
configure build-asan -DOLVANE_SANITIZE_ADDRESS=ON "${SANITIZER_TREE[@]}" &
asan=$!
configure build-tsan -DOLVANE_SANITIZE_THREAD=ON "${SANITIZER_TREE[@]}" &
tsan=$!
wait $normal
wait $asan
wait $tsan

step "normal build"
cmake --build build -j"$JOBS"

# The fuzzers run for a fixed wall time; the AddressSanitizer tree is built
# on the cores they leave meanwhile.
fuzz_seconds="${OLVANE_FUZZ_SECONDS:-60}"
if [ "$fuzz_seconds" -gt 0 ]; then
  step "fuzzing for ${fuzz_seconds} s, building build-asan meanwhile"
  ./scripts/fuzz.sh "$fuzz_seconds" &
  fuzz=$!
  asan_build=0
  cmake --build build-asan -j"$(( JOBS > 1 ? JOBS - 1 : 1 ))" || asan_build=$?
  wait $fuzz
  [ "$asan_build" -eq 0 ] || exit "$asan_build"
fi

step "tests"
(cd build && ctest --output-on-failure -j"$JOBS" --timeout 300)

# Reports go to files as well, so that one from a program whose failure a
# test expects cannot pass unnoticed.
REPORTS="$ROOT/build-sanitizer-reports"
rm -rf "$REPORTS"
mkdir -p "$REPORTS"
# check_reports STATUS: shows every report; fails when there is one or
# when ctest ended with STATUS other than 0.
check_reports() {
  if compgen -G "$REPORTS/*" >/dev/null; then
    echo "test: sanitizer reports:" >&2
    cat "$REPORTS"/* >&2
    exit 1
  fi
  [ "$1" -eq 0 ] || exit "$1"
}

step "build-asan"
cmake --build build-asan -j"$JOBS"
step "tests under AddressSanitizer and UndefinedBehaviorSanitizer"
status=0
(
  cd build-asan
  # The slow unwinder records whole stacks of allocations, which the leak
  # suppressions of third-party libraries (tests/sanitizers/lsan.supp) need.
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:fast_unwind_on_malloc=0:log_path=$REPORTS/asan"
  export LSAN_OPTIONS="suppressions=$ROOT/tests/sanitizers/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$REPORTS/ubsan"
  ctest --output-on-failure -j"$JOBS" --timeout 600
) || status=$?
check_reports "$status"

step "build-tsan"
cmake --build build-tsan -j"$JOBS"
step "threaded tests under ThreadSanitizer"
status=0
(
  cd build-tsan
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/tests/sanitizers/tsan.supp:log_path=$REPORTS/tsan"
  ctest --output-on-failure -j"$JOBS" --timeout 600 -L threads
) || status=$?
check_reports "$status"
step "done"
