#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Which prefixes an install by root registers polkit's actions for. Run by shell_install_test.sh
# as root in a mount namespace of its own (unshare --mount), where file systems of the test's own
# on /opt and /usr/local hide the machine's: nothing is installed beside a real install. A prefix
# whose helpers' real path someone other than root could change, by a folder, a mount or the image
# file a mount is made of, installs without the actions and says why in the one line the install
# gives; a prefix only root can change gets them, naming the helpers by their real path: on memory
# (tmpfs), on a drive followed down (every device its file system uses: all of a btrfs's, an XFS's
# log, an ext4's external journal), or on an overlay whose layers all pass. A FUSE file system is
# refused by its type, an idmapped mount by its name. A package's staging folder (DESTDIR) gets them in its own polkit folder,
# naming the package's final paths. No spelling of a prefix installs over a file a Debian package
# owns or dpkg diverts (nor does DESTDIR joined with it: / or /usr by another name, nor a staging
# folder bound or linked to the package's folders), and scripts/uninstall.sh removes no such file
# or folder, whatever spelling its list has (the system's dynamic loader in /lib64 among them, and
# a bind mount of /usr): a stand-in package is installed for that into copies of dpkg's database
# and /usr that the namespace alone sees (shell_install_package.sh). Each refusal's advice, and the
# note's, is run in its case and does what it says.
#   shell_install_prefixes.sh BUILD_FOLDER WORK_FOLDER [devices|package]
# With "devices", only the cases of a loop device behind another device, of a work folder on 9p and
# of / by another name: the machine test runs those on Debian's own kernel, where every kind of
# device can be made. With "package", only those beside a package. Where those can't run beside a
# Halvora dpkg knows, the rest runs, and it ends saying so in one line, as skipped (77).
set -u
build=$1
# A source build's actions have a file and ids of their own (".local"); a package's don't.
suffix=.local
! grep -qx 'HALVORA_PACKAGED:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null || suffix=
work=$2
only=${3:-}
all=yes
[ -z "$only" ] || all=""
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# Ends it: failed, or skipped where the cases beside a package couldn't run (`beside` says why).
beside=""
finish() {
    [ "$failures" -eq 0 ] || exit 1
    [ -z "$beside" ] || skip_beside_halvora "installs a stand-in package beside it, in copies of dpkg's database and /usr"
    exit 0
}

