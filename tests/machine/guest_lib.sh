# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# What the boots' cases share inside the guest (sourced by cases.sh, whose working folder is the
# results share): the steps the host carries out, and running a program as another user.

# Asks the host to carry out the boot's step NAME (its boot_step) and waits for it, however long
# a busy host takes (the host stops a guest that makes no progress); prints what the host said and
# returns its status.
step() {
    local name=$1
    : >"steps/$name"
    until [ -e "steps/$name.done" ]; do
        sleep 0.2
    done
    cat "steps/$name.done"
    [ "$(tail -n 1 "steps/$name.done")" = "status 0" ]
}

# Runs a command as USER, with that user's groups and home and a clean environment. A program of
# the test's own (the driver, the gadget, anything of the host's checkout or build) runs from a copy
# staged where USER may read it: the host's checkout and build may lie where only root may go.
as_user() {
    local user=$1 program=$2
    shift 2
    case $program in
    "$MACHINE_DRIVER" | "$MACHINE_GADGET" | "$MACHINE_SOURCE"/* | "$MACHINE_BUILD"/*)
        program=$(staged_for "$user" "$program") || return 1
        ;;
    esac
    setpriv --reuid="$user" --regid="$user" --init-groups \
        env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$(getent passwd "$user" | cut -d: -f6)" LANG=C.UTF-8 \
        "$program" "$@"
}

# The copy of PROGRAM staged for USER (tests/helpers/stage_for_user.sh), made on first use.
staged_for() { # USER PROGRAM
    local note=/run/halvora-staged.$1.${2##*/} folder
    if [ ! -s "$note" ]; then
        folder=$(bash "$MACHINE_SOURCE/tests/helpers/stage_for_user.sh" "$1" "$2") || return 1
        echo "$folder/${2##*/}" >"$note"
    fi
    cat "$note"
}

# Installs the build for every user and lets the person at the desk, USER (added here), read
# health through pkexec: a polkit rule grants USER the read-health action, on a system bus with
# polkitd, and pkexec notes who ran it (a line "<user> <arguments>" in /run/pkexec-calls). The
# build's Debian package goes in with dpkg where the host found one (MACHINE_PACKAGE); else cmake
# --install puts the build in /opt/halvora, the one place in the guest whose folders an install can
# follow to root (guest_init.sh).
# Sets installed_library (the C interface's), installed_helper, installed_self_test (the self-test
# helper), installed_program and installed_package (the package's file, or nothing). Says what
# failed and returns 1 when a part does.
install_for_desk() { # USER
    local user=$1 prefix=/usr/local lib deb
    deb=${MACHINE_PACKAGE:-}
    # shellcheck disable=SC2034 # the caller's
    installed_package=$deb
    # A source install's polkit actions have a file and ids of their own (".local"); a package's don't.
    polkit_suffix=.local
    ! grep -qx 'HALVORA_PACKAGED:BOOL=ON' "$MACHINE_BUILD/CMakeCache.txt" 2>/dev/null || polkit_suffix=
    if [ -n "$deb" ]; then
        prefix=/usr
        polkit_suffix=
        # What of the package's paths isn't there yet: after the purge none of it may be.
        dpkg-deb --contents "$deb" | awk '{ sub(/^\./, "", $6); sub(/\/$/, "", $6); print $6 }' |
            while IFS= read -r path; do
                [ -z "$path" ] || [ -e "$path" ] || [ -L "$path" ] || echo "$path"
            done >package-new-paths.txt
        # Triggers (the manual's index, the icon cache) are the system's, and slow in the guest.
        dpkg --install --no-triggers "$deb" >install.log 2>&1 || {
            echo "dpkg couldn't install $deb: $(tail -n 5 install.log)"
            return 1
        }
    else
        # In the guest's own /opt: the host's folders come over 9p, which an install can't follow.
        prefix=/opt/halvora
        cmake --install "$MACHINE_BUILD" --prefix "$prefix" >install.log 2>&1 || {
            echo "the install failed: $(tail -n 5 install.log)"
            return 1
        }
    fi
    lib=$prefix/libexec/halvora
    # shellcheck disable=SC2034 # the caller's
    installed_library=$prefix/lib/halvora/libzelvar_ffi.so.0 installed_helper=$lib/halvora-read-health
    # shellcheck disable=SC2034 # the caller's
    installed_self_test=$lib/halvora-run-self-test
    # shellcheck disable=SC2034 # the caller's
    installed_program=$prefix/bin/halvora
    [ -f "/usr/share/polkit-1/actions/com.kestrune.halvora$polkit_suffix.policy" ] || {
        echo "the install wrote no polkit actions"
        return 1
    }
    useradd -m "$user" || return 1
    cat >/etc/polkit-1/rules.d/50-halvora-machine.rules <<EOF
polkit.addRule(function(action, subject) {
    if (action.id == "com.kestrune.halvora.read-health$polkit_suffix" && subject.user == "$user")
        return polkit.Result.YES;
});
EOF
    cp -a /usr/bin/pkexec /usr/bin/pkexec.real || return 1
    cat >/usr/bin/pkexec <<'EOF'
#!/bin/sh
echo "$(id -un) $*" >>/run/pkexec-calls
exec /usr/bin/pkexec.real "$@"
EOF
    chmod 755 /usr/bin/pkexec
    install -m 666 /dev/null /run/pkexec-calls
    mkdir -p /run/dbus
    dbus-daemon --system --fork --nopidfile || return 1
    /usr/lib/polkit-1/polkitd --no-debug >polkitd.log 2>&1 &
    # Up to 100 s, below the host's limit for a guest that makes no progress.
    for _ in $(seq 500); do
        dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.PolicyKit1 2>/dev/null | grep -q "boolean true" && break
        sleep 0.2
    done
    pkaction --action-id "com.kestrune.halvora.read-health$polkit_suffix" >/dev/null || {
        echo "polkitd doesn't know the action"
        return 1
    }
}

