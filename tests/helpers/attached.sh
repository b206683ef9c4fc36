# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# Sourced by a test that attaches loop devices or makes mapped devices: those are the machine's, and
# outlive the test's mount namespace and the test itself, killed or not. Each one made is noted, in
# the test's own list and in the ledger of its time limit (tests/helpers/test_limit.py, which
# releases what is still attached once the test has ended, and fails it); once a device is held (by
# a mount, or a mapped device over it), detach_when_unused has the kernel release it as soon as
# nothing holds it any more, so that it goes with the test's namespace however the test ends.
#   attach_loop [losetup option...] IMAGE   attaches IMAGE to a loop device, $loop_device
#   note_attached loop DEVICE | dm NAME     notes a device made otherwise (mount -o loop, dmsetup)
#   detach_when_unused loop DEVICE | dm NAME
#   release_attached                        (in the test's cleanup) releases what is still attached
attached=()
attach_loop() {
    loop_device=$(losetup --find --show "$@") || return 1
    note_attached loop "$loop_device"
}
# A loop device is noted with the file it was attached over (its device and inode), so that one the
# kernel has given to another file since is never taken for it.
backing() {
    local number inode
    read -r number inode < <(losetup --noheadings --output BACK-MAJ:MIN,BACK-INO --list "$1" 2>/dev/null)
    echo "${number:-} ${inode:-}"
}
note_attached() {
    local entry=$*
    [ "$1" != loop ] || entry="loop $2 $(backing "$2") $(losetup --noheadings --output BACK-FILE --list "$2")"
    attached+=("$entry")
    [ -z "${HALVORA_TEST_ATTACHED:-}" ] || echo "$entry" >>"$HALVORA_TEST_ATTACHED"
}
# The kernel detaches a loop device still open once its last user lets go (autoclear), and removes
# a mapped device so asked once it is closed.
detach_when_unused() {
    case $1 in
    loop) losetup --detach "$2" ;;
    dm) dmsetup remove --deferred "$2" >/dev/null ;;
    esac
}
release_attached() {
    local i kind name number inode
    # The last made first: a mapped device holds the loop device under it.
    for ((i = ${#attached[@]} - 1; i >= 0; i--)); do
        read -r kind name number inode _ <<<"${attached[i]}"
        if [ "$kind" = dm ]; then
            [ ! -e "/dev/mapper/$name" ] || dmsetup remove --deferred "$name" >/dev/null
        elif [ "$(backing "$name")" = "$number $inode" ]; then
            losetup --detach "$name"
        fi
    done
}
