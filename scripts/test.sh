#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds everything and runs every test: once in a normal build and once
# under AddressSanitizer and UndefinedBehaviorSanitizer, each with warnings as errors. The normal
# build is the Debian package's (./scripts/package.sh, with its tests compiled, in
# build/package/src/halvora/build), so the tests run on what is shipped; the package is then
# checked as Debian checks one. Once both are built, every header is compiled on its own, which
# the batches of both builds can't show. After each build's tests, a loop or mapped device a test
# left attached (one stopped where its cleanup never ran) is released, and fails the run.
#
# Neither build's place may matter: the package's copy of the tree and its build lie in a folder
# only its owner may enter (build/package/src), as a checkout in root's home does, so a test that
# runs something of the checkout or the build as another user fails here; the sanitizers' build
# lies in /tmp (build/sanitize points at it), which the tests that measure /tmp walk, in a folder
# whose name holds a space, a quote and a letter beyond ASCII, so that a test that hands a path to
# something that splits or parses it (LD_PRELOAD, a shell's words, a CMake list) fails here too.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh --test

# ccache, which setup.sh --test installs, keeps both builds' compiles for the next run, in its own
# folder outside the checkout (named here: debhelper gives the package's build a home of its own),
# with the checkout's paths hashed relative to it, so that a fresh clone elsewhere finds the
# package's too. The sanitizers' build, in /tmp outside the checkout, names the checkout's paths
# whole: only a later run of this checkout finds its compiles.
# Nor is the folder a compile ran in hashed: only the debugging information names it, as the folder
# of the relative paths of the sources, and the package's build maps it away (an object of the
# sanitizers' build may so name another clone's build folder).
if command -v ccache >/dev/null; then
    CCACHE_DIR=$(ccache --get-config cache_dir)
    export CCACHE_DIR CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1 CMAKE_C_COMPILER_LAUNCHER=ccache \
        CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi

jobs=$(nproc)
# Most of the long tests wait on the program they drive, not on the processor: twice as many tests
# as cores keep the cores busy. A test that boots a guest asks ctest for one of the "guests", one
# per two cores, so that a guest whose processor is emulated has a core to itself beside the rest.
test_jobs=$((2 * jobs))
mkdir -p build
resources=$PWD/build/test-resources.json
printf '{"version": {"major": 1, "minor": 0}, "local": [{"guests": [{"id": "0", "slots": %d}]}]}\n' \
    $((jobs >= 4 ? jobs / 2 : 1)) >"$resources"
