#!/usr/bin/env bash
# Installs what is missing, builds everything and starts Halvora.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
if [ -x build/app/halvora ]; then
  exec build/app/halvora "$@"
fi
echo "The application window is not built yet; the engine and its tests are built in build/."
