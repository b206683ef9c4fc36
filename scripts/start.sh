#!/usr/bin/env bash
# Installs what is missing, builds the application and starts Halvora; its arguments go to it.
# The build runs one job per core, or CMAKE_BUILD_PARALLEL_LEVEL jobs when that is set.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)} cmake --build build --target halvora
exec build/app/halvora "$@"
