#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# One boot of the machine test: Debian's own kernel (the linux-image-amd64 installed here) booted
# under QEMU with emulated drives, so that Halvora's reads go through the real kernel drivers.
#
#   machine_test.sh BOOT_FOLDER SOURCE_FOLDER BUILD_FOLDER DRIVER PYTHON GADGET
#
# (DRIVER: machine_driver; PYTHON: Debian's own, which has the Prometheus client; GADGET: the test
# gadget's program, usb-bridge-gadget.)
# BOOT_FOLDER holds one device configuration (see README.md beside this script): boot.sh, sourced
# here, gives the drives (QEMU arguments for images it makes), the kernel modules to load, the
# guest's variables and what the host does at a step the guest asks for; cases.sh runs inside the
# guest and leaves its results in the results share; check.py judges them here afterwards.
#
# The guest starts from a small initramfs made here from busybox-static and the kernel's own
# modules, mounts this machine's root read-only over virtio-9p under a tmpfs overlay (so it runs
# the build's own programs on this machine's libraries and may write anywhere), and a second 9p
# share for the results; it runs the boot's cases once and powers off. Nothing is downloaded.
# A machine that can't run it (no QEMU, no kernel in /boot, not root) skips it: exit 77.
set -u
export PATH="$PATH:/usr/sbin:/sbin"
boot_dir=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
build_dir=$(cd "$3" && pwd)
driver=$(realpath "$4")
python=$5
gadget=$(realpath "$6")
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=/dev/null
source "$(dirname "$0")/../main/root_only.sh"
[ "$(id -u)" -eq 0 ] || skip "not root: the guest reads this machine's root and /boot as root does"
for p in qemu-system-x86_64 cpio modprobe readelf "$python" /lib/systemd/systemd-udevd smartctl; do
    command -v "$p" >/dev/null || skip "$p is not installed"
done
busybox=/bin/busybox
if [ ! -x "$busybox" ] || LC_ALL=C readelf -l "$busybox" 2>/dev/null | grep -q INTERP; then
    skip "no statically linked busybox (busybox-static)"
fi
# The newest kernel in /boot whose modules are installed.
kernel="" kver=""
for k in $(printf '%s\n' /boot/vmlinuz-* | sort -V); do
    v=${k#/boot/vmlinuz-}
    [ -r "$k" ] && [ -d "/lib/modules/$v" ] && kernel=$k kver=$v
done
[ -n "$kernel" ] || skip "no kernel in /boot with its modules in /lib/modules (linux-image-amd64)"

# The guest is judged by the work it did, counted in QEMU's own processor time, not by the seconds
# that passed: on a busy machine it waits for a core and runs slower, never wrongly. It fails when it
# used this many seconds of the processor without progress (nothing new in the results share, nor on
# its console while it boots), or this many in all without powering off; or when, for this many
# seconds of the wall clock, it showed nothing and neither ran, nor waited for a core, nor for the
# disk (a guest idling while nothing answers it): a starved guest always waits for one of those.
quiet_limit=${MACHINE_TEST_QUIET_LIMIT:-120}
limit=${MACHINE_TEST_LIMIT:-900}
idle_limit=${MACHINE_TEST_IDLE_LIMIT:-180}
work=$(mktemp -d)
qemu_pid=""
cleanup() {
    [ -n "$qemu_pid" ] && kill "$qemu_pid" 2>/dev/null
    # MACHINE_TEST_KEEP=FOLDER keeps the results share and the guest's console there, to look at.
    [ -n "${MACHINE_TEST_KEEP:-}" ] && mkdir -p "$MACHINE_TEST_KEEP" &&
        cp -r "$results/." "$work/console.log" "$MACHINE_TEST_KEEP/" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
results=$work/results
mkdir -p "$work/initramfs" "$results/steps"
chmod 755 "$work"

# ---- The initramfs: busybox, and the modules that mount the root (with what they depend on, in
# the order modprobe loads them).
initramfs=$work/initramfs
mkdir -p "$initramfs"/{bin,modules,proc,sys,dev,lower,upper,new}
cp "$busybox" "$initramfs/bin/busybox"
root_modules=""
for m in virtio_pci 9pnet_virtio 9p overlay; do
    deps=$(modprobe -S "$kver" --show-depends "$m" 2>/dev/null) || skip "the kernel $kver has no module $m"
    root_modules+="$deps"$'\n'
done
for ko in $(echo "$root_modules" | awk '$1 == "insmod" && !seen[$2]++ { print $2 }'); do
    name=$(basename "$ko")
    case "$name" in
        *.ko) cp "$ko" "$initramfs/modules/$name" ;;
        *.ko.xz) name=${name%.xz} && xz -dc "$ko" >"$initramfs/modules/$name" ;;
        *.ko.zst) name=${name%.zst} && zstd -qdc "$ko" >"$initramfs/modules/$name" ;;
        *) skip "can't unpack the module $ko" ;;
    esac || skip "can't unpack the module $ko"
    echo "$name" >>"$initramfs/modules/order"
