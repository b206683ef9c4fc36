#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The test programs leave nothing in /tmp, even where a test ends its process: the death tests
# (GoogleTest runs the program again for each, and that run never reaches its destructors) and the
# tests with a session bus of their own (a daemon killed at the end). They run with a /tmp of their
# own (own_temporary_folders.sh), which holds afterwards only the folders kept for the run. A test
# run leaves its litter on a machine that gates clone after clone, until its disk is full. Root
# only (a mount namespace); elsewhere it skips.
#   no_litter_test.sh OWN_TEMPORARY_FOLDERS SOURCE_FOLDER BUILD_FOLDER MODEL_TESTS DESKTOP_TESTS UPDATE_TESTS
set -u
own_temporary=$1 source_folder=$2 build=$3 model=$4 desktop=$5 update=$6
# shellcheck source=/dev/null
source "$(dirname "$0")/../../tests/main/root_only.sh"
[ "$(id -u)" -eq 0 ] || skip "not root: the test gives the programs a /tmp of their own"
unshare --mount true 2>/dev/null || skip "no mount namespace here"

# shellcheck disable=SC2016 # expanded in the namespace
left=$(bash "$own_temporary" --keep "$source_folder" --keep "$build" -- bash -c '
    source_folder=$1 build=$2 model=$3 desktop=$4 update=$5
    export TMPDIR=/tmp
    "$model" --gtest_filter="Installed.*:HandedIn.*" >/dev/null 2>&1 || echo "FAIL: the death tests failed"
    # This one dies after its fixture made a folder of its own.
    "$update" --gtest_filter="UpdaterTest.AnUpdaterWithoutItsPreferenceStoreStopsTheProcess" >/dev/null 2>&1 ||
        echo "FAIL: the updater death test failed"
    "$desktop" --gtest_filter="DesktopServicesTest.*" >/dev/null 2>&1 || echo "FAIL: the bus tests failed"
    # What the run kept lies under the first folder of its path here; Qt makes a runtime folder
    # where there is none, which is its own.
    kept=("/tmp/runtime-$(id -un)")
    for folder in "$source_folder" "$build"; do
        case $folder in /tmp/*) top=${folder#/tmp/} && kept+=("/tmp/${top%%/*}") ;; esac
    done
    for entry in /tmp/* /tmp/.[!.]*; do
        [ -e "$entry" ] || [ -L "$entry" ] || continue
        for folder in "${kept[@]}"; do [ "$entry" = "$folder" ] && continue 2; done
        echo "left: $entry"
    done' no-litter "$source_folder" "$build" "$model" "$desktop" "$update")
status=$?
[ "$status" -eq 0 ] || { echo "FAIL: the run with a /tmp of its own ended with $status"; exit 1; }
if [ -n "$left" ]; then
    echo "$left"
    echo "FAIL: the test programs left this in /tmp"
    exit 1
fi
echo "ok"
