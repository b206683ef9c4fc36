#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The package's maintainer scripts keep the metrics timer as an administrator left it across an
# upgrade: preinst stops nothing, and postinst reloads the units and restarts those that ran
# (try-restart), where a fresh install enables and starts nothing. The built scripts are read, then
# run as on a machine that boots with systemd (a private mount namespace shows them
# /run/systemd/system), with systemctl, deb-systemd-invoke and deb-systemd-helper standing in to
# note what they are asked; nothing of this machine's services is touched.
#   maintainer_scripts_test.sh PACKAGE_FOLDER   (the .deb of ./scripts/package.sh)
set -u
deb=$(find "$1" -maxdepth 1 -name 'halvora_*.deb' 2>/dev/null | head -n 1)
skip() { echo "SKIP: $*"; exit 77; }
command -v dpkg-deb >/dev/null || skip "dpkg-deb is missing"
[ -n "$deb" ] || skip "no package in $1 (./scripts/package.sh makes it)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
dpkg-deb -e "$deb" "$work/control" || skip "dpkg-deb couldn't read $deb"
units="halvora-metrics.service halvora-metrics.timer"

# What the scripts say.
grep -qE "deb-systemd-invoke try-restart '?halvora-metrics.service'? '?halvora-metrics.timer'?" "$work/control/postinst" ||
    fail "postinst doesn't try-restart the metrics units after an upgrade: $(grep -n systemd "$work/control/postinst")"
grep -q "systemctl --system daemon-reload" "$work/control/postinst" || fail "postinst doesn't reload the units"
! grep -q "deb-systemd-invoke stop" "$work/control/preinst" 2>/dev/null || fail "preinst stops the metrics units"
! grep -qE "deb-systemd-invoke (start|restart) " "$work/control/postinst" || fail "postinst starts the metrics units"

# What they do. Root only: the namespace that shows them a systemd machine needs it.
if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null; then
    echo "note: the scripts weren't run (that needs root and unshare)"
else
    mkdir "$work/bin"
    for tool in systemctl deb-systemd-invoke deb-systemd-helper; do
        printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$work/calls" >"$work/bin/$tool"
        chmod +x "$work/bin/$tool"
    done
    # The helper answers as for units no administrator has enabled.
    printf 'case "$*" in *debian-installed*|*was-enabled*) exit 1 ;; esac\n' >>"$work/bin/deb-systemd-helper"
    run() { # PHASE SCRIPT ARGUMENTS...: the calls it made, one a line
        : >"$work/calls"
        unshare --mount sh -c 'mount -t tmpfs none /run/systemd 2>/dev/null || mount -t tmpfs none /run &&
            mkdir -p /run/systemd/system && exec "$@"' sh \
            env PATH="$work/bin:/usr/sbin:/usr/bin:/sbin:/bin" DPKG_MAINTSCRIPT_PACKAGE=halvora \
            DPKG_MAINTSCRIPT_NAME="$2" sh "$work/control/$2" "${@:3}" >"$work/$1.out" 2>&1 ||
            fail "$1: $2 ${*:3} failed: $(cat "$work/$1.out")"
    }
    # An upgrade from 0.1.0, the timer having run.
    : >"$work/calls"
    [ ! -e "$work/control/preinst" ] || run upgrade-preinst preinst upgrade 0.1.0
    ! grep -q "stop" "$work/calls" || fail "preinst upgrade: $(cat "$work/calls")"
    run upgrade postinst configure 0.1.0
    grep -qx "deb-systemd-invoke try-restart $units" "$work/calls" ||
        fail "postinst configure 0.1.0 restarts nothing: $(cat "$work/calls")"
    grep -qx "systemctl --system daemon-reload" "$work/calls" || fail "postinst configure 0.1.0 reloads nothing"
    # A fresh install: units known to systemd, none enabled or started.
    run install postinst configure
    ! grep -qE "deb-systemd-invoke|deb-systemd-helper enable " "$work/calls" ||
        fail "a fresh install starts or enables: $(cat "$work/calls")"
fi

[ "$failures" -eq 0 ] || exit 1
echo "ok"
