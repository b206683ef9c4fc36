#!/usr/bin/env bash
# Installs what is missing, builds the application and starts Halvora; its arguments go to it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target halvora
exec build/app/halvora "$@"