mkdir -p build/package/src
chmod 700 build/package/src
# Nothing here reads the debugging symbols' package: it is left out (the package itself stays as it
# is, byte for byte, debhelper says).
DEB_BUILD_OPTIONS="noautodbgsym parallel=$jobs" HALVORA_DEFER_TESTS=1 HALVORA_WERROR=1 ./scripts/package.sh
packaged=build/package/src/halvora
# The tests that take turns with the whole machine (tests/helpers/test_limit.py) note the loop and
# mapped devices they make; a test stopped where its cleanup never ran leaves its note, and what it
# names still attached is released here and fails the run.
attached_left() { # BUILD_FOLDER
    local ledgers
    mapfile -t ledgers < <(find "$1" -name '.attached.*' -type f)
    [ ${#ledgers[@]} -eq 0 ] || python3 tests/helpers/test_limit.py --check "${ledgers[@]}"
}
tested() { # BUILD_FOLDER: runs the build's tests, then checks what they left attached
    local status=0
    ctest --test-dir "$1" --output-on-failure -j "$test_jobs" --resource-spec-file "$resources" || status=$?
    attached_left "$1" || status=1
    return "$status"
}

# The sanitizers' build, and the header check once both builds stand, are compiled while the
# package's tests run, at a lower priority: much of those tests' time is spent waiting (on a guest,
# on a disk image, on a window), and the build takes up the cores they leave idle rather than
# waiting for them to end. Its folder in /tmp is this user's alone, made once and kept for the next
# run while it is there and still so. Like the package's, each target compiles as one batch. It
# compiles the benchmarks too (never runs them), so one that no longer builds is caught.
# Each folder names the checkout it belongs to; one whose checkout is gone or has another (a fresh
# clone's, deleted with it) is nobody's, and this user's runs remove theirs, so a machine that
# gates clone after clone doesn't fill /tmp.
for old in /tmp/halvora-sanitize*; do
    [ -d "$old" ] && [ ! -L "$old" ] && [ -O "$old" ] && [ -f "$old/.checkout" ] || continue
    [ "$(readlink "$(cat "$old/.checkout")/build/sanitize" 2>/dev/null)" = "$old" ] || rm -rf -- "$old"
done
sanitize=$(readlink build/sanitize 2>/dev/null || true)
if [ -z "$sanitize" ] || [ -L "$sanitize" ] || [ ! -d "$sanitize" ] || [ ! -O "$sanitize" ] ||
    [ "$(stat -c %a "$sanitize")" != 700 ]; then
    sanitize=$(mktemp -d "/tmp/halvora-sanitize 'ü'.XXXXXX")
    mkdir -p build
    ln -sfn "$sanitize" build/sanitize
fi
printf '%s' "$PWD" >"$sanitize/.checkout"
sanitize_log=$PWD/build/sanitize-build.log
# A process group of its own (job control), so that a failure below stops the whole build.
set -m
(
    set -e
    # Under the sanitizers a suite runs several times slower, the more so on a busy machine: its
    # time limit is three times the normal build's, still minutes for one that hangs.
    cmake -S . -B "$sanitize" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZV_WERROR=ON -DZV_SANITIZE=ON -DZV_BENCH=ON \
      -DZV_MOLD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=0 -DZV_SUITE_TIMEOUT_CAP=900
    nice -n 15 cmake --build "$sanitize" -j "$jobs"
    # Each header with the flags of a source that includes it, in either build (the benchmarks' are
    # the sanitizers' build's alone), with Release's optimisation and NDEBUG on top.
    nice -n 15 ./scripts/check-headers.py -j "$jobs" "$packaged/build" "$sanitize"
) >"$sanitize_log" 2>&1 &
sanitizer_build=$!
set +m
# lintian takes a while and little of the machine: it reads the package while the tests run.
lintian --pedantic --fail-on error,warning build/package/halvora_*.changes >build/package/lintian.log 2>&1 &
lint=$!
# Whatever fails here, the build beside it doesn't outlive the run.
trap 'kill -- -"$sanitizer_build" 2>/dev/null; kill "$lint" 2>/dev/null; true' EXIT
tested "$packaged/build"
wait "$lint" || { cat build/package/lintian.log; exit 1; }
appstreamcli validate --no-net "$packaged/debian/halvora/usr/share/metainfo/com.kestrune.Halvora.metainfo.xml"
desktop-file-validate "$packaged/debian/halvora/usr/share/applications/halvora.desktop"

wait "$sanitizer_build" || { cat "$sanitize_log"; echo "the sanitizers' build or the header check failed: its log is $sanitize_log"; exit 1; }
trap - EXIT
tail -n 3 "$sanitize_log"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 tested "$sanitize"

# ThreadSanitizer, which can't share a build with AddressSanitizer, on the C interface's threads:
# the free, pause and cancel table and the C test's jobs, watches and log, in a third build of only
# those two programs and the engine under them, in the sanitizers' folder. It stops on any race.
tsan=$sanitize/thread
{ cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZV_WERROR=ON -DZV_TSAN=ON -DZV_MOLD=ON \
    -DCMAKE_UNITY_BUILD_BATCH_SIZE=0 && cmake --build "$tsan" -j "$jobs" --target zelvar_ffi_c_test zelvar_ffi_free_test
} >build/thread-sanitizer-build.log 2>&1 || { cat build/thread-sanitizer-build.log; exit 1; }
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$tsan" -R '^zelvar_ffi_(c|free)_test$' --output-on-failure -j 2
