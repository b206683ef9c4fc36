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
dpkg_turn_root_only=$(cd "$(dirname "${BASH_SOURCE[0]}")/../main" && pwd)/root_only.sh
# A test that runs others within its turn (left_as_found_test.sh) lends it to them: its descriptor of
# the lock, named by HALVORA_DPKG_TURN_FD, which they take at once and never let go of.
take_dpkg_turn() {
    if [ -z "${dpkg_turn:-}" ]; then
        if [ -n "${HALVORA_DPKG_TURN_FD:-}" ] && [ "/proc/self/fd/$HALVORA_DPKG_TURN_FD" -ef "$dpkg_turn_lock" ]; then
            dpkg_turn=$HALVORA_DPKG_TURN_FD dpkg_turn_lent=1
        else
            exec {dpkg_turn}<>"$dpkg_turn_lock"
        fi
    fi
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
    [ -z "${dpkg_turn:-}" ] || [ -n "${dpkg_turn_lent:-}" ] || flock -u "$dpkg_turn"
}

# Why a test that installs Halvora's package (DEB, where given), removes it or stands in for it
# can't run on this machine as it is, in one line, or nothing: dpkg knows a Halvora here in any
# state but purged (installed, half installed, removed with its configuration kept), or installing
# DEB would replace a file that is here, or removing it delete one (a source install's files, the
# history the metrics service keeps in /var/lib/halvora), none of which is the test's to touch.
# Asked within the turn, which keeps the answer true while the test acts. Sets `in_the_way`.
halvora_in_the_way() {
    local state version path script
    in_the_way=""
    read -r state version <<<"$(dpkg-query -W -f='${db:Status-Abbrev} ${Version}' halvora 2>/dev/null)"
    case $state in
        "" | ?n*) ;;
        ?c*) in_the_way="Halvora's package was removed here with its configuration kept (halvora $version, dpkg state $state)" ;;
        *) in_the_way="Halvora's package is installed here (halvora $version, dpkg state $state)" ;;
    esac
    [ -z "$in_the_way" ] && [ -n "${1:-}" ] || return 0
    while IFS= read -r path; do
        path=${path#.}
        if [ -n "$path" ] && [ ! -d "$path" ] && { [ -e "$path" ] || [ -L "$path" ]; }; then
            in_the_way="$path is here, which installing Halvora's package would replace"
            return 0
        fi
    done <<<"$(dpkg-deb --fsys-tarfile "$1" | tar -t | grep -v '/$')"
    # What its maintainer scripts remove by name.
    for script in prerm postrm; do
        while IFS= read -r path; do
            if [ -n "$path" ] && { [ -e "$path" ] || [ -L "$path" ]; }; then
                in_the_way="$path is here, which removing Halvora's package would delete"
                return 0
            fi
        done <<<"$(dpkg-deb -I "$1" "$script" 2>/dev/null | sed -n 's|^[[:space:]]*rm -[rf]* \(/[^ ;]*\).*|\1|p')"
    done
}
# Ends a test that can't run beside what halvora_in_the_way found, saying so in one line, as
# tests/main/root_only.sh ends one that can't run here: skipped, or failed where every test that
# needs root must run (HALVORA_TEST_REQUIRE_ROOT_TESTS=1, in CI).
#   skip_beside_halvora WHAT_THE_TEST_DOES
skip_beside_halvora() {
    (
        # shellcheck source=tests/main/root_only.sh
        source "$dpkg_turn_root_only"
        skip "$in_the_way, and this test $1: it runs only where there is none"
    )
    exit $?
}
