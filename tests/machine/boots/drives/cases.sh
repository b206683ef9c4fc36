#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck disable=SC2154 # the boot's variables (boot.sh's boot_env) come from the environment
# The drives boot's cases, in the guest, in the results share: each leaves what it saw in files
# named after it, which check.py judges on the host. Setting up (the install, the users, the bus
# and polkitd) must work, else the cases end at once with status 1.
set -u
# shellcheck source=tests/machine/guest_lib.sh
. "$MACHINE_LIB"

broken() {
    echo "FAILED: $*"
    exit 1
}

# ---- The kernel's names for the drives, by the serial numbers they were given.
trimmed() { sed 's/[[:space:]]*$//' "$1"; }
controller_with_serial() {
    local c
    for c in /sys/class/nvme/nvme*; do
        [ "$(trimmed "$c/serial")" = "$1" ] && basename "$c"
    done
}
namespace_disk() {
    local n
    for n in "/sys/class/nvme/$1"/nvme*n*; do
        [[ $(basename "$n") =~ ^nvme[0-9]+n[0-9]+$ ]] && basename "$n"
    done
}
disk_with_vendor() {
    local d
    for d in /sys/block/sd*; do
        [ "$(trimmed "$d/device/vendor")" = "$1" ] && basename "$d"
    done
}
nvme_a=$(controller_with_serial "$nvme_a_serial")
nvme_b=$(controller_with_serial "$nvme_b_serial")
if [ -z "$nvme_a" ] || [ -z "$nvme_b" ]; then
    broken "the NVMe controllers aren't there: $(ls /sys/class/nvme)"
fi
nvme_a_disk=$(namespace_disk "$nvme_a")
nvme_b_disk=$(namespace_disk "$nvme_b")
sata_disk=$(disk_with_vendor ATA)
# shellcheck disable=SC2034 # written to names.env below
usb_disk=$(disk_with_vendor QEMU)
virtio_disk=$(basename /sys/block/vd*)
# shellcheck disable=SC2034 # written to names.env below
nvme_b_nsid=$(cat "/sys/block/$nvme_b_disk/nsid")
found=(nvme_a nvme_b nvme_a_disk nvme_b_disk nvme_b_nsid sata_disk usb_disk virtio_disk)
for v in "${found[@]}"; do
    [ -n "${!v}" ] || broken "no $v: $(ls /sys/block)"
