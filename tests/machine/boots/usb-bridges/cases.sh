#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck disable=SC2154 # the boot's variables (boot.sh's boot_env) come from the environment
# The USB bridges boot's cases, in the guest, in the results share: each leaves what it saw in
# files named after it, which check.py judges on the host. Setting up (the drives, the gadgets and
# their disks) must work, else the cases end at once with status 1.
set -u
# shellcheck source=tests/machine/guest_lib.sh
. "$MACHINE_LIB"
setup_gadget=${MACHINE_LIB%/*}/usb-bridge-gadget/setup-gadget.sh

broken() {
    echo "FAILED: $*"
    exit 1
}

# ---- The drives the gadgets answer from, by the serial numbers they were given.
trimmed() { sed 's/[[:space:]]*$//' "$1"; }
for c in /sys/class/nvme/nvme*; do
    [ "$(trimmed "$c/serial")" = "$nvme_serial" ] && nvme=$(basename "$c")
done
for d in /sys/block/sd*; do
    [ "$(trimmed "$d/device/vendor")" = ATA ] && sata_disk=$(basename "$d")
done
if [ -z "${nvme:-}" ] || [ -z "${sata_disk:-}" ]; then
    broken "no NVMe controller or no SATA disk: $(ls /sys/block)"
fi

# ---- The gadgets, each on its own dummy_hcd port, all plugged before any is waited for. udevd
# is stopped meanwhile: the events of a USB device's many parts would keep the one emulated
# processor busy for seconds each; only the disks' events are asked for once they are all there.
elapsed "gadgets"
udevadm control --exit || broken "can't stop udevd"
modprobe dummy_hcd num="$(echo "$gadgets" | wc -l)" || broken "can't load dummy_hcd"
while read -r name ids family fault; do
    truncate -s 8M "/tmp/$name.img"
    options=(--disk "/tmp/$name.img" --log "$PWD/gadget-$name.log" --family "$family" --nvme "/dev/$nvme"
        --ata "/dev/$sata_disk")
    [ "$fault" = - ] || options+=(--fault "$fault")
    udc=$("$setup_gadget" start "$name" "$ids" "$MACHINE_GADGET" "${options[@]}") ||
        broken "can't start the gadget $name"
    printf '%s\t%s\n' "$name" "$udc" >>udcs.tsv
done <<<"$gadgets"

# The disk on a gadget's port: the SCSI disk below the dummy_hcd host controller paired with the
# gadget's UDC, its folder in sysfs in disk_path (empty when there is none yet). Without a process
# per look, for the same reason.
disk_on() { # UDC
    local d
    disk_path=""
    for d in /sys/devices/platform/dummy_hcd."${1#dummy_udc.}"/usb*/*/*/host*/target*/*/block/sd*; do
        [ -e "$d" ] && disk_path=$d
    done
}
for _ in $(seq 500); do
    missing=0
    while IFS=$'\t' read -r name udc; do
        disk_on "$udc"
        [ -n "$disk_path" ] || missing=$((missing + 1))
    done <udcs.tsv
    [ "$missing" = 0 ] && break
    sleep 0.2
done
elapsed "gadgets' disks: $missing missing"
/lib/systemd/systemd-udevd --daemon --resolve-names=never
udevadm trigger --type=devices --action=add --subsystem-match=block
udevadm settle --timeout=60 || echo "udev didn't settle"
elapsed "disks settled"

# ---- What the kernel made of each gadget: its disk, the USB IDs of the device above the disk, the
# driver bound to its interface, whether udev saw the bridge answer SAT (ATA PASS-THROUGH): its
# ATA probe found the SMART feature set, as the device registry reads it; whether that probe found
# an ATA drive at all (ID_ATA), and whether the disk is removable.
: >gadgets.tsv
while IFS=$'\t' read -r name udc; do
    disk_on "$udc"
    [ -n "$disk_path" ] || broken "no disk for the gadget $name"
    interface=${disk_path%%/host*}
    usb=${interface%/*}
    driver=$(readlink "$interface/driver")
    read -r vendor <"$usb/idVendor"
    read -r product <"$usb/idProduct"
    properties=$'\n'$(udevadm info --query=property --name="/dev/${disk_path##*/}")
    sat=no-sat ata=no-ata
    [[ $properties == *$'\n'ID_ATA_FEATURE_SET_SMART=* ]] && sat=sat
    [[ $properties == *$'\n'ID_ATA=1* ]] && ata=ata
    read -r removable <"$disk_path/removable"
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "${disk_path##*/}" "$vendor:$product" "${driver##*/}" "$sat" \
        "$ata" "$removable" >>gadgets.tsv
