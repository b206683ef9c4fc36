#!/usr/bin/env bash
# Installs what is missing, builds the application and starts Halvora; its arguments go to it.
# The build runs one job per core, or CMAKE_BUILD_PARALLEL_LEVEL jobs when that is set.
# For a user who is not root it then starts the installed copy: only an install for every user can
# read the drives' health through polkit. When that copy is missing or older than the build, it
# first asks whether to install Halvora for every user (sudo asks for the password); declined, or
# without a terminal to ask on, it starts the build's copy and says why it can't read health.
# Root starts it from the build.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)} cmake --build build --target halvora
if [ "$(id -u)" -eq 0 ]; then
    exec build/app/halvora "$@"
fi

prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' build/CMakeCache.txt)
manifest=build/install_manifest.txt
changed() {
    [ ! -e "$manifest" ] || [ ! -x "$prefix/bin/halvora" ] ||
        [ -n "$(find build/app/Halvora.app build/ffi/libzelvar_ffi.so* build/ffi/zv-fsck build/ffi/halvora-read-health \
            -newer "$manifest" -print -quit 2>/dev/null)" ]
}
from_build() {
    echo "Halvora wasn't installed for every user$1: starting it from the build, where it can't read the drives' health." >&2
    shift
    exec build/app/halvora "$@"
}
if changed; then
    [ -t 0 ] || from_build " (no terminal to ask on)" "$@"
    answer=""
    read -r -p "Install Halvora for every user (in $prefix, with sudo), so that it can read the drives' health? [Y/n] " \
        answer || from_build "" "$@"
    case $answer in
        [nN]*) from_build "" "$@" ;;
    esac
    sudo cmake --install build >/dev/null || from_build "" "$@"
fi
exec "$prefix/bin/halvora" "$@"
