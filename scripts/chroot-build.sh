#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds Halvora's Debian package with its tests in a clean Debian 12 (bookworm) chroot, as a
# distribution's build machine does: debootstrap's minimal build system, then only what
# debian/control's Build-Depends names (apt-get build-dep, with the test tools, as no nocheck is
# set), then dpkg-buildpackage -us -uc -b as a plain user, like a buildd's, with /proc, /sys,
# /dev/pts and /dev/shm mounted and nothing else of the machine's. The chroot is made once and kept
# (a later run only updates its packages); the source is copied in afresh each time. The packages
# land in build/chroot/, the build's log beside them.
#   sudo ./scripts/chroot-build.sh [CHROOT_FOLDER]   (default /var/tmp/halvora-bookworm)
# DEB_BUILD_OPTIONS is handed to the build (parallel=<cores> when unset); HALVORA_MIRROR names
# the Debian mirror debootstrap and apt use.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "chroot-build.sh: run it as root (sudo $0): it makes and enters a chroot" >&2; exit 1; }
./scripts/setup.sh --chroot
chroot=$(realpath -m "${1:-/var/tmp/halvora-bookworm}")
mirror=${HALVORA_MIRROR:-http://deb.debian.org/debian}
out=$PWD/build/chroot

if [ ! -x "$chroot/usr/bin/dpkg-buildpackage" ]; then
    debootstrap --variant=buildd bookworm "$chroot" "$mirror"
fi
mounted=()
cleanup() {
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[i]}" || umount -l "${mounted[i]}"; done
}
trap cleanup EXIT
mount_in() { # TYPE SOURCE FOLDER [OPTIONS]
    mkdir -p "$chroot$3"
    mount -t "$1" ${4:+-o "$4"} "$2" "$chroot$3"
    mounted+=("$chroot$3")
}
mount_in proc proc /proc
mount_in sysfs sysfs /sys ro
mount_in devpts devpts /dev/pts newinstance,ptmxmode=0666
mount_in tmpfs tmpfs /dev/shm mode=1777
in_chroot() { chroot "$chroot" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }

# The build's own user, and the source as it is (without build folders and git's).
in_chroot id builder >/dev/null 2>&1 || in_chroot useradd --create-home builder
rm -rf "$chroot/build"
mkdir -p "$chroot/build/halvora"
tar --exclude=./build --exclude='./build-*' --exclude=./.git -cf - . | tar -xf - -C "$chroot/build/halvora"
in_chroot chown -R builder: /build

echo "deb $mirror bookworm main" >"$chroot/etc/apt/sources.list"
in_chroot apt-get -q update
in_chroot apt-get -q -y dist-upgrade
in_chroot sh -c 'cd /build/halvora && apt-get -q -y --no-install-recommends build-dep ./'

options=${DEB_BUILD_OPTIONS-parallel=$(nproc)}
mkdir -p "$out"
log=$out/build.log
status=0
in_chroot runuser -u builder -- env DEB_BUILD_OPTIONS="$options" HOME=/home/builder \
    sh -c 'cd /build/halvora && dpkg-buildpackage -us -uc -b' 2>&1 | tee "$log" || status=$?
[ "$status" -eq 0 ] || { echo "chroot-build.sh: the build failed (exit $status); its log: $log" >&2; exit "$status"; }
# Every compile and link line of the log carries Debian's hardening flags.
blhc --all "$log" || { echo "chroot-build.sh: blhc finds lines without the hardening flags in $log" >&2; exit 1; }
find "$out" -maxdepth 1 -type f -name 'halvora*' -delete
find "$chroot/build" -maxdepth 1 -type f -name 'halvora*' -exec cp -f {} "$out/" \;
echo "The packages, built with their tests in a clean bookworm chroot: $(ls "$out"/*.deb | tr '\n' ' ')"
