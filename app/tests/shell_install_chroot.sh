#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Where the kernel's mount table can't show every name of a folder, the install and the uninstall
# refuse before touching a file, each saying in one sentence what it couldn't see. In a plain chroot
# (a folder that is no mount of its own, as a chroot into a debootstrapped tree is) the table shows
# no mount at /: an install through a bind mount of the chroot's /usr, whose /usr/bin/halvora a
# package holds, and an uninstall of a list spelled through that bind both refuse. Outside a chroot,
# a bind mount whose source no mount in the table shows (the file system it came from unmounted
# since) is refused the same way. The chroot holds only what the install and the uninstall run
# (bash, cmake and the tools they call, copied with their libraries) and a dpkg database of its own
# in which a stand-in package holds /usr/bin/halvora; the build and the source are there, read-only,
# at their own paths. Root only, in a mount namespace of its own.
#   shell_install_chroot.sh BUILD_FOLDER SOURCE_FOLDER
set -u
build=$(realpath -e "$1")
source_dir=$(realpath -e "$2")

if [ -z "${HALVORA_CHROOT_TEST_WORK:-}" ]; then
    # shellcheck source=tests/main/root_only.sh
    source "$source_dir/tests/main/root_only.sh"
    [ "$(id -u)" -eq 0 ] || skip "not root: the test makes a chroot and mounts in it"
    unshare --mount true 2>/dev/null || skip "no mount namespace can be made here"
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    HALVORA_CHROOT_TEST_WORK=$work unshare --mount --propagation private -- bash "$0" "$@"
    exit $?
fi

work=$HALVORA_CHROOT_TEST_WORK
root=$work/chroot
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
mounted=()
mount_here() { # MOUNT ARGUMENTS... FOLDER: mounts, and notes the folder to be unmounted
    mount "$@" && mounted+=("${*: -1}")
}
# What the test mounted, the last first.
unmount_all() {
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[i]}" || umount -l "${mounted[i]}"; done
}
trap unmount_all EXIT

# The programs, each with the libraries it loads, where they are on this machine.
copy_program() {
    local file
    for file in "$1" $(ldd "$1" 2>/dev/null | grep -o '/[^ ]*'); do
        [ -e "$root$file" ] && continue
        mkdir -p "$root$(dirname "$file")" && cp -L "$file" "$root$file" || return 1
    done
}
mkdir -p "$root/usr/bin" "$root/tmp" "$root/proc" "$root/dev" "$root/mnt/usr" "$root/listed" "$root/var/lib/dpkg/info" \
    "$root$build" "$root$source_dir"
chmod 1777 "$root/tmp"
touch "$root/dev/null"
for link in bin lib lib64; do
    [ ! -L "/$link" ] || { mkdir -p "$root/usr/$link" && ln -s "usr/$link" "$root/$link"; }
done
for program in bash cmake dpkg-query cat realpath stat sed mktemp rm rmdir dirname basename grep head tail env find \
    ls tr id sort; do
    copy_program "$(command -v "$program")" || { fail "$program couldn't be copied into the chroot"; exit 1; }
done
echo 'message("${CMAKE_ROOT}")' >"$work/root.cmake"
cmake_root=$(cmake -P "$work/root.cmake" 2>&1)
[ -d "$cmake_root" ] || { fail "cmake's own folder can't be found: $cmake_root"; exit 1; }
mkdir -p "$root$cmake_root"
# The stand-in package and its file, in the chroot's own database.
echo "the package's own" >"$root/usr/bin/halvora"
printf '%s\n' "Package: halvora-test-owner" "Status: install ok installed" "Architecture: all" "Version: 1" \
    "Maintainer: Halvora's tests <tests@invalid>" "Description: holds a file where Halvora installs" "" \
    >"$root/var/lib/dpkg/status"