# mount's own record of this namespace's mounts, kept apart from the machine's (and on a local file
# system, where mount can lock it, whatever the work folder is on).
utab=$(mktemp -d) || exit 1
export LIBMOUNT_UTAB=$utab/utab
nobody=65534
# Loop and mapped devices are the machine's, not the namespace's: each is let go once it is held (a
# mount, a mapped device over it), so that it goes with the namespace however the test ends.
# shellcheck source=tests/helpers/attached.sh
source "$(dirname "$0")/../../tests/helpers/attached.sh"
fuse_server=""
userns_holder=""
tidy() {
    # The bind of / holds copies of the devices' mounts, which would keep them busy.
    for m in /opt/root-again /opt/usr-again /opt/root-bound /opt/stage-bound/usr/lib/halvora \
        /opt/stage-icons/usr/share/icons/hicolor/16x16/apps; do
        ! mountpoint -q "$m" || umount -R "$m"
    done
    for m in /opt/ovl-image /opt/loop-bound /opt/loop-root /opt/loop-user /opt/loop-owned /opt/loop-part \
        /opt/loop-dm-user /opt/loop-dm-root /opt/fuse/sub /opt/fuse /opt/btrfs-mixed /opt/btrfs-root /opt/xfs-log \
        /opt/ext4-journal /opt/idmapped; do
        ! mountpoint -q "$m" || umount "$m"
    done
    [ -z "$fuse_server" ] || kill "$fuse_server" 2>/dev/null
    [ -z "$userns_holder" ] || kill "$userns_holder" 2>/dev/null
    # dpkg's database and /usr as only this namespace saw them.
    for m in /usr /var/lib/dpkg; do
        [ "$(findmnt -no SOURCE --mountpoint "$m" 2>/dev/null)" != halvora-test ] || umount -l "$m"
    done
    release_attached
}
trap 'tidy; rm -rf "$utab"' EXIT
{
    mount -t tmpfs -o mode=755 halvora-test /opt &&
        mount -t tmpfs -o mode=755 halvora-test /usr/local &&
        mkdir /opt/user /opt/root /opt/nosuid /opt/media &&
        chown "$nobody" /opt/user &&
        mkdir -m 775 /opt/group &&
        mkdir -m 1777 /opt/sticky &&
        mkdir /opt/sticky/root &&
        ln -s /opt/sticky/root /opt/sticky/to-root-in-sticky &&
        ln -s /opt/root /opt/sticky/to-root &&
        chown -h "$nobody" /opt/sticky/to-root-in-sticky /opt/sticky/to-root &&
        ln -s /opt/user /opt/to-user &&
        mount -t tmpfs -o nosuid,mode=755 halvora-test /opt/nosuid &&
        mount -t tmpfs -o uhelper=udisks2,mode=755 halvora-test /opt/media &&
        mkdir /opt/loop-root /opt/loop-user /opt/loop-owned &&
        truncate -s 1G /opt/root/disk.img &&
        mkfs.ext4 -q /opt/root/disk.img &&
        cp --sparse=always /opt/root/disk.img /opt/user/disk.img &&
        cp --sparse=always /opt/root/disk.img /opt/root/theirs.img &&
        chown "$nobody" /opt/root/theirs.img
} || {
    echo "FAIL: the folders and mounts of the cases couldn't be made"
    exit 1
}
# The cases install the build again and again, each copy stripped (--strip). Its programs may carry
# all of the package's debugging data, hundreds of megabytes that each install would copy only to
# strip: in this namespace they are seen as copies stripped once, on memory of its own, so that
# each install copies what it keeps.
strip_tool=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$build/CMakeCache.txt")
mkdir -p "$work/stripped" && mount -t tmpfs -o mode=700 halvora-test "$work/stripped" || {
    echo "FAIL: no memory for the stripped programs could be mounted"
    exit 1
}
k=0
for program in "$build"/bin/* "$build"/lib/halvora/* "$build"/libexec/halvora/*; do
    [ -f "$program" ] && [ ! -L "$program" ] || continue
    k=$((k + 1))
    # A file strip doesn't take (no program) stays as it is.
    "${strip_tool:-strip}" -o "$work/stripped/$k" "$program" 2>/dev/null && mount --bind "$work/stripped/$k" "$program"
done

n=0
install_to() {
    n=$((n + 1))
    actions=$work/actions-$n
    log=$work/prefix-$n.log
    HALVORA_POLKIT_ACTIONS_DIR=$actions cmake --install "$build" --strip --prefix "$1" >"$log" 2>&1 ||
        fail "$1: the install failed: $(tail -n 8 "$log")"
}

refused() {
    local why=$1
    [ ! -e "$actions/com.kestrune.halvora$suffix.policy" ] || fail "$prefix: polkit's actions were written"
    [ "$(grep -c "polkit" "$log")" -eq 1 ] || fail "$prefix: not the one line about polkit: $(grep polkit "$log")"
    grep -qF "Not installing polkit's actions for reading drive health: $why. Without them" "$log" ||
        fail "$prefix: not why expected ($why): $(grep polkit "$log")"
}

if [ "$only" = package ]; then
    # shellcheck source=app/tests/shell_install_package.sh
    source "$(dirname "$0")/shell_install_package.sh"
    finish
fi

[ -z "$all" ] || while IFS='|' read -r prefix why; do
    install_to "$prefix"
    refused "$why"
done <<'EOF'
/opt/user/halvora|/opt/user can be changed by users other than root
/opt/group/halvora|/opt/group can be changed by users other than root
/opt/sticky/to-root-in-sticky/halvora|/opt/sticky can be changed by users other than root
/opt/sticky/root/halvora|/opt/sticky can be changed by users other than root
/opt/to-user/halvora|/opt/user can be changed by users other than root
/opt/nosuid/halvora|/opt/nosuid is on a file system mounted nosuid, where the system runs no program as root
/opt/media/halvora|/opt/media is on a file system mounted for a user (uhelper=udisks2)
EOF
# The note's advice is a command that gets the actions in that case, run as the note says, with
# the install's environment: root's install under /usr/local. Where /usr/local couldn't have them
# either (here mounted nosuid for a moment), or is the prefix, it advises nothing.
if [ -n "$all" ]; then
    install_to /opt/user/halvora
    advice=$(sed -n "s/^-- Not installing polkit's actions.*, it would have them: //p" "$log")
    if [[ $advice != "cmake --install "*" --prefix /usr/local" ]]; then
        fail "the note advised no install under /usr/local: $(grep polkit "$log")"
    else
        HALVORA_POLKIT_ACTIONS_DIR=$actions bash -c "$advice" >"$work/advised.log" 2>&1 &&
            [ -f "$actions/com.kestrune.halvora$suffix.policy" ] ||
            fail "the note's advice \"$advice\" got no actions: $(tail -n 3 "$work/advised.log")"
    fi
    for prefix in /opt/user/halvora /usr/local; do
        mount -o remount,nosuid /usr/local && install_to "$prefix" && mount -o remount,suid /usr/local
        grep -q "^-- Not installing polkit's actions.* only when run as root\.$" "$log" ||
            fail "$prefix: advice where /usr/local can't have the actions either: $(grep polkit "$log")"
    done
fi

# An overlay is as safe as each of its layers; a FUSE file system is a program's, whoever mounted it
# (its "sub" holds a file system of the test's own, where the install's files go).
if [ -n "$all" ]; then
    {
        mkdir -p /opt/ovl/user-upper /opt/ovl/user-work /opt/ovl/root-upper /opt/ovl/root-work /opt/root2 \
            /opt/ovl-user /opt/ovl-root /opt/fuse &&
            mount -t overlay -o lowerdir=/opt/user,upperdir=/opt/ovl/user-upper,workdir=/opt/ovl/user-work \
                halvora-test /opt/ovl-user &&
            mount -t overlay -o lowerdir=/opt/root:/opt/root2,upperdir=/opt/ovl/root-upper,workdir=/opt/ovl/root-work \
                halvora-test /opt/ovl-root
    } || fail "the overlays couldn't be made"
    if [ ! -c /dev/fuse ]; then
        echo "skip: no /dev/fuse here, so no FUSE file system was tried"
    else
        python3 "$(dirname "$0")/fuse_folder.py" /opt/fuse >"$work/fuse.log" 2>&1 &
        fuse_server=$!
        for _ in $(seq 500); do grep -q ready "$work/fuse.log" && break; sleep 0.01; done
        mount -t tmpfs -o mode=755 halvora-test /opt/fuse/sub ||
            fail "the FUSE file system couldn't be made: $(cat "$work/fuse.log")"
    fi
    while IFS='|' read -r prefix why; do
        [ -n "$prefix" ] || continue
        install_to "$prefix"
        refused "$why"
    done <<EOF
/opt/ovl-user/halvora|/opt/ovl-user is on an overlay of /opt/user, and /opt/user can be changed by users other than root
${fuse_server:+/opt/fuse/sub/halvora|/opt/fuse is on a FUSE file system (fuse.halvora-test), which a program serves}
EOF
fi

# A file system in an image file is as safe as the file: one a user can change, by its folder or
# as its owner, is refused. Loop devices are the machine's; without them these cases are skipped.
loops=()
bound=""
for case in root:/opt/root/disk.img user:/opt/user/disk.img owned:/opt/root/theirs.img; do
    mount -o loop "${case#*:}" "/opt/loop-${case%%:*}" 2>"$work/loop.err" || break
    note_attached loop "$(findmnt -no SOURCE --mountpoint "/opt/loop-${case%%:*}")"
    loops+=("${case%%:*}")
done
# A device that stands on a loop device, a partition of it or a mapped device over it, is the
# image's too.
behind() { # IMAGE MOUNT_POINT KIND: makes the image, mounts it through KIND, prints the mount's device and its loop
    truncate -s 256M "$1" && chown --reference "$(dirname "$1")" "$1" || return 1
    local loop device
    if [ "$3" = partition ]; then
        # One Linux partition from 1 MiB to the end, in a DOS partition table.
        python3 - "$1" <<'PY' || return 1
import struct, sys
with open(sys.argv[1], "r+b") as f:
    f.seek(446)
    f.write(struct.pack("<B3sB3sII", 0, b"\0\0\0", 0x83, b"\0\0\0", 2048, 256 * 2048 - 2048))
    f.seek(510)
    f.write(b"\x55\xaa")
PY
        attach_loop --partscan "$1" || return 1
        loop=$loop_device
        # The kernel has read the table by the time losetup returns, or reads none (its sysfs says
        # which); the device node may come a moment later.
        [ -e "/sys/class/block/${loop#/dev/}p1" ] || { losetup --detach "$loop"; return 2; }
        for _ in $(seq 500); do [ -b "${loop}p1" ] && break; sleep 0.01; done
        device=${loop}p1
    else
        attach_loop "$1" || return 1
        loop=$loop_device
        local name=halvora-install-test-$$-${#attached[@]}
        dmsetup create "$name" --table "0 $(blockdev --getsz "$loop") linear $loop 0" || return 1
        note_attached dm "$name"
        detach_when_unused loop "$loop"
        device=/dev/mapper/$name
    fi
    mkfs.ext4 -q "$device" && mount -o discard "$device" "$2" || return 1
    if [ "$3" = partition ]; then detach_when_unused loop "$loop"; else detach_when_unused dm "$name"; fi
    echo "$device $loop"
}
if [ ${#loops[@]} -ne 3 ]; then
    echo "skip: no loop device could be set up here ($(cat "$work/loop.err")), so the image files weren't tried"
    looped=""
else
    looped=/opt/loop-root/halvora
    # A bind mount names its device with the folder it shows ("/dev/loop0[/sub]"): the same image.
    mkdir /opt/loop-root/sub /opt/loop-bound && mount --bind /opt/loop-root/sub /opt/loop-bound &&
        bound=/opt/loop-bound/halvora || fail "the bind mount of the image's folder couldn't be made"
    [ -n "$all" ] || looped="" bound=""
    [ -z "$all" ] || {
        mkdir -p /opt/ovl/image-upper /opt/ovl/image-work /opt/ovl-image &&
            mount -t overlay -o lowerdir=/opt/loop-user,upperdir=/opt/ovl/image-upper,workdir=/opt/ovl/image-work \
                halvora-test /opt/ovl-image
    } || fail "the overlay of the user's image couldn't be made"
    [ -z "$all" ] || while IFS='|' read -r prefix why; do
        install_to "$prefix"
        refused "$why"
    done <<'EOF'
/opt/loop-user/halvora|/opt/loop-user is on the image file /opt/user/disk.img, and /opt/user can be changed by users other than root
/opt/loop-owned/halvora|/opt/loop-owned is on the image file /opt/root/theirs.img, and /opt/root/theirs.img can be changed by users other than root
/opt/ovl-image/halvora|/opt/ovl-image is on an overlay of /opt/loop-user, and /opt/loop-user is on the image file /opt/user/disk.img, and /opt/user can be changed by users other than root
EOF
    mkdir /opt/loop-part /opt/loop-dm-user /opt/loop-dm-root
    cases=""
    # Made here, not in a subshell, so that the devices are remembered for the end.
    behind /opt/user/part.img /opt/loop-part partition >"$work/part"
    case $? in
    0)
        read -r part part_loop <"$work/part"
        cases+="/opt/loop-part/halvora|/opt/loop-part is on $part, over $part_loop, the image file /opt/user/part.img, and /opt/user can be changed by users other than root"$'\n'
        ;;
    2) echo "skip: this kernel reads no partition table, so no loop device behind a partition was tried" ;;
    *) fail "the partition of a loop device couldn't be made" ;;
    esac
    if ! dmsetup version >/dev/null 2>&1; then
        echo "skip: no device-mapper in this kernel, so no loop device behind a mapped device was tried"
    elif behind /opt/user/dm.img /opt/loop-dm-user mapped >"$work/dm-user" &&
        behind /opt/root/dm.img /opt/loop-dm-root mapped >"$work/dm-root"; then
        read -r dm_user dm_user_loop <"$work/dm-user"
        cases+="/opt/loop-dm-user/halvora|/opt/loop-dm-user is on $dm_user, over $dm_user_loop, the image file /opt/user/dm.img, and /opt/user can be changed by users other than root"$'\n'
        mapped_root=/opt/loop-dm-root/halvora
    else
        fail "the mapped device over a loop device couldn't be made"
    fi
    while IFS='|' read -r prefix why; do
        [ -n "$prefix" ] || continue
        install_to "$prefix"
        refused "$why"
    done <<<"$cases"

    # A file system is as safe as every device it uses, not only the one its mount names: a btrfs
    # over a root's image and a user's, an XFS whose log and an ext4 whose external journal is on a
    # user's image are refused; a btrfs over root's images alone passes (below).
    # Each file system that an install goes into holds the whole install, the package's build with
    # its debugging data too (over 200 MB); the images are sparse, so room costs nothing.
    image() { # IMAGE SIZE: makes the image (owned as its folder is) and attaches it as $device
        device=""
        truncate -s "$2" "$1" && chown --reference "$(dirname "$1")" "$1" && attach_loop "$1" && device=$loop_device
    }
    cases=""
    user_can="and /opt/user can be changed by users other than root"
    mkdir /opt/btrfs-mixed /opt/btrfs-root /opt/xfs-log /opt/ext4-journal /opt/idmapped
    if [ -z "$all" ]; then
        :
    elif ! command -v mkfs.btrfs >/dev/null; then
        echo "skip: no mkfs.btrfs here, so no btrfs over several devices was tried"
    elif image /opt/root/btrfs-a.img 256M && a=$device && image /opt/user/btrfs-b.img 256M && b=$device &&
        mkfs.btrfs -q -f "$a" "$b" >/dev/null && mount "$a" /opt/btrfs-mixed &&
        image /opt/root/btrfs-c.img 256M && c=$device && image /opt/root/btrfs-d.img 256M && d=$device &&
        mkfs.btrfs -q -f "$c" "$d" >/dev/null && mount "$c" /opt/btrfs-root; then
        for device in "$a" "$b" "$c" "$d"; do detach_when_unused loop "$device"; done
        # The mount names one of the devices, whichever the kernel chose.
        if [ "$(findmnt -no SOURCE --mountpoint /opt/btrfs-mixed)" = "$b" ]; then
            cases+="/opt/btrfs-mixed/halvora|/opt/btrfs-mixed is on the image file /opt/user/btrfs-b.img, $user_can"$'\n'
        else
            cases+="/opt/btrfs-mixed/halvora|/opt/btrfs-mixed is on $a, with its btrfs device $b, the image file /opt/user/btrfs-b.img, $user_can"$'\n'
        fi
        btrfs_root=/opt/btrfs-root/halvora
    else
        fail "the btrfs file systems over two images couldn't be made"
    fi
    if [ -z "$all" ]; then
        :
    elif ! command -v mkfs.xfs >/dev/null; then
        echo "skip: no mkfs.xfs here, so no XFS with an external log was tried"
    elif image /opt/root/xfs.img 320M && d=$device && image /opt/user/xfs-log.img 64M && l=$device &&
        mkfs.xfs -q -f -l logdev="$l" "$d" >/dev/null && mount -o logdev="$l" "$d" /opt/xfs-log; then
        detach_when_unused loop "$d" && detach_when_unused loop "$l"
        cases+="/opt/xfs-log/halvora|/opt/xfs-log is on $d, with its log device $l, the image file /opt/user/xfs-log.img, $user_can"$'\n'
    else
        fail "the XFS with its log on a user's image couldn't be made"
    fi
    if [ -z "$all" ]; then
        :
    elif image /opt/root/ext4.img 512M && e=$device && image /opt/user/journal.img 16M && j=$device &&
        mke2fs -q -F -O journal_dev -b 4096 "$j" && mkfs.ext4 -q -F -b 4096 -J device="$j" "$e" &&
        mount "$e" /opt/ext4-journal; then
        detach_when_unused loop "$e" && detach_when_unused loop "$j"
        cases+="/opt/ext4-journal/halvora|/opt/ext4-journal is on $e, with its journal on $j, the image file /opt/user/journal.img, $user_can"$'\n'
    else
        fail "the ext4 with its journal on a user's image couldn't be made"
    fi
    # An idmapped mount shows its files as other accounts' (here a user's folder as root's): it is
    # refused by name. The map is a user namespace's, held by a process until the mount is made.
    if [ -n "$all" ]; then
        unshare --user --map-user=$nobody --map-group=$nobody sleep 600 &
        userns_holder=$!
        for _ in $(seq 500); do
            [ "$(readlink "/proc/$userns_holder/ns/user")" = "$(readlink /proc/self/ns/user)" ] || break
            sleep 0.01
        done
        mkdir /opt/theirs && chown "$nobody:$nobody" /opt/theirs
        python3 "$(dirname "$0")/idmapped_bind.py" /opt/theirs /opt/idmapped "/proc/$userns_holder/ns/user" 2>"$work/idmap.err"
        case $? in
        0) cases+="/opt/idmapped/halvora|/opt/idmapped is on an idmapped mount, whose files' owners are mapped from other accounts'"$'\n' ;;
        2) echo "skip: $(cat "$work/idmap.err"), so no idmapped mount was tried" ;;
        *) fail "the idmapped mount couldn't be made: $(cat "$work/idmap.err")" ;;
        esac
        kill "$userns_holder" 2>/dev/null
        userns_holder=""
    fi
    while IFS='|' read -r prefix why; do
        [ -n "$prefix" ] || continue
        install_to "$prefix"
        refused "$why"
    done <<<"$cases"
fi

# A network or shared file system can't be followed to root, whoever serves it: in the machine
# test the work folder is on the results share, over 9p.
if [ "$(findmnt -no FSTYPE --target "$work")" = 9p ]; then
    prefix=$work/on-9p
    install_to "$prefix"
    refused "$(findmnt -no TARGET --target "$work") is on a 9p file system ($(findmnt -no SOURCE --target "$work")), which can't be followed to a drive of this machine or to its memory"
fi

# A package's staging folder (DESTDIR) gets the actions in its own polkit folder, naming the
# helpers where the package puts them, whoever may change the staging folder; the machine's folder
# is left alone, and a link out of the staging folder is refused. DESTDIR=/ is the machine itself.
if [ -n "$all" ]; then
    stage=$work/stage
    HALVORA_POLKIT_ACTIONS_DIR=$work/actions-system DESTDIR=$stage cmake --install "$build" --prefix /usr \
        >"$work/stage.log" 2>&1 || fail "the staged install failed: $(tail -n 3 "$work/stage.log")"
    [ ! -e "$work/actions-system" ] || fail "the staged install touched the machine's polkit folder"
    staged=$stage$work/actions-system/com.kestrune.halvora$suffix.policy
    grep -qxF '    <annotate key="org.freedesktop.policykit.exec.path">/usr/libexec/halvora/halvora-read-health</annotate>' \
        "$staged" 2>/dev/null || fail "the staged actions don't name the packaged helper: $(cat "$work/stage.log")"
    mkdir -p "$work/stage-link$work" "$work/actions-linked" && ln -s "$work/actions-linked" "$work/stage-link$work/actions-system"
    HALVORA_POLKIT_ACTIONS_DIR=$work/actions-system DESTDIR=$work/stage-link cmake --install "$build" --prefix /usr \
        >"$work/stage-link.log" 2>&1
    [ -z "$(ls -A "$work/actions-linked")" ] || fail "the staged install wrote through a link out of its folder"
    grep -qF "Not installing polkit's actions for reading drive health: $work/stage-link$work/actions-system leads out of the staging folder" \
        "$work/stage-link.log" || fail "the link out of the staging folder: $(grep polkit "$work/stage-link.log")"
fi
# So is / by another name: a bind mount of it (with the test's own mounts under it).
mkdir /opt/root-bound && mount --rbind / /opt/root-bound || fail "the bind mount of / couldn't be made"
for root in / /opt/root-bound; do
    actions=$work/actions-root${root//\//-}
    HALVORA_POLKIT_ACTIONS_DIR=$actions DESTDIR=$root cmake --install "$build" --prefix /opt/sticky/root/halvora \
        >"$work/root.log" 2>&1
    log=$work/root.log prefix="DESTDIR=$root" refused "/opt/sticky can be changed by users other than root"
done

# The actions name the helpers where they really are, whatever link the prefix was reached by.
while IFS='|' read -r prefix real; do
    [ -n "$prefix" ] || continue
    install_to "$prefix"
    policy=$actions/com.kestrune.halvora$suffix.policy
    if [ ! -f "$policy" ]; then
        fail "$prefix: no polkit actions: $(grep polkit "$log")"
        continue
    fi
    for helper in halvora-read-health halvora-run-self-test halvora-fsck; do
        grep -qxF "    <annotate key=\"org.freedesktop.policykit.exec.path\">$real/libexec/halvora/$helper</annotate>" \
            "$policy" || fail "$prefix: the actions don't name $helper at its real path: $(grep exec.path "$policy")"
    done
    python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' "$policy" ||
        fail "$prefix: polkit's actions aren't well-formed"
    # Starting a drive's self-test asks an administrator at the desk, and is never allowed elsewhere.
    python3 - "$policy" <<'PY' || fail "$prefix: the self-test's action isn't the administrator's at the desk alone"
import sys, xml.dom.minidom
doc = xml.dom.minidom.parse(sys.argv[1])
for action in doc.getElementsByTagName("action"):
    if action.getAttribute("id").startswith("com.kestrune.halvora.run-self-test"):
        d = {n: action.getElementsByTagName(n)[0].firstChild.data for n in ("allow_any", "allow_inactive", "allow_active")}
        path = action.getElementsByTagName("annotate")[0].firstChild.data
        sys.exit(0 if d == {"allow_any": "no", "allow_inactive": "no", "allow_active": "auth_admin_keep"}
                 and path.endswith("/halvora-run-self-test") else 1)
sys.exit(1)
PY
    grep -qxF "$policy" "$build/install_manifest.txt" || fail "$prefix: the install's manifest doesn't list the actions"
done <<EOF
${all:+/usr/local|/usr/local}
${all:+/opt/root/halvora|/opt/root/halvora}
${all:+/opt/sticky/to-root/linked|/opt/root/linked}
${all:+/opt/ovl-root/halvora|/opt/ovl-root/halvora}
${looped:+$looped|$looped}
${bound:+$bound|$bound}
${mapped_root:+$mapped_root|$mapped_root}
${btrfs_root:+$btrfs_root|$btrfs_root}
EOF

# shellcheck source=app/tests/shell_install_package.sh
[ -z "$all" ] || source "$(dirname "$0")/shell_install_package.sh"
finish