done
[ -s "$initramfs/modules/order" ] || skip "the kernel $kver's modules can't be listed"
cp "$here/guest_init.sh" "$initramfs/init"
chmod 755 "$initramfs/init" "$initramfs/bin/busybox"
(cd "$initramfs" && find . | cpio -o -H newc --quiet >"$work/initramfs.cpio") || exit 1

# ---- The boot: its drives, modules and variables.
boot_modules=()
qemu_args=()
# shellcheck source=/dev/null
. "$boot_dir/boot.sh"
mkdir -p "$work/images"
boot_devices "$work/images" || exit 1
# The build's Debian package (./scripts/package.sh leaves it in the build's package/) when it is
# newer than the build's program: install_for_desk installs it with dpkg, else the build itself.
package=$(find "$build_dir/package" -maxdepth 1 -name 'halvora_*.deb' -newer "$build_dir/bin/halvora" 2>/dev/null |
    head -n 1)
{
    printf 'MACHINE_SOURCE=%q\nMACHINE_BUILD=%q\nMACHINE_DRIVER=%q\n' "$source_dir" "$build_dir" "$driver"
    printf 'MACHINE_PACKAGE=%q\n' "$package"
    printf 'MACHINE_GADGET=%q\n' "$gadget"
    printf 'MACHINE_LIB=%q\nMACHINE_CASES=%q\n' "$here/guest_lib.sh" "$boot_dir/cases.sh"
    printf 'MACHINE_MODULES=%q\n' "${boot_modules[*]}"
    boot_env
} >"$results/boot.env"

# Asks QEMU's monitor to carry out one command (a JSON object); prints its answer.
qmp() {
    "$python" "$here/qmp.py" "$work/qmp.sock" "$1"
}

# ---- The run: QEMU with one virtual CPU and no network, the guest's console in a file; the
# steps the guest asks for are carried out here while it waits. With KVM where this machine lets us
# open it (QEMU falls back to emulation where KVM still fails), else emulated (TCG): the same
# kernel, modules and cases either way. Under emulation on a busy host the kernel's early check of
# the timer's interrupt can miss its window and panic the boot ("IO-APIC + timer doesn't work");
# no_timer_check skips that check, which emulated hardware doesn't need.
accel=tcg
if [ -c /dev/kvm ] && { : <>/dev/kvm; } 2>/dev/null; then
    accel=kvm:tcg
fi
# A KVM that opens but runs no kernel (some nested machines') never reaches the guest's own log,
# however much of the processor it spins: after this much of it, the guest boots again emulated.
# What one boot learnt of this machine's KVM holds for the others, of every build and clone, until
# the machine restarts.
kvm_limit=${MACHINE_TEST_KVM_LIMIT:-30}
kvm_verdict=/run/halvora-machine-test-kvm
boot_id=$(cat /proc/sys/kernel/random/boot_id 2>/dev/null)
if [ "$accel" != tcg ] && [ "$(cat "$kvm_verdict" 2>/dev/null)" = "$boot_id runs nothing" ]; then
    echo "KVM runs no guest here (an earlier boot found): emulated (TCG)"
    accel=tcg