done
for v in "${found[@]}"; do printf '%s=%s\n' "$v" "${!v}"; done >names.env
cat names.env
# Where udev says each disk is attached: its by-path links, with the disk each names.
for link in /dev/disk/by-path/*; do
    [ -e "$link" ] && printf '%s %s\n' "$(basename "$link")" "$(basename "$(readlink -f "$link")")"
done >by-path.txt

# ---- Halvora installed for every user, a user the rule grants the read-health action and one it
# doesn't, on a system bus with polkitd, and a pkexec that notes who ran it.
elapsed "installing"
install_for_desk desk || broken "can't set up Halvora for the person at the desk"
useradd -m visitor || broken "can't add the user without the rule"
library=$installed_library
helper=$installed_helper

# ---- As root, through the C interface: every drive, then again in the same engine once controller
# A's critical warning was set through QEMU's monitor and controller B's over-temperature
# threshold lowered below its temperature.
elapsed "root"
coproc ENGINE { exec "$MACHINE_DRIVER" engine "$library" 2>engine-root.err; }
# bash drops ENGINE_PID as soon as it notices the engine has ended, which may be before the
# wait below: the wait takes the number kept here.
engine_pid=$ENGINE_PID
ask_engine() {
    echo all >&"${ENGINE[1]}" && IFS= read -r -t 120 line <&"${ENGINE[0]}" && printf '%s\n' "$line"
}
ask_engine >root.json || broken "the engine didn't answer: $(cat engine-root.err)"
# What the kernel counts as commands that ended in an error, after that read: for the checks' words.
for v in sata usb; do
    d=${v}_disk
    cat "/sys/block/${!d}/device/ioerr_cnt" >"ioerr-$v.txt" 2>/dev/null
done
step warn-running >step-warn-running.log || broken "the step: $(cat step-warn-running.log)"
"$MACHINE_DRIVER" nvme-temperature-threshold "/dev/$nvme_b" "$nvme_b_running_threshold_k" ||
    broken "can't lower controller B's temperature threshold"
ask_engine >running.json || broken "the engine didn't answer again: $(cat engine-root.err)"
eval "exec ${ENGINE[1]}>&-"
wait "$engine_pid"

# ---- As root without the device database's records (a minimal system, a sandbox that can't read
# /run/udev): every drive again, in a mount namespace where /run/udev is empty.
elapsed "no udev"
echo all | unshare --mount sh -c 'mount -t tmpfs none /run/udev && exec "$0" engine "$1"' \
    "$MACHINE_DRIVER" "$library" >no-udev.json 2>no-udev.err

# ---- As root, the metrics mode.
elapsed "metrics"
HOME=/root "$installed_program" --metrics >root.prom 2>root-metrics.err
echo $? >root-metrics.status

# ---- As the person at the desk, whom the rule grants the action: through pkexec and the helper.
elapsed "desk"
echo all | as_user desk "$MACHINE_DRIVER" engine "$library" >desk.json 2>desk.err

# ---- A user without the rule: the engine, then the metrics mode, each asking at most once.
elapsed "visitor"
calls() { grep -c "^visitor " /run/pkexec-calls; }
echo all | as_user visitor "$MACHINE_DRIVER" engine "$library" >visitor.json 2>visitor.err
calls >visitor-engine.calls
started=$(date +%s%N)
as_user visitor "$installed_program" --metrics >visitor.prom 2>visitor-metrics.err
echo $? >visitor-metrics.status
echo $((($(date +%s%N) - started) / 1000000)) >visitor-metrics.ms
echo "$(($(calls) - $(cat visitor-engine.calls)))" >visitor-metrics.calls
cp /run/pkexec-calls pkexec-calls.log

# ---- The installed helper on the real nodes, as pkexec runs it: what it reads and what it
# refuses untouched. Nodes of other shapes are made under names it accepts.
elapsed "helper"
node_like() { # NODE b|c DEV_FILE: a node with the numbers in a sysfs "dev" file
    # shellcheck disable=SC2046 # the major and the minor, two words
    mknod "$1" "$2" $(tr : ' ' <"$3")
}
node_like /dev/sdzy b "/sys/block/$sata_disk/${sata_disk}1/dev"
node_like /dev/sdzx b "/sys/block/$virtio_disk/dev"
node_like /dev/nvme97 b "/sys/block/$nvme_a_disk/dev"
mknod /dev/nvme98 c 1 3
ln -s "$sata_disk" /dev/sdzw
: >helper.tsv
helper_case() { # NAME EXPECTED EXPECTED_WORDS ARGUMENTS…: EXPECTED is read, refused, gone or usage
    local name=$1 expected=$2 words=$3 status
    shift 3
    "$helper" "$@" >"helper-$name.out" 2>"helper-$name.err"
    status=$?
    printf '%s\t%s\t%s\t%s\t%s\n' "$name" "$expected" "$status" "$words" "$(head -n 1 "helper-$name.err")" >>helper.tsv
}
helper_case ata-disk read "" ata "/dev/$sata_disk"
helper_case nvme-a read "" nvme "/dev/$nvme_a" 1
helper_case nvme-b read "" nvme "/dev/$nvme_b" "$nvme_b_nsid"
# One run for a whole check round: a block for each drive, in the order asked.
helper_case round read "" ata "/dev/$sata_disk" nvme "/dev/$nvme_a" 1 nvme "/dev/$nvme_b" "$nvme_b_nsid"
helper_case ata-partition usage "reads only" ata "/dev/${sata_disk}1"
helper_case nvme-partition usage "reads only" nvme "/dev/${nvme_a_disk}p1" 1
helper_case nvme-namespace usage "reads only" nvme "/dev/$nvme_a_disk" 1
helper_case partition-named-as-disk refused "isn't a whole SCSI disk" ata /dev/sdzy
helper_case virtio-named-as-disk refused "isn't a whole SCSI disk" ata /dev/sdzx
helper_case namespace-named-as-controller refused "isn't an NVMe controller's character device" nvme /dev/nvme97 1
helper_case other-major-named-as-controller refused "isn't an NVMe controller" nvme /dev/nvme98 1
helper_case link refused "is a link" ata /dev/sdzw
helper_case missing gone "isn't there" ata /dev/sdzz

# ---- The drive's own self-test on the SATA disk, QEMU's AHCI disk, which runs SMART self-tests
# and keeps their log: started and stopped through the installed self-test helper as root, and
# through pkexec as the person at the desk (refused until a second rule grants its own action, and
# refused to a user without any rule). After each, the disk's log read with the self-test table's
# own command and by Debian's smartctl. Then what QEMU's NVMe controller says of its self-test.
elapsed "self-test"
sata_only="sata=/dev/$sata_disk"
pkexec_self_test() { # USER ACTION
    as_user "$1" pkexec --disable-internal-agent "$installed_self_test" ata "/dev/$sata_disk" "$2"
}
: >self-test.tsv
self_test_case before "$sata_only" -
self_test_case root-short "$sata_only" "$installed_self_test" ata "/dev/$sata_disk" short
self_test_case root-extended "$sata_only" "$installed_self_test" ata "/dev/$sata_disk" extended
self_test_case root-abort "$sata_only" "$installed_self_test" ata "/dev/$sata_disk" abort
self_test_case desk-without-rule "$sata_only" pkexec_self_test desk short
self_test_case visitor "$sata_only" pkexec_self_test visitor short
grant_self_test desk || broken "polkitd never granted the self-test's action to the person at the desk"
self_test_case desk-short "$sata_only" pkexec_self_test desk short
self_test_case desk-extended "$sata_only" pkexec_self_test desk extended
"$MACHINE_DRIVER" nvme-pages "/dev/$nvme_a" 1 nvme-a || broken "can't read controller A directly"
smartctl -c "/dev/$nvme_a" >nvme-a-capabilities.smartctl.txt 2>&1

# ---- Hooks for Halvora's own self-test, each run once the installed build has its part. The
# engine's (root's readings carry drive_self_test): it starts a test as root and as the person at
# the desk through pkexec and refuses the user without a rule, then reads every drive again. The
# history's (the library has zv_history_self_tests): that reading recorded, and the history's
# self-tests. The command line's (the engine's, and --help lists --drive-self-test):
# --drive-self-test as root and for that user, and the metrics mode. engine-self-test.ran,
# history-self-test.ran and cli-self-test.ran tell check.py which to judge.
engine_request() { # USER REQUEST: one request of the driver's engine mode, as USER
    printf '%b\n' "$2" | as_user "$1" "$MACHINE_DRIVER" engine "$installed_library"
}
if grep -q '"drive_self_test"' root.json; then
    elapsed "the engine's self-test"
    : >engine-self-test.ran
    self_test_case engine-root-short "$sata_only" engine_request root "self-test\t$sata_disk\tshort"
    self_test_case engine-desk-extended "$sata_only" engine_request desk "self-test\t$sata_disk\textended"
    self_test_case engine-visitor "$sata_only" engine_request visitor "self-test\t$sata_disk\tshort"
    if nm -D --defined-only "$installed_library" | grep -q ' zv_history_self_tests$'; then
        : >history-self-test.ran
        history=/tmp/self-test-history.db
        engine_request root "all\t$history\nhistory-self-tests\t$history\t$sata_disk" >engine-self-test-health.json
    else
        engine_request root all >engine-self-test-health.json
    fi
fi
if [ -e engine-self-test.ran ] && HOME=/root "$installed_program" --help 2>/dev/null | grep -q -- --drive-self-test; then
    elapsed "the command line's self-test"
    : >cli-self-test.ran
    # The drive named by its device.
    self_test_case cli-root-short "$sata_only" env HOME=/root "$installed_program" --drive-self-test "/dev/$sata_disk" short
    self_test_case cli-visitor "$sata_only" as_user visitor "$installed_program" --drive-self-test "/dev/$sata_disk" short
    HOME=/root "$installed_program" --metrics >self-test.prom 2>self-test-metrics.err
fi

# ---- A file system the kernel made read-only after an error: ext4 on the SATA disk's partition,
# mounted with errors=remount-ro, then an error raised through ext4's own trigger. The engine
# refuses a self-test with a sentence naming the mount (and so does --drive-self-test), but not an
# abort; once it is unmounted, the test starts again. read-only-self-test.ran tells check.py.
if [ -e engine-self-test.ran ]; then
    elapsed "read-only after an error"
    part=${sata_disk}1 data=/mnt/halvora-data
    mkdir -p "$data"
    if modprobe ext4 && mkfs.ext4 -q -F "/dev/$part" && mount -o errors=remount-ro "/dev/$part" "$data"; then
        : >read-only-self-test.ran
        echo 1 >"/sys/fs/ext4/$part/trigger_fs_error"
        grep -F " $data " /proc/self/mountinfo >read-only.mountinfo
        cat "/sys/fs/ext4/$part/errors_count" >read-only.errors_count
        touch "$data/written" 2>read-only.touch
        self_test_case engine-read-only "$sata_only" engine_request root "all\nself-test\t$sata_disk\tshort"
        self_test_case engine-read-only-abort "$sata_only" engine_request root "self-test\t$sata_disk\tabort"
        if [ -e cli-self-test.ran ]; then
            self_test_case cli-read-only "$sata_only" env HOME=/root "$installed_program" --drive-self-test \
                "/dev/$sata_disk" short
        fi
        umount "$data" || broken "can't unmount $data"
        self_test_case engine-unmounted "$sata_only" engine_request root "all\nself-test\t$sata_disk\tshort"
    else
        echo "no ext4 file system on /dev/$part" >read-only.failed
    fi
fi

# ---- A disk plugged in while the engine watches, as the person at the desk (udev's events need no
# privileges), then pulled out. The watch's lines go to watch.log; the first report of the disk, made
# by the first scan after udev's events, to hotplug.json: check.py wants udev's facts in it.
elapsed "hot-plug"
coproc WATCH { as_user desk "$MACHINE_DRIVER" watch "$library" 2>watch.err; }
watch_pid=$WATCH_PID
: >watch.log
watched() { # PATTERN: the watch's lines until one matches PATTERN (grep -E), each waited for at most 120 s
    local line
    while IFS= read -r -t 120 line <&"${WATCH[0]}"; do
        printf '%s\n' "$line" >>watch.log
        if grep -qE -- "$1" <<<"$line"; then
            printf '%s\n' "$line"
            return 0
        fi
    done
    return 1
}
# udev is held while the disk comes, for two of the watch's rescans, so the disk and its partitions
# are there without udev's record of them, as on a busy machine where udev is slow: the watch must
# wait for udev, not report what the kernel alone knows.
hold_udev_while_plugging() {
    local udevd before
    udevd=$(pgrep -x systemd-udevd | tr '\n' ' ')
    before=$(ls /sys/class/block | wc -l)
    # shellcheck disable=SC2086
    kill -STOP $udevd
    step plug >step-plug.log
    local status=$?
    for _ in $(seq 1200); do
        [ "$status" -eq 0 ] && [ "$(ls /sys/class/block | wc -l)" -le "$before" ] || break
        sleep 0.1
    done
    [ "$status" -ne 0 ] || sleep 12
    # shellcheck disable=SC2086
    kill -CONT $udevd
    return "$status"
}
if ! watched '^ready$' >/dev/null; then
    echo "the watch didn't report the drives: $(cat watch.err)" >hotplug.failed
elif ! hold_udev_while_plugging; then
    echo "the step: $(cat step-plug.log)" >hotplug.failed
elif ! watched "\"type\":\"added\".*\"serial\":\"$hotplug_serial\"" >hotplug.json; then
    echo "no drive added: $(cat watch.err)" >hotplug.failed
elif ! step unplug >step-unplug.log; then
    echo "the step: $(cat step-unplug.log)" >hotplug.failed
elif ! watched '"type":"removed"' >hotplug-removed.json; then
    echo "no drive removed: $(cat watch.err)" >hotplug.failed
fi
eval "exec ${WATCH[1]}>&-"
wait "$watch_pid"

# ---- The package, when it was the install, purged as apt purge does: nothing of it is left.
if [ -n "$installed_package" ]; then
    elapsed "purge"
    purge_package
fi
elapsed "done"
