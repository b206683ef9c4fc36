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
#   - a virtio disk;
#   - a paravirtual SCSI controller, empty at boot.
# While the guest runs, a step sets controller A's critical warning "reliability degraded"
# through QEMU's monitor, and steps plug a SCSI disk into the empty controller and pull it out:
# a GPT with two named partitions, the first holding a labelled ext4 file system.
boot_modules=(nvme ahci sd_mod sg xhci_pci usb_storage virtio_blk virtio_scsi)

nvme_a_serial=HALVORA-NVME-A nvme_a_mib=256
nvme_b_serial=HALVORA-NVME-B nvme_b_mib=128 nvme_b_warning=8
sata_model="HALVORA SATA DISK" sata_serial=HALVORA-SATA-1 sata_firmware=HV01 sata_mib=192 sata_rpm=7200
usb_serial=HALVORA-USB-1 usb_mib=96
virtio_serial=HALVORA-VIRTIO-1 virtio_mib=64
hotplug_model="HALVORA HOTPLUG" hotplug_serial=HALVORA-HOTPLUG-1 hotplug_mib=64
hotplug_names="Halvora Data,Halvora Spare" hotplug_label=HOTPLUG-DATA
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

# Writes a GPT (both copies) with one partition for each comma-separated NAME, the disk's usable
# sectors from 2048 split evenly between them, each of Linux's file-system type; prints each
# partition's first sector and count.
gpt() { # IMAGE SECTORS NAMES
    "$python" -c '
import struct, sys, uuid, zlib
path, sectors, names = sys.argv[1], int(sys.argv[2]), sys.argv[3].split(",")
linux = uuid.UUID("0fc63daf-8483-4772-8e79-3d69d8477de4").bytes_le
first, last = 2048, sectors - 34
size = (last + 1 - first) // len(names)
entries = bytearray(128 * 128)
for i, name in enumerate(names):
    start = first + i * size
    struct.pack_into("<16s16sQQQ72s", entries, 128 * i, linux, uuid.uuid4().bytes_le, start, start + size - 1, 0,
                     name.encode("utf-16-le"))
    print(start, size)
disk = uuid.uuid4().bytes_le
def header(mine, other, table):
    h = struct.pack("<8sIIIIQQQQ16sQIII", b"EFI PART", 0x10000, 92, 0, 0, mine, other, 34, last, disk, table, 128,
                    128, zlib.crc32(entries))
    return h[:16] + struct.pack("<I", zlib.crc32(h)) + h[20:]
with open(path, "r+b") as f:
    f.seek(446)  # the protective MBR: one partition of type EE over the whole disk
    f.write(struct.pack("<B3sB3sII", 0, b"\x00\x02\x00", 0xEE, b"\xfe\xff\xff", 1, min(sectors - 1, 0xFFFFFFFF)))
    f.seek(510)
    f.write(b"\x55\xaa")
    f.seek(512)
    f.write(header(1, sectors - 1, 2))
    f.seek(1024)
    f.write(entries)
    f.seek((sectors - 33) * 512)
    f.write(entries)
    f.seek((sectors - 1) * 512)
    f.write(header(sectors - 1, 1, sectors - 33))
' "$1" "$2" "$3"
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
    # The disk plugged in while the guest runs: its first partition's file system made in place.
    local parts start sectors
    truncate -s "${hotplug_mib}M" "$dir/hotplug.img" &&
        parts=$(gpt "$dir/hotplug.img" $((hotplug_mib * 2048)) "$hotplug_names") || return 1
    read -r start sectors <<<"$parts"
    mkfs.ext4 -q -F -L "$hotplug_label" -E offset=$((start * 512)) "$dir/hotplug.img" $((sectors / 2))k || return 1
    qemu_args+=(-drive "if=none,id=hotplug,file=$dir/hotplug.img,format=raw")
    qemu_args+=(
        -device "nvme,id=nvmea,serial=$nvme_a_serial,drive=nvme_a"
        -device "nvme,id=nvmeb,serial=$nvme_b_serial,smart_critical_warning=$nvme_b_warning"
        -device "nvme-ns,bus=nvmeb,nsid=2,drive=nvme_b"
        -device "ahci,id=ahci"
        -device "ide-hd,bus=ahci.0,drive=sata,model=$sata_model,serial=$sata_serial,ver=$sata_firmware,rotation_rate=$sata_rpm"
        -device "qemu-xhci,id=xhci"
        -device "usb-storage,bus=xhci.0,drive=usb,serial=$usb_serial"
        -device "virtio-blk-pci,drive=virtio,serial=$virtio_serial"
        -device "virtio-scsi-pci,id=hotscsi"
    )
}

# The variables the guest's cases and the host's checks read.
boot_env() {
    local v
    for v in nvme_a_serial nvme_a_mib nvme_b_serial nvme_b_mib nvme_b_warning nvme_temperature_k \
        nvme_warning_k nvme_critical_k nvme_a_running_warning nvme_b_running_threshold_k \
        sata_model sata_serial sata_firmware sata_mib sata_rpm usb_serial usb_mib virtio_serial virtio_mib \
        hotplug_model hotplug_serial hotplug_mib hotplug_names hotplug_label; do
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
        plug)
            qmp "{\"execute\": \"device_add\", \"arguments\": {\"driver\": \"scsi-hd\", \"id\": \"hotdisk\",
                  \"bus\": \"hotscsi.0\", \"drive\": \"hotplug\", \"product\": \"$hotplug_model\",
                  \"serial\": \"$hotplug_serial\"}}"
            ;;
        unplug)
            qmp '{"execute": "device_del", "arguments": {"id": "hotdisk"}}'
            ;;
        *)
            echo "no step $1"
            return 1
            ;;
    esac
}