# Seconds since the guest started, for the log.
elapsed() { echo "[$(cut -d' ' -f1 /proc/uptime) s] $*"; }

# Purges the package install_for_desk installed, as apt purge does, and lists in purge-left.txt
# what is still there of it: a path it brought (its files and its own folders), the metrics'
# state folder, or dpkg's record of it. It should be nothing, whatever the cases did meanwhile.
purge_package() {
    local path
    : >purge-left.txt
    dpkg --purge --no-triggers halvora >purge.log 2>&1 || echo "dpkg --purge failed: $(tail -n 3 purge.log)" >>purge-left.txt
    while IFS= read -r path; do
        [ ! -e "$path" ] && [ ! -L "$path" ] || echo "$path" >>purge-left.txt
    done <package-new-paths.txt
    for path in /var/lib/halvora /var/lib/dpkg/info/halvora.list; do
        [ ! -e "$path" ] || echo "$path" >>purge-left.txt
    done
}

# Lets USER start and stop self-tests through pkexec (the run-self-test action, apart from the
# read-health action install_for_desk granted) with a second rule, and waits until polkitd, which
# reloads its rules when the folder changes, grants it. Returns 1 when it never does.
grant_self_test() { # USER
    cat >/etc/polkit-1/rules.d/51-halvora-machine-self-test.rules <<EOF
polkit.addRule(function(action, subject) {
    if (action.id == "com.kestrune.halvora.run-self-test$polkit_suffix" && subject.user == "$1")
        return polkit.Result.YES;
});
EOF
    for _ in $(seq 500); do
        # shellcheck disable=SC2016 # the user's shell's own process
        as_user "$1" sh -c 'exec pkcheck --action-id "$0" --process $$' "com.kestrune.halvora.run-self-test$polkit_suffix" \
            >/dev/null 2>&1 && return 0
        sleep 0.2
    done
    return 1
}

# The self-test cases: each runs one command that starts or stops a drive's self-test, notes in
# self-test.tsv its name, exit status and first line on standard error, and then reads the ATA
# self-test log of the disks named, each twice: with the self-test table's own command
# (<name>.<label>.log) and with Debian's smartctl through SAT (<name>.<label>.smartctl.json).
#   self_test_case NAME "LABEL=DISK …" COMMAND…   (COMMAND "-": nothing, only the reads)
self_test_case() {
    local name=$1 disks=$2 status=0 where
    shift 2
    if [ "$1" != - ]; then
        "$@" >"self-test-$name.out" 2>"self-test-$name.err"
        status=$?
    else
        : >"self-test-$name.err"
    fi
    printf '%s\t%s\t%s\n' "$name" "$status" "$(grep -m 1 . "self-test-$name.err")" >>self-test.tsv
    for where in $disks; do
        "$MACHINE_DRIVER" self-test-log "${where#*=}" "self-test-$name.${where%%=*}.log" 2>>"self-test-$name.err"
        smartctl -d sat -j -l selftest "${where#*=}" >"self-test-$name.${where%%=*}.smartctl.json" 2>&1
    done
}
