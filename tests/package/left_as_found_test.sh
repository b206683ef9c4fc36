#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The tests leave the person's Halvora as they found it. With Halvora's package installed, and with
# it removed but its configuration kept (dpkg's "rc"), each test that installs, removes or reads
# the package runs beside it (those whose work is long and changes none of the machine's packages,
# the part that decides whether to act) and passes, or skips saying why in one line (fails so
# where every test that needs root must run, HALVORA_TEST_REQUIRE_ROOT_TESTS=1); and afterwards
# dpkg lists the package as before, dpkg -V finds its files as before, and its configuration files
# and /var/lib/halvora hold what they held. Where dpkg knows no Halvora, a stand-in package of that
# name is installed for it (a program, a configuration file, the polkit actions' file, history in
# /var/lib/halvora as the metrics service leaves it, and the package's own removal scripts), then
# removed with its configuration kept, then purged: dpkg is left as it was found. Where the machine
# has one, installed or removed, that one is used as it is, and left. Root only, in the turn of the
# tests that use this machine's dpkg (dpkg_turn.sh), which it lends the tests it runs; it skips
# where the stand-in would replace or remove a file that is there.
#   left_as_found_test.sh SOURCE_FOLDER BUILD_FOLDER ROUTE_DRIVER
set -u
source_dir=$1
build=$2
driver=$3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/main/root_only.sh
source "$here/../main/root_only.sh"
[ "$(id -u)" -eq 0 ] || skip "not root: the test installs a package"
for tool in dpkg dpkg-deb dpkg-query flock unshare; do command -v "$tool" >/dev/null || skip "$tool is missing"; done

work=$(mktemp -d)
put=""
cleanup() {
    [ -z "$put" ] || dpkg --purge halvora >"$work/purge.log" 2>&1 || echo "FAIL: the stand-in couldn't be purged: $(cat "$work/purge.log")"
    release_dpkg_turn
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# shellcheck source=tests/package/dpkg_turn.sh
source "$here/dpkg_turn.sh"

# The stand-in leaves a machine as the package ./scripts/package.sh makes does once it is in use:
# its program, its polkit actions' file, a configuration file dpkg keeps (a conffile), the history
# the metrics service keeps, and the package's own removal scripts (debhelper's part left out).
stand_in=$work/stand-in
mkdir -p "$stand_in/DEBIAN" "$stand_in/usr/bin" "$stand_in/usr/share/polkit-1/actions" "$stand_in/etc/halvora" \
    "$work/deb"
printf '%s\n' "Package: halvora" "Version: 0.0.1~stand-in" "Architecture: all" \
    "Maintainer: Halvora's tests <tests@invalid>" "Description: stands in for Halvora's package" >"$stand_in/DEBIAN/control"
printf '#!/bin/sh\necho "a stand-in for Halvora"\n' >"$stand_in/usr/bin/halvora"
printf '%s\n' '<?xml version="1.0" encoding="UTF-8"?>' \
    '<!DOCTYPE policyconfig PUBLIC "-//freedesktop//DTD PolicyKit Policy Configuration 1.0//EN"' \
    ' "http://www.freedesktop.org/standards/PolicyKit/1/policyconfig.dtd">' '<policyconfig/>' \
    >"$stand_in/usr/share/polkit-1/actions/com.kestrune.halvora.policy"
echo "checkMinutes=30" >"$stand_in/etc/halvora/halvora.conf"
echo /etc/halvora/halvora.conf >"$stand_in/DEBIAN/conffiles"
printf '#!/bin/sh\nset -e\n[ "$1" != configure ] || { mkdir -p /var/lib/halvora && echo "{}" >/var/lib/halvora/history.json; }\n' \
    >"$stand_in/DEBIAN/postinst"
for script in prerm postrm; do
    grep -v '^#DEBHELPER#$' "$source_dir/debian/halvora.$script" >"$stand_in/DEBIAN/$script"
done
chmod 755 "$stand_in/usr/bin/halvora" "$stand_in/DEBIAN/postinst" "$stand_in/DEBIAN/prerm" "$stand_in/DEBIAN/postrm"
dpkg-deb --root-owner-group -b "$stand_in" "$work/deb/halvora_0.0.1~stand-in_all.deb" >/dev/null ||
    { echo "FAIL: the stand-in couldn't be built"; exit 1; }

# What the person has of Halvora's package: dpkg's line, its check of the files, the configuration
# files' contents and the metrics' history.
as_found() {
    COLUMNS=200 dpkg -l halvora 2>&1 | tail -n 1
    dpkg -V halvora 2>&1
    while read -r conffile _; do
        [ -z "$conffile" ] || { echo "$conffile"; sha256sum <"$conffile" 2>&1; }
    done <<<"$(dpkg-query -W -f='${Conffiles}' halvora 2>/dev/null)"
    find /var/lib/halvora -printf '%p %y %m %u %s %T@\n' 2>&1 | sort
    find /var/lib/halvora -type f -exec sha256sum {} + 2>&1 | sort
}

# Each test that installs, removes or reads the package, by name, run beside Halvora's package as
# the machine has it now, with the turn lent to it.
tests=(package_autopkgtest apt_repository read_health_polkit "shell_install, beside a package")
run_test() { # NAME
    local command
    case $1 in
        package_autopkgtest) command=(bash "$here/autopkgtest_test.sh" "$source_dir" "$work/deb") ;;
        apt_repository) command=(bash "$here/apt_repository_test.sh" "$source_dir" "$work/deb") ;;
        read_health_polkit) command=(bash "$source_dir/tools/halvora-read-health/tests/polkit_test.sh" "$build" "$driver") ;;
        shell_install*)
            rm -rf "$work/prefixes" && mkdir "$work/prefixes"
            command=(unshare --mount -- bash "$source_dir/app/tests/shell_install_prefixes.sh" "$build" "$work/prefixes" package) ;;
    esac
    HALVORA_DPKG_TURN_FD=$dpkg_turn "${command[@]}"
}
# Runs each (`1` says beside what) and checks what each left; stops at the first that changed it,
# beside which the rest wouldn't run as the person's machine has it.
round() {
    local name before status line
    before=$(as_found)
    for name in "${tests[@]}"; do
        (unset HALVORA_TEST_REQUIRE_ROOT_TESTS && run_test "$name") >"$work/out" 2>&1
        status=$?
        echo "$1: $name: $(tail -n 1 "$work/out")"
        if [ "$status" -eq 77 ]; then
            [ "$(wc -l <"$work/out")" -eq 1 ] && grep -q '^SKIP' "$work/out" ||
                fail "$1: $name skipped without one line saying why: $(cat "$work/out")"
        elif [ "$status" -ne 0 ]; then
            fail "$1: $name failed ($status): $(tail -n 5 "$work/out")"
        fi
        if [ "$(as_found)" != "$before" ]; then
            fail "$1: $name changed Halvora's package: $(diff <(echo "$before") <(as_found))"
            return 1
        fi
    done
    # Where every test that needs root must run, such a skip fails, in its one line.
    line=$(HALVORA_TEST_REQUIRE_ROOT_TESTS=1 run_test package_autopkgtest 2>&1)
    status=$?
    [ "$status" -eq 1 ] && [ "$(wc -l <<<"$line")" -eq 1 ] && [[ $line == "FAIL: "*"Halvora's package"* ]] ||
        fail "$1: where root tests are required, the skip didn't fail in one line ($status): $line"
}

