#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The health helper end to end with the real services, as root: a system bus and polkitd (started
# when none runs), an install into a temporary prefix under /opt whose polkit actions go where
# polkit reads them, and a temporary rule that grants the read-health action to one temporary user.
# That user's pkexec of the installed helper runs it as root without a prompt, and the engine's
# background checks read both of the machine's drives in one run; a second temporary user without
# the rule is refused, and the engine run as that user says so in Linux words, running pkexec only
# for the person's own check, and once for both drives. The engine, handed the helper through a
# link, runs it by the real path the action names. The self-test helper's action, granted by the
# rule to the second user alone, runs that helper and the read action never does. Everything it added is removed again, and the
# actions and rules folders are checked to be as they were; a machine where this can't run, or
# where Halvora's actions are installed (which the test would stand in for), skips it (exit 77).
#   polkit_test.sh BUILD_FOLDER ROUTE_DRIVER
set -u
build=$1
driver=$2

# shellcheck source=/dev/null
source "$(dirname "$0")/../../../tests/main/root_only.sh"
[ "$(id -u)" -eq 0 ] || skip "not root: the test adds users and a polkit rule"
for p in /usr/lib/polkit-1/polkitd /usr/bin/pkexec dbus-daemon dbus-send setpriv useradd userdel flock; do
    command -v "$p" >/dev/null || skip "$p is not installed"
done
# One run on this machine at a time, whichever build folder it comes from, and never beside a test
# that has Halvora's package, and so its actions, installed for a while (this test stands in for
# those actions): it takes its turn with those that install the package, for as long as their turns
# take, however many test runs share the machine.
# shellcheck source=tests/package/dpkg_turn.sh
source "$(dirname "$0")/../../../tests/package/dpkg_turn.sh"
turn=$(mktemp -d)
take_dpkg_turn "$turn"

rules=/etc/polkit-1/rules.d
actions=/usr/share/polkit-1/actions
# A source build's actions have a file and ids of their own (".local"); a package's don't.
suffix=.local
! grep -qx 'HALVORA_PACKAGED:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null || suffix=
policy=$actions/com.kestrune.halvora$suffix.policy
[ -d "$rules" ] || { rm -rf "$turn"; skip "polkit has no rules folder"; }
[ -d /opt ] || { rm -rf "$turn"; skip "there is no /opt to install into"; }
[ ! -e "$policy" ] && [ ! -L "$policy" ] ||
    { rm -rf "$turn"; skip "Halvora's polkit actions are installed ($policy): the test doesn't run beside an install"; }

tag=$$
rule=$rules/10-halvora-test-$tag.rules
allowed=hvtest-yes-$tag
refused=hvtest-no-$tag
work=$(mktemp -d)
chmod 755 "$work"
# The install's prefix: a folder only root can change, as the actions need.
prefix=$(realpath -e "$(mktemp -d /opt/halvora-polkit-test.XXXXXX)") || skip "no folder could be made in /opt"
chmod 755 "$prefix"
# The install writes the build's install_manifest.txt, the list a person uninstalls by: the list
# of their own install is put back.
manifest=$build/install_manifest.txt
saved_manifest=""
if [ -f "$manifest" ]; then
    saved_manifest=$work/manifest.before
    cp -p "$manifest" "$saved_manifest"
fi
started_bus=""
started_polkitd=""
staged=()

# What is in the two folders, to be left as it was.
folders() {
    find "$actions" "$rules" -mindepth 1 -printf '%p %y %m %u %g %s %T@ %l\n' | sort
}
folders >"$work/folders.before"