printf '%s\n' /. /usr /usr/bin /usr/bin/halvora >"$root/var/lib/dpkg/info/halvora-test-owner.list"
printf '%s\n' /mnt/usr/bin/halvora >"$root/listed/install_manifest.txt"
read_only() { mount_here --bind "$1" "$2" && mount -o remount,bind,ro "$2"; }
{
    mount_here -t proc proc "$root/proc" && mount_here --bind /dev/null "$root/dev/null" &&
        mount_here --bind "$root/usr" "$root/mnt/usr" && read_only "$build" "$root$build" &&
        read_only "$source_dir" "$root$source_dir" && read_only "$cmake_root" "$root$cmake_root"
} || { fail "the chroot's mounts couldn't be made"; exit 1; }
# shellcheck disable=SC2016 # a listing's format
as_it_is() { find "$root/usr" -printf '%p %y %m %s %T@\n' | sort; sha256sum "$root/usr/bin/halvora"; }
before=$(as_it_is)

chroot "$root" /usr/bin/env -i PATH=/usr/bin HOME=/tmp cmake --install "$build" --prefix /mnt/usr >"$work/install.log" 2>&1 &&
    fail "an install through a bind of /usr in a chroot went ahead: $(tail -n 3 "$work/install.log")"
chroot "$root" /usr/bin/env -i PATH=/usr/bin HOME=/tmp bash "$source_dir/scripts/uninstall.sh" /listed \
    >"$work/uninstall.log" 2>&1 && fail "an uninstall through a bind of /usr in a chroot went ahead: $(cat "$work/uninstall.log")"
[ "$(as_it_is)" = "$before" ] || fail "the chroot's /usr changed: $(diff <(echo "$before") <(as_it_is))"
why="the kernel's mount table (/proc/self/mountinfo) shows no mount at this root folder /, as in a chroot, so the other names of its folders can't be told."
said=$(tr -s ' \n' '  ' <"$work/install.log")
[[ $said == *"Halvora isn't installed under /mnt/usr: whether a Debian package holds what it would write can't be told: $why"* ]] ||
    fail "the install in a chroot didn't say why: $said"
[ "$(cat "$work/uninstall.log")" = "uninstall.sh: nothing was removed: whether a Debian package holds what /listed/install_manifest.txt lists can't be told: $why" ] ||
    fail "the uninstall in a chroot didn't say why in one line: $(cat "$work/uninstall.log")"

# Outside the chroot, a bind mount whose file system is mounted nowhere else any more. The build is
# seen read-only, so that an install that went ahead would write none of its lists.
mkdir -p "$work/gone" "$work/shown" "$work/listed"
{
    read_only "$build" "$build" &&
        mount -t tmpfs -o mode=755 halvora-test "$work/gone" && mkdir "$work/gone/sub" &&
        mount_here --bind "$work/gone/sub" "$work/shown" && umount "$work/gone"
} || { fail "the bind of an unmounted file system couldn't be made"; exit 1; }
echo ours >"$work/shown/file"
printf '%s\n' "$work/shown/file" >"$work/listed/install_manifest.txt"
cmake --install "$build" --prefix "$work/shown/prefix" >"$work/install.log" 2>&1 &&
    fail "an install into a bind mount no mount holds went ahead"
bash "$source_dir/scripts/uninstall.sh" "$work/listed" >"$work/uninstall.log" 2>&1 &&
    fail "an uninstall of a bind mount no mount holds went ahead"
device=$(findmnt -rno MAJ:MIN --mountpoint "$work/shown")
why="is on a bind mount at $work/shown of /sub (device $device), which no mount in the kernel's mount table (/proc/self/mountinfo) holds, so its other names can't be told."
said=$(tr -s ' \n' '  ' <"$work/install.log")
[[ $said == *"can't be told: $work/shown"*"$why"* ]] || fail "the install into an unplaced bind didn't say why: $said"
grep -qxF "uninstall.sh: nothing was removed: whether a Debian package holds what $work/listed/install_manifest.txt lists can't be told: $work/shown $why" \
    "$work/uninstall.log" || fail "the uninstall of an unplaced bind didn't say why: $(cat "$work/uninstall.log")"
[ ! -e "$work/shown/prefix" ] && [ "$(cat "$work/shown/file")" = ours ] || fail "a refused step touched the unplaced bind"

[ "$failures" -eq 0 ] || exit 1
echo "ok"
