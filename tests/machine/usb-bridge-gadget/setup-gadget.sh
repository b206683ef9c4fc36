#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes and removes a USB disk behind a bridge in a Linux guest: a configfs gadget with the
# bridge's USB IDs and one FunctionFS function, served by usb-bridge-gadget, plugged into a free
# dummy_hcd port, where the guest's own usb-storage finds it. Root only; POSIX sh (busybox).
#
#   setup-gadget.sh start <name> <vendor:product> <usb-bridge-gadget> <its options, less --ffs>
#       prints the UDC it plugged into once the function is bound
#   setup-gadget.sh stop <name>
#       unplugs the gadget, stops its program and removes what start made
#
# dummy_hcd gives one port unless loaded with more (modprobe dummy_hcd num=<ports>) before the
# first start; libcomposite, usb_f_fs and dummy_hcd are loaded here when they aren't yet.
set -eu

CONFIG=/sys/kernel/config
RUN=/run/usb-bridge-gadget

die() { echo "setup-gadget.sh: $*" >&2; exit 1; }

load() {
    for m in libcomposite usb_f_fs dummy_hcd; do
        [ -d "/sys/module/$m" ] || modprobe "$m" || die "can't load $m"
    done
    grep -q " $CONFIG configfs " /proc/mounts || mount -t configfs none "$CONFIG"
    [ -d "$CONFIG/usb_gadget" ] || die "configfs has no usb_gadget"
}

# A UDC no gadget is bound to. Without a process per file read: the machine test plugs several
# gadgets in an emulated processor, where each costs a good part of a second.
free_udc() {
    for path in /sys/class/udc/*; do
        [ -e "$path" ] || continue
        udc=${path##*/}
        used=no
        for g in "$CONFIG"/usb_gadget/*/UDC; do
            bound=""
            [ -f "$g" ] && read -r bound < "$g"
            [ "$bound" = "$udc" ] && used=yes
        done
        [ "$used" = no ] && { echo "$udc"; return 0; }
    done
    return 1
}

start() {
    [ $# -ge 3 ] || die "start <name> <vendor:product> <program> [options]"
    name=$1 ids=$2 program=$3
    shift 3
    case $name in *[!a-z0-9_-]*|'') die "a name of a-z, 0-9, _ and - only: “$name”" ;; esac
    case $ids in [0-9a-f][0-9a-f][0-9a-f][0-9a-f]:[0-9a-f][0-9a-f][0-9a-f][0-9a-f]) ;;
        *) die "IDs as four hexadecimal digits each, vendor:product: “$ids”" ;; esac
    load
    g=$CONFIG/usb_gadget/$name
    [ -e "$g" ] && die "a gadget “$name” exists already"
    mkdir "$g"
    echo "0x${ids%:*}" > "$g/idVendor"
    echo "0x${ids#*:}" > "$g/idProduct"
    echo 0x0200 > "$g/bcdUSB"
    echo 0x0100 > "$g/bcdDevice"
    mkdir "$g/strings/0x409"
    echo "Halvora" > "$g/strings/0x409/manufacturer"
    echo "Test bridge $name" > "$g/strings/0x409/product"
    echo "HV$(echo "$ids" | tr -d :)$name" > "$g/strings/0x409/serialnumber"
    mkdir "$g/configs/c.1" "$g/configs/c.1/strings/0x409"
    echo "Mass storage" > "$g/configs/c.1/strings/0x409/configuration"
    echo 100 > "$g/configs/c.1/MaxPower"
    mkdir "$g/functions/ffs.$name"
    ln -s "$g/functions/ffs.$name" "$g/configs/c.1/"

    mkdir -p "$RUN/$name"
    mount -t functionfs "$name" "$RUN/$name"
    # Its output goes to a file: a caller reading ours (udc=$(setup-gadget.sh start …)) would
    # otherwise wait for it to end.
    "$program" --ffs "$RUN/$name" "$@" > "$RUN/$name.out" 2>&1 < /dev/null &
    pid=$!
    echo "$pid" > "$RUN/$name.pid"
    # The program has written its descriptors when its endpoints appear.
    tries=0
    until [ -e "$RUN/$name/ep1" ] && [ -e "$RUN/$name/ep2" ]; do
        kill -0 "$pid" 2>/dev/null || die "usb-bridge-gadget for “$name” ended"
        tries=$((tries + 1))
        [ $tries -le 100 ] || die "usb-bridge-gadget for “$name” didn't get ready"
        sleep 0.1
    done
    udc=$(free_udc) || die "no free UDC (load dummy_hcd with num=<ports>)"
    echo "$udc" > "$g/UDC"
    echo "$udc"
}

stop() {
    [ $# -eq 1 ] || die "stop <name>"
    name=$1
    g=$CONFIG/usb_gadget/$name
    [ -d "$g" ] || die "no gadget “$name”"
    echo "" > "$g/UDC" 2>/dev/null || true
    if [ -f "$RUN/$name.pid" ]; then
        pid=$(cat "$RUN/$name.pid")
        kill "$pid" 2>/dev/null || true
        tries=0
        while kill -0 "$pid" 2>/dev/null && [ $tries -lt 50 ]; do
            sleep 0.1
            tries=$((tries + 1))
        done
        kill -9 "$pid" 2>/dev/null || true
        rm -f "$RUN/$name.pid"
    fi
    umount "$RUN/$name" 2>/dev/null || true
    rmdir "$RUN/$name" 2>/dev/null || true
    rm -f "$g/configs/c.1/ffs.$name"
    rmdir "$g/configs/c.1/strings/0x409" "$g/configs/c.1" "$g/functions/ffs.$name" "$g/strings/0x409" "$g"
}

case ${1:-} in
    start) shift; start "$@" ;;
    stop) shift; stop "$@" ;;
    *) die "start <name> <vendor:product> <program> [options] | stop <name>" ;;
esac
