#!/bin/busybox sh
# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=dash
# The machine test's initramfs /init, run by busybox: loads the modules that mount the root, mounts
# the host's root (9p, read-only) under a tmpfs overlay and the results share, and hands over to
# guest_boot.sh on that root. Whatever fails powers the guest off, which the host reports.
/bin/busybox --install -s /bin

stop() {
    echo "machine test init: $*"
    poweroff -f
}

mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
while read -r module; do
    insmod "/modules/$module" || stop "can't load $module"
done </modules/order
nine_p="trans=virtio,version=9p2000.L,msize=524288"
mount -t 9p -o "$nine_p,ro,cache=loose" hostroot /lower || stop "can't mount the host's root"
mount -t tmpfs -o mode=0755 upper /upper || stop "can't mount the overlay's tmpfs"
mkdir -p /upper/data /upper/work
mount -t overlay -o lowerdir=/lower,upperdir=/upper/data,workdir=/upper/work root /new || stop "can't mount the overlay"
mkdir -p /new/halvora-machine
mount -t 9p -o "$nine_p" results /new/halvora-machine || stop "can't mount the results"
. /new/halvora-machine/boot.env || stop "no boot.env in the results"
umount /proc /sys
mount --move /dev /new/dev
exec switch_root /new /bin/bash "${MACHINE_LIB%/*}/guest_boot.sh"
