#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The guest's first process once the root is mounted: the system's own mounts, the boot's kernel
# modules, the device database (udevd, as on any Debian system), then the boot's cases, and power
# off. Everything the guest says goes to guest.log in the results share; the cases' exit status
# to status.
results=/halvora-machine
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t tmpfs -o mode=0755 run /run
# /tmp stays the overlay's own: the build under test may live in the host's /tmp (a checkout made
# there), and the overlay already keeps the guest's writes in memory.
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs -o mode=1777 shm /dev/shm
exec >"$results/guest.log" 2>&1
set -a
# shellcheck source=/dev/null
. "$results/boot.env"
set +a
hostname halvora-machine
# shellcheck source=guest_lib.sh
. "$MACHINE_LIB"
elapsed "up"
# shellcheck disable=SC2086
[ -z "$MACHINE_MODULES" ] || modprobe -a $MACHINE_MODULES || echo "modprobe failed"
/lib/systemd/systemd-udevd --daemon --resolve-names=never
# Only the disks: what the database says of them is what Halvora reads, and the other devices'
# events would load every module the emulated machine has a device for, which takes long.
udevadm trigger --type=devices --action=add --subsystem-match=block
udevadm settle --timeout=60 || echo "udev didn't settle"
elapsed "devices settled"

(cd "$results" && bash "$MACHINE_CASES")
echo $? >"$results/status"
elapsed "cases done"
sync
/bin/busybox poweroff -f
