#!/bin/bash
# Installs what is needed, builds everything, runs the receiver stack's fuzz
# target for a bounded time, then runs every test through ctest.
#   OLVANE_FUZZ_SECONDS  fuzzing time in seconds (default 60; 0 skips it)
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
fuzz_seconds="${OLVANE_FUZZ_SECONDS:-60}"
if [ "$fuzz_seconds" -gt 0 ]; then
  ./scripts/fuzz.sh "$fuzz_seconds"
fi
cd build
ctest --output-on-failure -j"$(nproc)" --timeout 300
