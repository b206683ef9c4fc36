#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The metrics timer an administrator started runs on after "dpkg -i" of a newer build, on a machine
# that boots with systemd: this machine's own system, booted by systemd-nspawn in a container over a
# throw-away copy of its root (an overlay whose changes live in memory and go with the test), where
# the built package is installed, its timer started, and the package installed again as the next
# version. Nothing of this machine's packages or services changes; another test run's install into
# them, which would change the copy's ground beneath it, is waited for (dpkg_turn.sh).
#   timer_upgrade_test.sh PACKAGE_FOLDER   (the .deb of ./scripts/package.sh)
set -u
deb=$(find "$1" -maxdepth 1 -name 'halvora_*.deb' 2>/dev/null | head -n 1)
skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "not root: the container needs it"
for tool in systemd-nspawn unshare dpkg-deb flock; do command -v "$tool" >/dev/null || skip "$tool is missing"; done
[ -x /lib/systemd/systemd ] || skip "systemd isn't installed here"
[ -n "$deb" ] || skip "no package in $1 (./scripts/package.sh makes it)"

work=$(mktemp -d)
trap 'release_dpkg_turn; rm -rf "$work"' EXIT
# shellcheck source=/dev/null
source "$(dirname "$0")/dpkg_turn.sh"
mkdir -p "$work/results" "$work/debs"

# The same package as the next version.
version=$(dpkg-deb --field "$deb" Version)
cp "$deb" "$work/debs/first.deb"
dpkg-deb -R "$deb" "$work/next"
sed -i "s/^Version: .*/Version: $version.1/" "$work/next/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/next" "$work/debs/next.deb" >/dev/null || skip "couldn't build the next version"

# What runs in the container, then powers it off.
cat >"$work/upgrade.sh" <<'EOF'
#!/bin/sh
out=/results/out
exec >"$out" 2>&1
dpkg -i /debs/first.deb || { echo "RESULT install failed"; exit 0; }
mkdir -p /var/lib/prometheus/node-exporter
systemctl start halvora-metrics.timer
echo "RESULT before $(systemctl is-active halvora-metrics.timer)"
dpkg -i /debs/next.deb || { echo "RESULT upgrade failed"; exit 0; }
echo "RESULT version $(dpkg-query -W -f='${Version}' halvora)"
echo "RESULT after $(systemctl is-active halvora-metrics.timer)"
EOF
chmod +x "$work/upgrade.sh"
cat >"$work/halvora-upgrade-test.target" <<'EOF'
[Unit]
Description=The metrics timer across an upgrade
AllowIsolate=yes
Wants=halvora-upgrade-test.service
EOF
cat >"$work/halvora-upgrade-test.service" <<'EOF'
[Unit]
Description=The metrics timer across an upgrade
[Service]
Type=oneshot
ExecStart=/upgrade.sh
ExecStopPost=/bin/systemctl --no-block poweroff
EOF

# In a mount namespace of its own: the overlay over a second view of the root (so that its memory
# layer never lies inside what it covers), the container booted on it.
cat >"$work/boot.sh" <<'EOF'
set -e
work=$1
mkdir -p "$work/lower" "$work/layer" "$work/root"
mount --bind / "$work/lower"
mount -t tmpfs tmpfs "$work/layer"
mkdir -p "$work/layer/upper" "$work/layer/work"
mount -t overlay overlay \
    -o "lowerdir=$work/lower,upperdir=$work/layer/upper,workdir=$work/layer/work" "$work/root"
cp "$work/upgrade.sh" "$work/root/upgrade.sh"
# A machine built as a container image may keep Docker's policy-rc.d, which stops maintainer scripts
# from starting or stopping anything: a booted system has none.
rm -f "$work/root/usr/sbin/policy-rc.d"
cp "$work/halvora-upgrade-test.target" "$work/halvora-upgrade-test.service" "$work/root/etc/systemd/system/"
mkdir -p "$work/root/debs" "$work/root/results"
exec systemd-nspawn --quiet -D "$work/root" --private-network --register=no --keep-unit --link-journal=no \
    --bind-ro="$work/debs:/debs" --bind="$work/results:/results" \
    --boot systemd.unit=halvora-upgrade-test.target
EOF
# The container's ground is this machine's root as it is: it boots in the turn of the tests that
# change what dpkg installed.
take_dpkg_turn "$work"
timeout 600 unshare --mount --propagation private bash "$work/boot.sh" "$work" >"$work/console" 2>&1
status=$?
release_dpkg_turn
result() { sed -n "s/^RESULT $1 //p" "$work/results/out" 2>/dev/null; }
if [ ! -s "$work/results/out" ]; then
    # A kernel or sandbox that can't boot a container isn't the package's fault.
    grep -qiE "not supported|operation not permitted|failed to mount|cgroup" "$work/console" &&
        skip "the container didn't boot here: $(grep -iE 'not supported|not permitted|failed|cgroup' "$work/console" | head -n 1)"
    echo "FAIL: the container ran nothing (exit $status): $(tail -n 5 "$work/console")"
    exit 1
fi
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
[ "$(result before)" = active ] || fail "the timer didn't start: $(tail -n 5 "$work/results/out")"
[ "$(result version)" = "$version.1" ] || fail "the upgrade didn't install $version.1: $(tail -n 5 "$work/results/out")"
[ "$(result after)" = active ] || fail "the upgrade left the timer $(result after): $(tail -n 5 "$work/results/out")"
[ "$failures" -eq 0 ] || exit 1
echo "ok"
