#!/bin/busybox sh
# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=dash
# The machine test's initramfs /init, run by busybox: loads the modules that mount the root, mounts
# the host's root (9p, read-only) under a tmpfs overlay, and makes the guest's root a tmpfs of its
# own holding each of the overlay's top folders (bound there) and links, and its own /opt; mounts
# the results share and hands over to guest_boot.sh on that root. An install for every user can't
# follow the host's files over 9p to a drive of the guest's, so Halvora is installed in /opt, all of
# whose folders, from / down, are the guest's own memory. Whatever fails powers the guest off, which
# the host reports.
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
mkdir -p /host
mount -t overlay -o lowerdir=/lower,upperdir=/upper/data,workdir=/upper/work host /host || stop "can't mount the overlay"
mount -t tmpfs -o mode=0755 root /new || stop "can't mount the root's tmpfs"
for entry in /host/* /host/.[!.]*; do
    name=${entry#/host/}
    case $name in
        opt | dev | proc | sys | run) mkdir "/new/$name" ;;
        *)
            if [ -L "$entry" ]; then
                cp -a "$entry" "/new/$name" || stop "can't copy the link /$name"
            elif [ -d "$entry" ]; then
                mkdir "/new/$name" && mount --bind "$entry" "/new/$name" || stop "can't bind /$name"
            fi
            ;;
    esac
done
mkdir -p /new/halvora-machine
mount -t 9p -o "$nine_p" results /new/halvora-machine || stop "can't mount the results"
. /new/halvora-machine/boot.env || stop "no boot.env in the results"
umount /proc /sys
mount --move /dev /new/dev
exec switch_root /new /bin/bash "${MACHINE_LIB%/*}/guest_boot.sh"
