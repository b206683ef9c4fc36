#!/usr/bin/env bash
# Builds Halvora's Debian package with Debian's own tools (dpkg-buildpackage and debhelper, from
# debian/) in the build folder build/, and leaves it in build/package/:
# halvora_<version>_<arch>.deb with its .changes and .buildinfo. The build folder is kept, so a
# later package compiles only what changed. The test suite is ./scripts/test.sh's; with
# DEB_BUILD_OPTIONS set (without nocheck) debhelper runs it here too.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh --package
export DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS-nocheck parallel=$(nproc)}
# dh skips configuring and building once its stamp says a build was done: each package builds,
# ninja compiling only what changed.
rm -f debian/debhelper-build-stamp
dpkg-buildpackage -us -uc -b --no-pre-clean
# dpkg-buildpackage leaves its results beside the source folder.
version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg-architecture -q DEB_HOST_ARCH)
rm -rf build/package
mkdir -p build/package
for kind in deb changes buildinfo; do
    mv -f "../halvora_${version}_${arch}.$kind" build/package/
done
echo "The package: build/package/halvora_${version}_${arch}.deb"
