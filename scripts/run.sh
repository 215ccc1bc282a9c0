#!/bin/bash
# Installs what is needed, builds olvane and runs it with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target olvane
exec build/app/olvane "$@"