take_dpkg_turn "$work"
read -r state _ <<<"$(dpkg-query -W -f='${db:Status-Abbrev} ${Version}' halvora 2>/dev/null)"
case $state in
    "" | ?n*)
        halvora_in_the_way "$work/deb/halvora_0.0.1~stand-in_all.deb"
        [ -z "$in_the_way" ] || skip "$in_the_way, where the stand-in for Halvora's package would go"
        put=1
        dpkg --install "$work/deb/halvora_0.0.1~stand-in_all.deb" >"$work/dpkg.log" 2>&1 ||
            { echo "FAIL: the stand-in couldn't be installed: $(tail -n 3 "$work/dpkg.log")"; exit 1; }
        round "installed" || exit 1
        dpkg --remove halvora >"$work/dpkg.log" 2>&1 || fail "the stand-in couldn't be removed: $(tail -n 3 "$work/dpkg.log")"
        [ "$(dpkg-query -W -f='${db:Status-Abbrev}' halvora)" = "rc " ] && [ -f /etc/halvora/halvora.conf ] &&
            [ -f /var/lib/halvora/history.json ] || fail "the stand-in wasn't removed with its configuration kept"
        round "removed with its configuration kept" || exit 1
        dpkg --purge halvora >"$work/dpkg.log" 2>&1 || fail "the stand-in couldn't be purged: $(tail -n 3 "$work/dpkg.log")"
        put=""
        read -r state _ <<<"$(dpkg-query -W -f='${db:Status-Abbrev} ${Version}' halvora 2>/dev/null)"
        case $state in "" | ?n*) ;; *) fail "dpkg doesn't list Halvora as it found it, but \"$state\"" ;; esac
        for path in /usr/bin/halvora /etc/halvora /var/lib/halvora /usr/share/polkit-1/actions/com.kestrune.halvora.policy; do
            [ ! -e "$path" ] || fail "the stand-in left $path"
        done ;;
    ?c*) round "the machine's own, removed with its configuration kept" ;;
    *) round "the machine's own, installed" ;;
esac
[ "$failures" -eq 0 ] || exit 1
echo "ok"
