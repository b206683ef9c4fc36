# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# Sourced by the tests that install Halvora's package into this machine's dpkg, so that two test
# runs on one machine, or an unattended upgrade, take turns with dpkg instead of failing or skipping.
#   take_dpkg_turn WORK_FOLDER
# waits for, then holds until release_dpkg_turn (or the test's end), a lock of the tests' own (flock
# on /run/halvora-package-tests.lock), across the test's install, upgrade and purge; and from then
# on every apt-get waits for dpkg's lock (DPkg::Lock::Timeout, given through APT_CONFIG, which the
# apt-get that autopkgtest runs reads too), as does dpkg run by name (dpkg_when_free.py stands first
# on PATH as "dpkg").
dpkg_turn_lock=/run/halvora-package-tests.lock
dpkg_lock_seconds=600
take_dpkg_turn() {
    exec {dpkg_turn}>>"$dpkg_turn_lock"
    if ! flock -n "$dpkg_turn"; then
        echo "waiting for another test's turn with this machine's dpkg ($dpkg_turn_lock)"
        flock -w 1500 "$dpkg_turn" || { echo "FAIL: $dpkg_turn_lock was held for 25 minutes"; exit 1; }
    fi
    printf 'DPkg::Lock::Timeout "%s";\n' "$dpkg_lock_seconds" >"$1/apt.conf"
    export APT_CONFIG=$1/apt.conf
    mkdir -p "$1/dpkg-when-free"
    ln -sf "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/dpkg_when_free.py" "$1/dpkg-when-free/dpkg"
    export PATH="$1/dpkg-when-free:$PATH" DPKG_LOCK_SECONDS=$dpkg_lock_seconds
}
# The lock is the open file's, shared by every process that inherited it (gpg's agent outlives
# the test): unlocked for them all.
release_dpkg_turn() {
    [ -z "${dpkg_turn:-}" ] || flock -u "$dpkg_turn"
}