# What the test made, and only that, goes: the actions' file the install wrote (the same file, by
# its device and inode), the rule, the users it added.
written_policy=""
added_users=()
cleanup() {
    rm -f "$rule"
    [ -z "$written_policy" ] || [ "$(stat -c '%d:%i' "$policy" 2>/dev/null)" != "$written_policy" ] || rm -f "$policy"
    rm -rf "$turn"
    for u in ${added_users[@]+"${added_users[@]}"}; do
        userdel "$u" >/dev/null 2>&1
    done
    [ -n "$started_polkitd" ] && kill "$started_polkitd" 2>/dev/null
    if [ -n "$started_bus" ]; then
        kill "$started_bus" 2>/dev/null
        sleep 0.2
        rm -f /run/dbus/system_bus_socket
    fi
    if [ -n "$saved_manifest" ]; then
        mv -f "$saved_manifest" "$manifest"
    else
        rm -f "$manifest"
    fi
    rm -rf "$prefix" "${staged[@]}"
    if ! folders | cmp -s - "$work/folders.before"; then
        echo "FAIL: the actions or rules folder isn't as the test found it:"
        folders | diff "$work/folders.before" -
        rm -rf "$work"
        exit 1
    fi
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

has_name() {
    dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q "boolean true"
}

# The system bus and polkitd, unless they run already.
if ! dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetId >/dev/null 2>&1; then
    rm -f /run/dbus/system_bus_socket
    mkdir -p /run/dbus
    started_bus=$(dbus-daemon --system --fork --nopidfile --print-pid) || skip "no system bus could be started"
fi
if ! has_name org.freedesktop.PolicyKit1; then
    /usr/lib/polkit-1/polkitd --no-debug >"$work/polkitd.log" 2>&1 &
    started_polkitd=$!
    for _ in $(seq 50); do
        has_name org.freedesktop.PolicyKit1 && break
        sleep 0.1
    done
    has_name org.freedesktop.PolicyKit1 || skip "polkitd didn't start: $(cat "$work/polkitd.log")"
fi

# The install, its actions where polkit reads them.
HALVORA_POLKIT_ACTIONS_DIR=$actions cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || {
    cat "$work/install.log"
    exit 1
}
helper=$prefix/libexec/halvora/halvora-read-health
written_policy=$(stat -c '%d:%i' "$policy" 2>/dev/null)
[ -f "$policy" ] || fail "the install wrote no polkit actions: $(grep -i polkit "$work/install.log")"
grep -qF "<annotate key=\"org.freedesktop.policykit.exec.path\">$helper</annotate>" "$policy" ||
    fail "the read-health action doesn't name the installed helper"

for u in "$allowed" "$refused"; do
    useradd --system --no-create-home --shell /usr/sbin/nologin "$u" || exit 1
    added_users+=("$u")
done
cat >"$rule" <<EOF
polkit.addRule(function(action, subject) {
    if (action.id == "com.kestrune.halvora.read-health$suffix" && subject.user == "$allowed")
        return polkit.Result.YES;
    if (action.id == "com.kestrune.halvora.run-self-test$suffix" && subject.user == "$refused")
        return polkit.Result.YES;
});
EOF
as() {
    local user=$1
    shift
    setpriv --reuid="$user" --regid="$user" --init-groups env -i PATH=/usr/bin:/bin "$@"
}
# polkitd takes up new actions and rules as they appear.
for _ in $(seq 50); do
    pkaction --action-id "com.kestrune.halvora.read-health$suffix" >/dev/null 2>&1 && break
    sleep 0.1
done
sleep 1

# Run directly the helper refuses; through pkexec it runs as root, for a drive this machine lacks.
as "$allowed" "$helper" ata /dev/sdzzq 2>"$work/direct"
[ $? -eq 77 ] || fail "run directly by a user the helper doesn't answer 77: $(cat "$work/direct")"
as "$allowed" pkexec --disable-internal-agent "$helper" ata /dev/sdzzq >"$work/granted-pages" 2>"$work/granted" </dev/null
status=$?
[ $status -eq 0 ] || fail "the granted user's pkexec ended $status, not 0: $(cat "$work/granted")"
grep -q "/dev/sdzzq isn't there" "$work/granted" || fail "the helper didn't say the drive isn't there"
[ "$(tail -n 1 "$work/granted-pages")" = gone ] || fail "the helper's pages don't end 'gone': $(cat "$work/granted-pages")"

as "$refused" pkexec --disable-internal-agent "$helper" ata /dev/sdzzq 2>"$work/denied" </dev/null
status=$?
[ $status -eq 126 ] || [ $status -eq 127 ] || fail "a user without the rule wasn't refused ($status): $(cat "$work/denied")"
grep -q "isn't there" "$work/denied" && fail "the helper ran for a user without the rule"

# The two actions are two programs: the read action never starts a self-test, and the self-test's
# action (granted to the user the read is refused) runs its own program and nothing else.
tester=$prefix/libexec/halvora/halvora-run-self-test
grep -qF "<annotate key=\"org.freedesktop.policykit.exec.path\">$tester</annotate>" "$policy" ||
    fail "the run-self-test action doesn't name the installed self-test helper"
as "$allowed" pkexec --disable-internal-agent "$tester" ata /dev/sdzzq short 2>"$work/test-denied" </dev/null
status=$?
[ $status -eq 126 ] || [ $status -eq 127 ] ||
    fail "the read action's user started the self-test helper ($status): $(cat "$work/test-denied")"
grep -q "isn't there" "$work/test-denied" && fail "the self-test helper ran under the read action"
as "$refused" pkexec --disable-internal-agent "$tester" ata /dev/sdzzq short 2>"$work/test-granted" </dev/null
status=$?
[ $status -eq 1 ] || fail "the self-test's user's pkexec ended $status, not 1: $(cat "$work/test-granted")"
grep -qxF "halvora-run-self-test: /dev/sdzzq isn't there" "$work/test-granted" ||
    fail "the self-test helper didn't say the drive isn't there: $(cat "$work/test-granted")"

# The route's driver and the fake machine it reads, as each user runs it: copies that user may read,
# wherever the checkout and the build lie.
tests=$(dirname "$0")/../../../tests
for u in "$allowed" "$refused"; do
    staged+=("$(bash "$tests/helpers/stage_for_user.sh" "$u" "$driver" "$tests/fixtures/linux/machine")") || exit 1
done
route_as_allowed=(as "$allowed" "${staged[0]}/${driver##*/}" "${staged[0]}/machine")
route_as_refused=(as "$refused" "${staged[1]}/${driver##*/}" "${staged[1]}/machine")

# The engine as each user, through a pkexec that counts its calls.
cat >"$work/pkexec" <<EOF
#!/bin/sh
echo "\$*" >> "$work/calls-\$(id -un)"
exec /usr/bin/pkexec "\$@"
EOF
chmod 755 "$work/pkexec"
chmod 1777 "$work"
need="this needs Halvora installed for every user, or an administrator's permission"
# Each drive's sentence ends with why, in polkit's or pkexec's words ($2: a part of them).
refused_out() {
    echo "$out" | grep -q "^nvme0n1: Linux refused access to the NVMe health log: $need (.*$2.*)\$" ||
        fail "the refused user's NVMe drive ($1): $out"
    echo "$out" | grep -q "^sda: Linux refused access to the ATA SMART data: $need (.*$2.*)\$" ||
        fail "the refused user's ATA drive ($1): $out"
}
# In the background polkit is asked without a prompt: it would need one, so pkexec never runs.
out=$("${route_as_refused[@]}" "$helper" "$policy" "$work/pkexec")
refused_out background "polkit didn.t allow it without asking"
[ -e "$work/calls-$refused" ] && fail "a background check ran pkexec: $(cat "$work/calls-$refused")"
# The person's check may prompt, once for both drives; with no agent to ask, it is refused.
out=$("${route_as_refused[@]}" "$helper" "$policy" "$work/pkexec" person)
refused_out person "agent"
calls=$(wc -l <"$work/calls-$refused" 2>/dev/null || echo 0)
[ "$calls" -eq 1 ] || fail "the refused user was asked $calls times"

# The engine finds the helper beside itself by whatever path it was started from; through a link,
# it still runs the helper by the real path the action names, which is how pkexec finds the action.
ln -s "$prefix" "$work/linked"
out=$("${route_as_allowed[@]}" "$work/linked/${helper#"$prefix"/}" "$policy" "$work/pkexec")
# The helper's own reason for each drive reaches the sentence.
echo "$out" | grep -qxF "nvme0n1: Reading the NVMe health log isn't available (/dev/nvme9990 isn't there)" ||
    fail "the granted user's NVMe drive: $out"
echo "$out" | grep -qxF "sda: Reading ATA SMART data isn't available (/dev/sdzza isn't there)" ||
    fail "the granted user's ATA drive: $out"
calls=$(wc -l <"$work/calls-$allowed" 2>/dev/null || echo 0)
[ "$calls" -eq 1 ] || fail "the granted user's helper ran $calls times for two drives"
named=$(grep -c -F -- "--disable-internal-agent $helper " "$work/calls-$allowed" 2>/dev/null)
[ "$named" -eq "$calls" ] || fail "the engine ran the helper by another path: $(cat "$work/calls-$allowed")"

trap - EXIT
cleanup
[ "$failures" -eq 0 ] || exit 1
echo "ok"