fi
ticks=$(getconf CLK_TCK)
# The watch below looks at QEMU five times a second for minutes: it reads /proc with the shell's own
# builtins, starting no process.
# QEMU's processor time so far, user and system, all its threads (a KVM guest's own time included),
# in clock ticks, into cpu: /proc/PID/stat's 14th and 15th fields, counted after the name in
# parentheses, which may hold spaces.
processor_time() {
    local stat
    { read -r stat <"/proc/$qemu_pid/stat"; } 2>/dev/null || return 1
    # shellcheck disable=SC2086 # the fields, split
    set -- ${stat##*) }
    cpu=$((${12} + ${13}))
}
# Whether one of QEMU's threads waits for the disk or is stopped (a guest so held isn't hung), into
# held, and the nanoseconds its threads have waited for a core so far (the second of each thread's
# schedstat), into waited.
activity() {
    local task key value b
    held=free waited=0
    for task in /proc/"$qemu_pid"/task/*; do
        { while read -r key value; do
            [ "$key" = State: ] || continue
            case $value in D* | T* | t*) held=held ;; esac
            break
        done <"$task/status"; } 2>/dev/null
        { read -r _ b _ <"$task/schedstat"; } 2>/dev/null && waited=$((waited + b))
    done
}
# Which accelerator the guest runs on, as QEMU's monitor answers once it is up.
accelerator() {
    qmp '{"execute": "query-kvm"}' 2>/dev/null | "$python" -c '
import json, sys
print("KVM" if json.load(sys.stdin)["return"]["enabled"] else "TCG (emulated)")' 2>/dev/null
}
# How far the guest has come: its console, and everything it has written to the results share
# (its own log, and what a long case writes to a file of its own).
progress() {
    find "$work/console.log" "$results" -type f -printf '%s %p\n' 2>/dev/null | cksum
}
# Boots the guest with the accelerator $1 and watches it until it powers off or is stopped: sets
# timed_out to why it was stopped, cpu to the processor time it used, used to its accelerator.
boot() {
    rm -f "$work/qmp.sock"
    : >"$work/console.log"
    start=$SECONDS
    qemu-system-x86_64 -machine "pc,accel=$1" -m 1024 -smp 1 -nodefaults -no-user-config -display none \
        -no-reboot -nic none -serial "file:$work/console.log" -qmp "unix:$work/qmp.sock,server=on,wait=off" \
        -kernel "$kernel" -initrd "$work/initramfs.cpio" \
        -append "console=ttyS0 panic=-1 loglevel=4 quiet no_timer_check" \
        -virtfs "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap" \
        -virtfs "local,path=$results,mount_tag=results,security_model=none" \
        "${qemu_args[@]}" >"$work/qemu.log" 2>&1 &
    qemu_pid=$!
    timed_out=""
    used=""
    cpu=0
    local now seen last_progress=0 held waited rest_since rest_cpu rest_waited
    seen=$(progress)
    # A rest: since rest_since, the guest showed nothing and used, and waited for, next to none of a
    # core (an idle guest's timer still ticks): a twentieth of the time, and a second, at most.
    rest() { rest_since=$SECONDS rest_cpu=$cpu rest_waited=$waited; }
    activity
    rest
    while kill -0 "$qemu_pid" 2>/dev/null; do
        processor_time || break
        activity
        if [ "$held" = held ] || [ $(((cpu - rest_cpu) * 20)) -gt $(((SECONDS - rest_since + 20) * ticks)) ] ||
            [ $(((waited - rest_waited) / 50000000)) -gt $((SECONDS - rest_since + 20)) ]; then
            rest
        fi
        [ -n "$used" ] || [ ! -S "$work/qmp.sock" ] || used=$(accelerator)
        for request in "$results"/steps/*; do
            case "$request" in *.done | *\*) continue ;; esac
            [ -e "$request.done" ] && continue
            name=$(basename "$request")
            boot_step "$name" >"$request.tmp" 2>&1
            echo "status $?" >>"$request.tmp"
            mv "$request.tmp" "$request.done"
            # The guest waited on this machine meanwhile.
            last_progress=$cpu
            rest
        done
        now=$(progress)
        if [ "$now" != "$seen" ]; then
            seen=$now
            last_progress=$cpu
            rest
        fi
        if [ "$used" = KVM ] && [ ! -e "$results/guest.log" ] && [ "$cpu" -ge $((kvm_limit * ticks)) ]; then
            timed_out=kvm
        elif [ $((cpu - last_progress)) -ge $((quiet_limit * ticks)) ]; then
            timed_out="made no progress in $quiet_limit s of its processor time"
        elif [ "$cpu" -ge $((limit * ticks)) ]; then
            timed_out="didn't power off within $limit s of its processor time"
        elif [ $((SECONDS - rest_since)) -ge "$idle_limit" ]; then
            timed_out="showed nothing and used no processor for $idle_limit s"
        fi
        if [ -n "$timed_out" ]; then
            kill "$qemu_pid"
            break
        fi
        sleep 0.2
    done
    wait "$qemu_pid" 2>/dev/null
    qemu_pid=""
}
# A guest that installs the package does so over this machine's dpkg records and folders, which it
# sees live: a test that installs or removes the package here meanwhile, of this run or another,
# would change them under the guest's dpkg, and its purge's account. Such a guest boots within a
# share of the turn those tests take whole (tests/package/dpkg_turn.sh): guests share it, and those
# tests wait for them, as they for those tests. The wait counts against none of the guest's limits.
if [ -n "$package" ] && grep -q '^[^#]*install_for_desk' "$boot_dir/cases.sh"; then
    # shellcheck source=tests/package/dpkg_turn.sh
    source "$here/../package/dpkg_turn.sh"
    share_dpkg_turn "the machine test's $(basename "$boot_dir") boot (process $$)"
fi
boot "$accel"
if [ "$timed_out" = kvm ]; then
    echo "KVM ran no guest here (nothing after $((cpu / ticks)) s of the processor): booting again emulated (TCG)"
    echo "$boot_id runs nothing" >"$kvm_verdict"
    boot tcg
fi
echo "the guest ran $((SECONDS - start)) s, $((cpu / ticks)) s of QEMU's processor time, on ${used:-accel=$accel} (kernel $kver)"

failed=""
if [ -n "$timed_out" ]; then
    echo "FAIL: the guest $timed_out"
    failed=yes
elif [ ! -s "$results/status" ]; then
    echo "FAIL: the guest ended before its cases did"
    failed=yes
elif [ "$(cat "$results/status")" != 0 ]; then
    echo "FAIL: the guest's cases ended with status $(cat "$results/status")"
    failed=yes
fi
if [ -n "$failed" ]; then
    echo "--- QEMU:"
    cat "$work/qemu.log"
    echo "--- the guest's console (last lines):"
    tail -n 40 "$work/console.log"
    echo "--- the guest's own log (last lines):"
    tail -n 60 "$results/guest.log" 2>/dev/null
    exit 1
fi

# ---- The checks, here, against what the boot configured.
(
    set -a
    # shellcheck source=/dev/null
    . "$results/boot.env"
    set +a
    PYTHONPATH="$here" "$python" "$boot_dir/check.py" "$results"
)
status=$?
if [ "$status" -ne 0 ]; then
    echo "--- the guest's own log (last lines):"
    tail -n 60 "$results/guest.log"
    exit 1
fi
echo "ok"
