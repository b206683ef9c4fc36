#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds everything and runs every test: once in a normal build and once
# under AddressSanitizer and UndefinedBehaviorSanitizer, each with warnings as errors. The normal
# build is the Debian package's (./scripts/package.sh, with its tests compiled, in
# build/package/src/halvora/build), so the tests run on what is shipped; the package is then
# checked as Debian checks one. Once both are built, every header is compiled on its own, which
# the batches of both builds can't show.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh --test

jobs=$(nproc)
# Most of the long tests wait on the program they drive, not on the processor: twice as many tests
# as cores keep the cores busy.
test_jobs=$((2 * jobs))
DEB_BUILD_OPTIONS="parallel=$jobs" HALVORA_DEFER_TESTS=1 HALVORA_WERROR=1 ./scripts/package.sh
packaged=build/package/src/halvora
# lintian takes a while and little of the machine: it reads the package while the tests run.
lintian --pedantic --fail-on error,warning build/package/halvora_*.changes >build/package/lintian.log 2>&1 &
lint=$!
ctest --test-dir "$packaged/build" --output-on-failure -j "$test_jobs"
wait "$lint" || { cat build/package/lintian.log; exit 1; }
appstreamcli validate --no-net "$packaged/debian/halvora/usr/share/metainfo/com.kestrune.Halvora.metainfo.xml"
desktop-file-validate "$packaged/debian/halvora/usr/share/applications/halvora.desktop"

# This build only runs tests: like the package's, each target compiles as one batch. It compiles the
# benchmarks too (never runs them), so one that no longer builds is caught.
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZV_WERROR=ON -DZV_SANITIZE=ON -DZV_BENCH=ON \
  -DZV_MOLD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=0
cmake --build build-sanitize -j "$jobs"
# Each header with the flags of a source that includes it, in either build (the benchmarks' are the
# sanitizers' build's alone), with Release's optimisation and NDEBUG on top.
./scripts/check-headers.py -j "$jobs" "$packaged/build" build-sanitize
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$test_jobs"