done <udcs.tsv
cat gadgets.tsv

# ---- What each gadget's log holds at the end of a stage, so that the checks can tell what each
# read sent (marks.tsv: stage, gadget, lines). Without a process per log.
mark() { # STAGE
    local f lines
    for f in gadget-*.log; do
        mapfile -t lines <"$f"
        f=${f#gadget-}
        printf '%s\t%s\t%s\n' "$1" "${f%.log}" "${#lines[@]}" >>marks.tsv
    done
}
printf 'nvme=%s\nsata_disk=%s\n' "$nvme" "$sata_disk" >names.env

# ---- Halvora's engine through the C interface of its installed copy, as root: one engine for the
# boot, asked at the start and once the controller's critical warning was set through QEMU's
# monitor, the controller's own pages read directly just before each (WHEN-direct.<page>): what
# every tunnel must carry.
elapsed "installing"
install_for_desk desk || broken "can't set up Halvora for the person at the desk"
helper=$installed_helper
elapsed "root"
coproc ENGINE { exec "$MACHINE_DRIVER" engine "$installed_library" 2>engine-root.err; }
# bash drops ENGINE_PID as soon as it notices the engine has ended, which may be before the
# wait below: the wait takes the number kept here.
engine_pid=$ENGINE_PID
ask_engine() { # WHEN
    "$MACHINE_DRIVER" nvme-pages "/dev/$nvme" 1 "$1-direct" || broken "can't read the NVMe controller directly"
    if ! { echo all >&"${ENGINE[1]}" && IFS= read -r -t 120 line <&"${ENGINE[0]}"; }; then
        broken "the engine didn't answer: $(cat engine-root.err)"
    fi
    printf '%s\n' "$line" >"root-$1.json"
    mark "root-$1"
}
ask_engine start
step warn-running >step-warn-running.log || broken "the step: $(cat step-warn-running.log)"
ask_engine warned
eval "exec ${ENGINE[1]}>&-"
wait "$engine_pid"

# ---- The person at the desk, whom a polkit rule lets read health through pkexec and the helper.
elapsed "desk"
echo all | as_user desk "$MACHINE_DRIVER" engine "$installed_library" >desk.json 2>desk.err
cp /run/pkexec-calls pkexec-calls.log
mark desk

# ---- The metrics mode as root.
elapsed "metrics"
HOME=/root "$installed_program" --metrics >root.prom 2>root-metrics.err
echo $? >root-metrics.status

# ---- The installed helper, as pkexec runs it, asked for disks through their bridges: the one
# behind the unknown bridge first, which it must refuse unopened.
elapsed "helper"
disk_of() { # GADGET
    local name disk rest
    while IFS=$'\t' read -r name disk rest; do
        [ "$name" = "$1" ] && echo "$disk"
    done <gadgets.tsv
}
: >helper.tsv
helper_case() { # NAME ARGUMENTS…
    local name=$1 status
    shift
    "$helper" "$@" >"helper-$name.out" 2>"helper-$name.err"
    status=$?
    printf '%s\t%s\t%s\n' "$name" "$status" "$(head -n 1 "helper-$name.err")" >>helper.tsv
}
helper_case unknown usb-nvme "/dev/$(disk_of unknown)"
helper_case unknown-ata ata "/dev/$(disk_of unknown)"
helper_case sata-removable usb-nvme "/dev/$(disk_of sata-removable)"
helper_case sata-removable-ata ata "/dev/$(disk_of sata-removable)"
mark helper-unknown
helper_case asmedia usb-nvme "/dev/$(disk_of asmedia)"
helper_case sata-bridge usb-nvme "/dev/$(disk_of sata)"
helper_case not-usb usb-nvme "/dev/$sata_disk"
helper_case partition usb-nvme "/dev/$(disk_of asmedia)1"

# ---- The drive's own self-test through the SATA bridge's SAT: started by the installed self-test
# helper as root on the bridge's disk; after each case the disk's log read through the bridge and
# on the SATA disk directly, each with the self-test table's own command and by Debian's smartctl.
elapsed "self-test"
sata_bridge=/dev/$(disk_of sata)
bridged="bridge=$sata_bridge direct=/dev/$sata_disk"
: >self-test.tsv
self_test_case before "$bridged" -
mark self-test-before
self_test_case bridge-short "$bridged" "$installed_self_test" ata "$sata_bridge" short
self_test_case bridge-extended "$bridged" "$installed_self_test" ata "$sata_bridge" extended
mark self-test-sata

# ---- The NVMe drive's own self-test through the JMicron tunnel, as root. QEMU's controller has no
# Device Self-test and there is no real NVMe drive behind the gadget: the gadget answers the
# self-test and its log itself (usb-bridge-gadget/self_test.hpp: the first test passes, the second
# fails at a block), so this proves the tunnel's path through the real USB stack and what Halvora
# makes of a test, not a drive. The self-test helper refuses the ASMedia bridge's disk unopened. A
# short test started on the command line, followed by one engine's readings (each recorded in a
# history) until it passed; a short one started and stopped on the command line; an extended one
# started through zv_drive_self_test and followed until it failed; then the history's self-tests
# and the metrics.
elapsed "nvme self-test"
jmicron_disk=$(disk_of jmicron)
: >nvme-self-test.tsv
nvme_case() { # NAME COMMAND…: its status and first line said, in nvme-self-test.tsv
    local name=$1 status
    shift
    "$@" >"nvme-self-test-$name.out" 2>"nvme-self-test-$name.err"
    status=$?
    printf '%s\t%s\t%s\n' "$name" "$status" "$(grep -m 1 . "nvme-self-test-$name.err")" >>nvme-self-test.tsv
}
nvme_case asmedia "$installed_self_test" usb-nvme "/dev/$(disk_of asmedia)" short
mark nvme-self-test-asmedia
history=/tmp/nvme-self-test-history.db
: >nvme-self-test.jsonl
coproc ENGINE { exec "$MACHINE_DRIVER" engine "$installed_library" 2>engine-self-test.err; }
engine_pid=$ENGINE_PID
ask() { # REQUEST: the engine's answer in $answer, and a line of nvme-self-test.jsonl
    if ! { printf '%b\n' "$1" >&"${ENGINE[1]}" && IFS= read -r -t 120 answer <&"${ENGINE[0]}"; }; then
        broken "the engine didn't answer: $(cat engine-self-test.err)"
    fi
    printf '%s\n' "$answer" >>nvme-self-test.jsonl
}
running() { # whether the last reading has the JMicron bridge's drive running a test
    printf '%s' "$answer" | python3 -c 'import json, sys
r = json.load(sys.stdin)["health"].get(sys.argv[1], {})
sys.exit(0 if "running" in r.get("drive_self_test", {}) else 1)' "$jmicron_disk"
}
follow() { # SECONDS: reads once, then after the test's time (the gadget's) until it has ended
    ask "all\t$history"
    sleep "$1"
    for _ in $(seq 100); do
        ask "all\t$history"
        running || return 0
        sleep 1
    done
}
nvme_case cli-short env HOME=/root "$installed_program" --drive-self-test "/dev/$jmicron_disk" short
follow 8
nvme_case cli-short-again env HOME=/root "$installed_program" --drive-self-test "/dev/$jmicron_disk" short
nvme_case cli-abort env HOME=/root "$installed_program" --drive-self-test "/dev/$jmicron_disk" abort
ask "self-test\t$jmicron_disk\textended"
follow 4
ask "history-self-tests\t$history\t$jmicron_disk"
eval "exec ${ENGINE[1]}>&-"
wait "$engine_pid"
HOME=/root "$installed_program" --metrics >nvme-self-test.prom 2>nvme-self-test-metrics.err
mark nvme-self-test-jmicron
elapsed "done"
