#!/bin/bash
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
for _ in $(seq 300); do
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
# driver bound to its interface, and whether udev saw the bridge answer SAT (ATA PASS-THROUGH): its
# ATA probe found the SMART feature set, as the device registry reads it.
: >gadgets.tsv
while IFS=$'\t' read -r name udc; do
    disk_on "$udc"
    [ -n "$disk_path" ] || broken "no disk for the gadget $name"
    interface=${disk_path%%/host*}
    usb=${interface%/*}
    driver=$(readlink "$interface/driver")
    read -r vendor <"$usb/idVendor"
    read -r product <"$usb/idProduct"
    sat=no-sat
    [[ $'\n'$(udevadm info --query=property --name="/dev/${disk_path##*/}") == *$'\n'ID_ATA_FEATURE_SET_SMART=* ]] &&
        sat=sat
    printf '%s\t%s\t%s\t%s\t%s\n' "$name" "${disk_path##*/}" "$vendor:$product" "${driver##*/}" "$sat" >>gadgets.tsv
done <udcs.tsv
cat gadgets.tsv

# ---- The health read's three pages: directly from the NVMe controller, and through each gadget
# the tunnel the bridge table gives its IDs, as the engine will read them (WHEN-direct.<page>,
# WHEN-<gadget>.<page> and what the tunnel said in WHEN-<gadget>.txt).
pages() { # WHEN
    "$MACHINE_DRIVER" nvme-pages "/dev/$nvme" 1 "$1-direct" || broken "can't read the NVMe controller directly"
    while IFS=$'\t' read -r name disk ids _ sat; do
        "$MACHINE_DRIVER" tunnel-pages "/dev/$disk" "$ids" "$sat" "$1-$name" >"$1-$name.txt" 2>&1
    done <gadgets.tsv
}
elapsed "pages"
pages start

# ---- Halvora's engine through the C interface of its installed copy: as root, and as the person at
# the desk, whom a polkit rule lets read health through pkexec and the installed helper.
elapsed "installing"
install_for_desk desk || broken "can't set up Halvora for the person at the desk"
elapsed "engine"
echo all | "$MACHINE_DRIVER" engine "$installed_library" >root.json 2>root.err ||
    broken "the engine didn't answer: $(cat root.err)"
echo all | as_user desk "$MACHINE_DRIVER" engine "$installed_library" >desk.json 2>desk.err
cp /run/pkexec-calls pkexec-calls.log

# ---- Once the controller's critical warning was set through QEMU's monitor: the pages again.
elapsed "running"
step warn-running >step-warn-running.log || broken "the step: $(cat step-warn-running.log)"
pages warned
elapsed "done"
