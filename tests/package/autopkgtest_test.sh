#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The package's own tests (debian/tests) on the built package, as Debian's CI runs them: autopkgtest
# installs the package and what its tests depend on, on this machine (the null testbed), runs them
# and reports; the package it installed is purged afterwards. It needs root and the package
# ./scripts/package.sh left beside this build; elsewhere it skips. Root only, and never beside a
# Halvora dpkg knows (installed, or removed with its configuration kept) or files the package would
# replace or its removal delete, which are the person's: there it says so in one line and skips;
# another test run's install on this machine is waited for (dpkg_turn.sh).
#   autopkgtest_test.sh SOURCE_FOLDER PACKAGE_FOLDER
set -u
source_dir=$1
deb=$(find "$2" -maxdepth 1 -name 'halvora_*.deb' 2>/dev/null | head -n 1)
skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "not root: the test installs the package"
command -v autopkgtest >/dev/null || skip "autopkgtest is missing"
[ -n "$deb" ] || skip "no package in $2 (./scripts/package.sh makes it)"
command -v flock >/dev/null || skip "flock is missing"

work=$(mktemp -d)
installed=""
cleanup() {
    [ -z "$installed" ] || apt-get -o DPkg::Lock::Timeout=600 purge -y -qq halvora >/dev/null 2>&1
    release_dpkg_turn
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP
# shellcheck source=/dev/null
source "$(dirname "$0")/dpkg_turn.sh"
take_dpkg_turn "$work"
halvora_in_the_way "$deb"
[ -z "$in_the_way" ] || skip_beside_halvora "installs and purges the package"
# The tests' source: what describes the package and its tests, and the one file of the tree they
# read. Not the whole tree, nor debian/ as the build left it: autopkgtest copies what it is given,
# and the build's staging (the installed tree, the debug symbols) is hundreds of megabytes.
mkdir -p "$work/src/debian" "$work/src/app/tests"
cp -r "$source_dir/debian/control" "$source_dir/debian/changelog" "$source_dir/debian/copyright" \
    "$source_dir/debian/source" "$source_dir/debian/tests" "$work/src/debian/"
cp "$source_dir/app/tests/metrics_check.py" "$work/src/app/tests/"
# autopkgtest gives its own short commands (dpkg --unpack and --purge of what it installs the tests'
# needs with) 100 s and its installs 3000 s: each may first wait for dpkg's lock (dpkg_when_free.py),
# as long as a turn may take. The test's own limit still stops one that works too long.
turn=${HALVORA_TURN_SECONDS:-3600}
installed=1
autopkgtest --timeout-short=$((100 + turn)) --timeout-install=$((3000 + turn)) \
    --output-dir "$work/out" "$deb" "$work/src/" -- null >"$work/log" 2>&1
status=$?
if [ "$status" -ne 0 ]; then
    echo "FAIL: autopkgtest ended with $status:"
    tail -n 40 "$work/log"
    exit 1
fi
grep -E '^smoke +PASS' "$work/out/summary" || { echo "FAIL: smoke didn't pass:"; cat "$work/out/summary"; exit 1; }
