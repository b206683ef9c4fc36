#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what building and running need, builds the application and starts Halvora; its
# arguments go to it. The build runs one job per core, or CMAKE_BUILD_PARALLEL_LEVEL jobs when that
# is set.
# For a user who is not root it then starts the installed copy: only an install for every user can
# read the drives' health through polkit. When what cmake --install would put in place differs from
# what is installed (compared file by file, from an install into a staging folder), it first asks
# whether to install Halvora for every user (sudo asks for the password). Declined, without a
# terminal to ask on, or where sudo isn't the person's to use (then it says the command to run as
# root), it starts the build's copy and says why it can't read health. With Halvora's package
# installed it says so and starts the build's copy: one route at a time. Root starts the build.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! ./scripts/setup.sh; then
    [ -x build/bin/halvora ] || exit 1
    echo "Starting the build as it is." >&2
    exec build/bin/halvora "$@"
fi
configure=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
# This build is for cmake --install under /usr/local; the package builds in a folder of its own
# (./scripts/package.sh). A build/ an older package.sh made as the package's is made this one again.
if grep -qx 'HALVORA_PACKAGED:BOOL=ON' build/CMakeCache.txt 2>/dev/null; then
    configure+=(-DHALVORA_PACKAGED=OFF -DCMAKE_INSTALL_PREFIX=/usr/local -DCMAKE_UNITY_BUILD_BATCH_SIZE=16)
fi
cmake -S . -B build -G Ninja "${configure[@]}" >/dev/null
CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)} cmake --build build --target halvora
if [ "$(id -u)" -eq 0 ]; then
    exec build/bin/halvora "$@"
fi

prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' build/CMakeCache.txt)
# Whether an install would change a file under the prefix: the build installed into a staging
# folder, compared with what is there. The build's lists of the last real install (its manifest and
# the folders it made, which scripts/uninstall.sh removes) are kept.
changed() {
    local stage rc=1
    stage=$(mktemp -d)
    mkdir "$stage.kept"
    # Moved away, not copied: those of an install by root are root's, which the staging can't write.
    for kept in install_manifest.txt install_folders.txt; do
        [ ! -e "build/$kept" ] || mv -f "build/$kept" "$stage.kept/"
    done
    if ! DESTDIR="$stage" cmake --install build >/dev/null 2>&1; then
        rc=0
    else
        while IFS= read -r -d '' staged; do
            installed=$prefix${staged#"$stage$prefix"}
            if [ -L "$staged" ]; then
                [ "$(readlink "$staged")" = "$(readlink "$installed" 2>/dev/null)" ] || { rc=0; break; }
            elif [ -L "$installed" ] || ! cmp -s "$staged" "$installed"; then
                rc=0
                break
            fi
        done < <(find "$stage$prefix" ! -type d -print0)
    fi
    for kept in install_manifest.txt install_folders.txt; do
        if [ -e "$stage.kept/$kept" ]; then mv -f "$stage.kept/$kept" build/; else rm -f "build/$kept"; fi
    done
    rm -rf "$stage" "$stage.kept"
    return $rc
}
from_build() {
    echo "Halvora wasn't installed for every user$1: starting it from the build, where it can't read the drives' health." >&2
    shift
    exec build/bin/halvora "$@"
}
# One route at a time: with Halvora's package installed, the package is the copy for every user.
if dpkg-query -W -f='${db:Status-Abbrev}' halvora 2>/dev/null | grep -q '^ii'; then
    echo "Halvora's package ($(dpkg-query -W -f='${Version}' halvora)) is installed for every user, as /usr/bin/halvora:" \
        "starting the build's copy beside it. To install from the source instead, remove the package first" \
        "(sudo apt remove halvora) and run this again." >&2
    exec build/bin/halvora "$@"
fi
# sudo is offered only to a person it lets in: one whose rights sudo lists without a password, or a
# member of the group Debian's sudoers lets in.
may_sudo() {
    command -v sudo >/dev/null || return 1
    sudo -n -l >/dev/null 2>&1 && return 0
    id -nG | tr ' ' '\n' | grep -qx sudo
}
if changed; then
    if ! may_sudo; then
        printf 'To install Halvora for every user, so that it can read the drives'"'"' health, run as root:\n  cmake --install %q\n' \
            "$PWD/build" >&2
        from_build " (sudo isn't yours to use here)" "$@"
    fi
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
