# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# Sourced by machine_test.sh, which reads the variables below and provides $python and qmp.
# shellcheck disable=SC2034,SC2154

# The drives boot: one drive of each way Halvora reads or can't read health, each on its own
# controller, each image a sparse file.
#   - NVMe controller A, namespace 1 (partitioned);
#   - NVMe controller B whose only namespace is 2, with a critical warning (read-only) from boot;
#   - an IDE disk on AHCI, which answers ATA SMART (partitioned);
#   - a USB mass-storage disk on xHCI, whose bridge passes no ATA commands;
#   - a virtio disk.
# While the guest runs, a step sets controller A's critical warning "reliability degraded"
# through QEMU's monitor.
boot_modules=(nvme ahci sd_mod sg xhci_pci usb_storage virtio_blk)

nvme_a_serial=HALVORA-NVME-A nvme_a_mib=256
nvme_b_serial=HALVORA-NVME-B nvme_b_mib=128 nvme_b_warning=8
sata_model="HALVORA SATA DISK" sata_serial=HALVORA-SATA-1 sata_firmware=HV01 sata_mib=192 sata_rpm=7200
usb_serial=HALVORA-USB-1 usb_mib=96
virtio_serial=HALVORA-VIRTIO-1 virtio_mib=64
# What QEMU's NVMe controllers report of their temperature, fixed, in kelvin: the composite
# temperature, and the warning and critical limits in their identify data.
nvme_temperature_k=323 nvme_warning_k=343 nvme_critical_k=373
# While the guest runs: controller A's critical warning, and controller B's over-temperature
# threshold, set below its temperature.
nvme_a_running_warning=4 nvme_b_running_threshold_k=320

# Writes a DOS partition table with one Linux partition from sector 2048 to the end.
partition() { # IMAGE SECTORS
    "$python" -c '
import struct, sys
with open(sys.argv[1], "r+b") as f:
    sectors = int(sys.argv[2])
    f.seek(446)
    f.write(struct.pack("<B3sB3sII", 0, b"\xfe\xff\xff", 0x83, b"\xfe\xff\xff", 2048, sectors - 2048))
    f.seek(510)
    f.write(b"\x55\xaa")
' "$1" "$2"
}

# Makes the images in FOLDER and adds the drives to qemu_args.
boot_devices() {
    local dir=$1
    image() { # NAME MIB [partitioned]
        truncate -s "$2M" "$dir/$1.img" || return 1
        [ -z "${3:-}" ] || partition "$dir/$1.img" $(($2 * 2048)) || return 1
        qemu_args+=(-drive "if=none,id=$1,file=$dir/$1.img,format=raw")
    }
    image nvme_a "$nvme_a_mib" partitioned &&
        image nvme_b "$nvme_b_mib" &&
        image sata "$sata_mib" partitioned &&
        image usb "$usb_mib" &&
        image virtio "$virtio_mib" || return 1
    qemu_args+=(
        -device "nvme,id=nvmea,serial=$nvme_a_serial,drive=nvme_a"
        -device "nvme,id=nvmeb,serial=$nvme_b_serial,smart_critical_warning=$nvme_b_warning"
        -device "nvme-ns,bus=nvmeb,nsid=2,drive=nvme_b"
        -device "ahci,id=ahci"
        -device "ide-hd,bus=ahci.0,drive=sata,model=$sata_model,serial=$sata_serial,ver=$sata_firmware,rotation_rate=$sata_rpm"
        -device "qemu-xhci,id=xhci"
        -device "usb-storage,bus=xhci.0,drive=usb,serial=$usb_serial"
        -device "virtio-blk-pci,drive=virtio,serial=$virtio_serial"
    )
}

# The variables the guest's cases and the host's checks read.
boot_env() {
    local v
    for v in nvme_a_serial nvme_a_mib nvme_b_serial nvme_b_mib nvme_b_warning nvme_temperature_k \
        nvme_warning_k nvme_critical_k nvme_a_running_warning nvme_b_running_threshold_k \
        sata_model sata_serial sata_firmware sata_mib sata_rpm usb_serial usb_mib virtio_serial virtio_mib; do
        printf '%s=%q\n' "$v" "${!v}"
    done
}

# The steps the guest asks for.
boot_step() {
    case "$1" in
        warn-running)
            qmp "{\"execute\": \"qom-set\", \"arguments\": {\"path\": \"/machine/peripheral/nvmea\",
                  \"property\": \"smart_critical_warning\", \"value\": $nvme_a_running_warning}}"
            ;;
        *)
            echo "no step $1"
            return 1
            ;;
    esac
}
