# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# Sourced by machine_test.sh, which reads the variables below and provides $python and qmp.
# shellcheck disable=SC2034,SC2154

# The USB bridges boot: an NVMe controller and an IDE disk on AHCI, and in the guest one USB disk
# per gadget below (the test gadget on dummy_hcd, seen by the guest's own usb-storage), each
# answering its bridge's vendor commands from that NVMe controller, or SAT from that IDE disk.
# While the guest runs, a step sets the controller's critical warning through QEMU's monitor.
boot_modules=(nvme ahci sd_mod usb_storage libcomposite usb_f_fs)

nvme_serial=HALVORA-BRIDGED-NVME nvme_mib=64
sata_model="HALVORA BRIDGED SATA" sata_serial=HALVORA-BRIDGED-SATA sata_mib=64
nvme_running_warning=4
# The gadgets, one a line: name, USB vendor:product, what the gadget answers as (its --family)
# and how it fails on purpose or hides its SATA drive from udev's ATA probe (its --fault; "-" for
# not at all). check.py says what each must give. The JMS581's IDs carry SATA or NVMe drives.
gadgets="\
jmicron 152d:0583 jmicron -
asmedia 174c:2362 asmedia -
realtek 0bda:9210 realtek -
sata 152d:0581 sata -
jms581 152d:b581 jmicron -
sata-removable 152d:a581 sata removable
sata-no-smart 152d:0581 sata no-smart
unknown 1209:0001 none -
signature 152d:a583 jmicron signature
short 04e8:4001 asmedia short
illegal 0bda:9211 realtek illegal"

# Makes the images in FOLDER and adds the drives to qemu_args.
boot_devices() {
    local dir=$1
    truncate -s "${nvme_mib}M" "$dir/nvme.img" && truncate -s "${sata_mib}M" "$dir/sata.img" || return 1
    qemu_args+=(
        -drive "if=none,id=nvme,file=$dir/nvme.img,format=raw"
        -drive "if=none,id=sata,file=$dir/sata.img,format=raw"
        -device "nvme,id=nvme,serial=$nvme_serial,drive=nvme"
        -device "ahci,id=ahci"
        -device "ide-hd,bus=ahci.0,drive=sata,model=$sata_model,serial=$sata_serial"
    )
}

# The variables the guest's cases and the host's checks read.
boot_env() {
    local v
    for v in nvme_serial nvme_mib sata_model sata_serial sata_mib nvme_running_warning gadgets; do
        printf '%s=%q\n' "$v" "${!v}"
    done
}

# The steps the guest asks for.
boot_step() {
    case "$1" in
        warn-running)
            qmp "{\"execute\": \"qom-set\", \"arguments\": {\"path\": \"/machine/peripheral/nvme\",
                  \"property\": \"smart_critical_warning\", \"value\": $nvme_running_warning}}"
            ;;
        *)
            echo "no step $1"
            return 1
            ;;
    esac
}
