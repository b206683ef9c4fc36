# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# Sourced by the tests that install Halvora's package into this machine's dpkg or read what it
# owns, so that two test runs on one machine, or an unattended upgrade, take turns with dpkg instead
# of failing or skipping.
#   take_dpkg_turn WORK_FOLDER
# waits for, then holds until release_dpkg_turn (or the test's end), a lock of the tests' own (flock
# on /run/halvora-package-tests.lock), around what the test does with dpkg (as often as it needs,
# the same WORK_FOLDER each time); and from then on every apt-get and dpkg run by name waits for the
# locks its command takes, dpkg's own and apt's, that another program holds (scripts/dpkg_when_free.py
# stands first on PATH by their names; a query, which takes none, runs at once). Neither wait counts
# against the test's time limit (tests/helpers/test_limit.py), and each says in the test's log whose
# turn or lock it waited for, never on dpkg's own output. apt's DPkg::Lock::Timeout, given through
# APT_CONFIG, covers the lock dpkg takes inside the frontend's.
dpkg_turn_lock=/run/halvora-package-tests.lock
dpkg_turn_tool=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/machine_turn.py
dpkg_when_free=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../scripts" && pwd)/dpkg_when_free.py
take_dpkg_turn() {
    [ -n "${dpkg_turn:-}" ] || exec {dpkg_turn}<>"$dpkg_turn_lock"
    python3 "$dpkg_turn_tool" turn "$dpkg_turn" "${0##*/} in $PWD (process $$)" || exit 1
    [ "${APT_CONFIG:-}" != "$1/apt.conf" ] || return 0
    printf 'DPkg::Lock::Timeout "%s";\n' "${HALVORA_TURN_SECONDS:-3600}" >"$1/apt.conf"
    export APT_CONFIG=$1/apt.conf
    mkdir -p "$1/dpkg-when-free"
    ln -sf "$dpkg_when_free" "$1/dpkg-when-free/dpkg"
    ln -sf "$dpkg_when_free" "$1/dpkg-when-free/apt-get"
    export PATH="$1/dpkg-when-free:$PATH"
}
# A test that reads what this machine's dpkg installed, and changes none of it (a guest of the machine
# test, which sees this machine's folders live), shares the turn with its likes until its end:
#   share_dpkg_turn WHO
share_dpkg_turn() {
    exec {dpkg_turn}<>"$dpkg_turn_lock"
    python3 "$dpkg_turn_tool" share "$dpkg_turn" "$1" || exit 1
}
# The lock is the open file's, shared by every process that inherited it (gpg's agent outlives
# the test): unlocked for them all.
release_dpkg_turn() {
    [ -z "${dpkg_turn:-}" ] || flock -u "$dpkg_turn"
}
