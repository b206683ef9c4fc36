#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds Halvora's Debian package with Debian's own tools (dpkg-buildpackage and debhelper, from
# debian/) in a folder of its own, build/package/src/halvora (a copy of the source tree, so that
# dpkg-buildpackage may write beside it; never ./scripts/start.sh's build folder), and leaves in
# build/package/ halvora_<version>_<arch>.deb, its -dbgsym package (unless DEB_BUILD_OPTIONS says
# noautodbgsym), .changes and .buildinfo, and the build's log halvora_<version>_<arch>.build (which
# blhc reads for the hardening flags). The package's build folder (build/package/src/halvora/build)
# is kept, so a later package compiles only what changed. Without DEB_BUILD_OPTIONS it builds with
# nocheck: only what ships is compiled, and the tests' build dependencies aren't asked for (the
# nocheck build profile, which nocheck turns on too). With tests (DEB_BUILD_OPTIONS without
# nocheck) debhelper runs them, unless HALVORA_DEFER_TESTS is set (./scripts/test.sh runs them
# itself).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh --package
export DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS-nocheck parallel=$(nproc)}
case " $DEB_BUILD_OPTIONS " in
    *" nocheck "*)
        case " ${DEB_BUILD_PROFILES-} " in
            *" nocheck "*) ;;
            *) export DEB_BUILD_PROFILES="${DEB_BUILD_PROFILES:+$DEB_BUILD_PROFILES }nocheck" ;;
        esac ;;
esac
out=$PWD/build/package
src=$out/src/halvora
mkdir -p "$src"
# The tree as it is, without the build folders and git's; files gone from the tree go from the copy
# too, the copy's own build folder stays.
find "$src" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
tar --exclude=./build --exclude='./build-*' --exclude=./.git -cf - . | tar -xf - -C "$src"
# dh skips configuring and building once its stamp says a build was done: each package builds,
# ninja compiling only what changed.
rm -f "$src/debian/debhelper-build-stamp"
version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg-architecture -q DEB_HOST_ARCH)
# The build's dependencies are checked as the tests' dpkg calls run: once dpkg's lock is free, and
# in the turn of the tests that install or remove the package, shared as a guest shares it (their
# triggers leave packages it needs half configured meanwhile). The build then checks them no more.
turn_lock=/run/halvora-package-tests.lock
if [ -w "$turn_lock" ] || { [ ! -e "$turn_lock" ] && [ -w "${turn_lock%/*}" ]; }; then
    exec {turn}<>"$turn_lock"
    python3 tests/package/machine_turn.py share "$turn" "package.sh in $PWD (process $$)"
fi
python3 scripts/dpkg_when_free.py dpkg-checkbuilddeps "$src/debian/control"
[ -z "${turn:-}" ] || exec {turn}>&-
(cd "$src" && dpkg-buildpackage -us -uc -b --no-pre-clean --no-check-builddeps) 2>&1 | tee "$out/src/halvora_${version}_${arch}.build"
find "$out" -maxdepth 1 -type f -name 'halvora*' -delete
for file in "halvora_${version}_${arch}.deb" "halvora-dbgsym_${version}_${arch}.deb" \
    "halvora_${version}_${arch}.changes" "halvora_${version}_${arch}.buildinfo" "halvora_${version}_${arch}.build"; do
    [ "$file" != "halvora-dbgsym_${version}_${arch}.deb" ] || [ -e "$out/src/$file" ] || continue
    mv -f "$out/src/$file" "$out/"
done
# The tests find the package and its build's log beside their build: the machine test installs it.
mkdir -p "$src/build/package"
rm -f "$src/build/package/halvora"*
cp -f "$out/halvora_${version}_${arch}.deb" "$out/halvora_${version}_${arch}.build" "$src/build/package/"
echo "The package: build/package/halvora_${version}_${arch}.deb"
