#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The signed apt repository of scripts/apt-repository.sh, as apt sees it on this machine: it is
# signed by exactly the one key its fingerprint names, and its Release is valid for the days asked
# (30 unless said), which a stand-in package shows without the built one; a repository holding the
# built package (as 0.1.0 would be) installs; the next version published into it comes with
# "apt-get update && apt-get upgrade", keeping the settings, the metrics' history and, where
# systemd runs, the metrics timer running; the same repository unsigned, or signed by another key,
# is refused. apt runs with lists, caches and sources of the test's own, so the machine's own
# sources are never read or changed; the package it installed is purged once its upgrade is checked.
# Root only, and never beside a Halvora dpkg knows (installed, or removed with its configuration
# kept) or files the package would replace or its removal delete, which are the person's: there it
# says so in one line and skips; another test run's install on this machine is waited for
# (dpkg_turn.sh).
#   apt_repository_test.sh SOURCE_FOLDER PACKAGE_FOLDER   (the .deb of ./scripts/package.sh)
set -u
source_dir=$1
deb=$(find "$2" -maxdepth 1 -name 'halvora_*.deb' 2>/dev/null | head -n 1)
skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "not root: the test installs the package"
for tool in apt-ftparchive gpg dpkg-deb apt-get flock; do command -v "$tool" >/dev/null || skip "$tool is missing"; done

work=$(mktemp -d)
installed=""
cleanup() {
    [ -z "$installed" ] || apt-get -o DPkg::Lock::Timeout=600 purge -y -qq halvora >/dev/null 2>&1
    release_dpkg_turn
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP
# shellcheck source=/dev/null
source "$(dirname "$0")/dpkg_turn.sh"
# Asked now, so that a machine it can't run on is told before the keys are made, and again in the turn.
if [ -n "$deb" ]; then
    halvora_in_the_way "$deb"
    [ -z "$in_the_way" ] || skip_beside_halvora "installs, upgrades and purges the package"
fi
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
export GNUPGHOME=$work/gnupg
mkdir -m 700 "$GNUPGHOME"
key_of() { gpg --batch --list-keys --with-colons "$1" | awk -F: '$1 == "fpr" { print $10; exit }'; }
gpg --batch --passphrase '' --quick-gen-key "Halvora test <test@invalid>" ed25519 sign never 2>/dev/null
gpg --batch --passphrase '' --quick-gen-key "Someone else <else@invalid>" ed25519 sign never 2>/dev/null
key=$(key_of test@invalid)
other=$(key_of else@invalid)

# The key is named by its whole fingerprint, and only that key signs and is handed out: a name
# that two keys share, or a short id, is refused before anything is written.
gpg --batch --yes --passphrase '' --quick-gen-key "Halvora test <test@invalid>" ed25519 sign never 2>/dev/null
mkdir -p "$work/stub/DEBIAN"
printf '%s\n' "Package: halvora" "Version: 0.0.1" "Architecture: all" "Maintainer: Halvora's tests <tests@invalid>" \
    "Description: a stand-in" >"$work/stub/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/stub" "$work/stub.deb" >/dev/null || fail "the stand-in package couldn't be made"
signed=$work/signed
while IFS='|' read -r name given says; do
    if bash "$source_dir/scripts/apt-repository.sh" --key "$given" --url "file://$signed" --out "$signed" "$work/stub.deb" \
        >"$work/refused.log" 2>&1; then
        fail "apt-repository.sh signed with $name"
    fi
    grep -qF -- "$says" "$work/refused.log" || fail "$name: not why expected ($says): $(cat "$work/refused.log")"
    [ ! -e "$signed" ] || fail "$name: apt-repository.sh wrote $signed"
done <<EOF
a name two keys share|test@invalid|--key takes the signing key's whole fingerprint
a short id|${key: -16}|--key takes the signing key's whole fingerprint
the fingerprint of no key here|${key//?/0}|gpg has no secret key with the fingerprint
EOF
for case in "30:" "7:--valid-days 7"; do
    days=${case%%:*}
    # shellcheck disable=SC2086 # the option and its value, or nothing
    bash "$source_dir/scripts/apt-repository.sh" --key "$key" --url "file://$signed" --out "$signed" ${case#*:} \
        "$work/stub.deb" >"$work/signed.log" 2>&1 || fail "apt-repository.sh: $(tail -n 3 "$work/signed.log")"
    release=$signed/dists/stable/Release
    made=$(sed -n 's/^Date: //p' "$release") until=$(sed -n 's/^Valid-Until: //p' "$release")
    [ -n "$until" ] && [ $(($(date -d "$until" +%s) - $(date -d "$made" +%s))) -eq $((days * 86400)) ] ||
        fail "the Release isn't valid for $days days from its date: Date: $made, Valid-Until: $until"
    [ "$(gpg --batch --with-colons --show-keys "$signed/halvora-archive-keyring.gpg" | grep -c '^pub:')" -eq 1 ] ||
        fail "the keyring doesn't hold exactly one key"
done
# Signed again without a package: the pool's packages indexed anew, and a new Valid-Until.
bash "$source_dir/scripts/apt-repository.sh" --key "$key" --url "file://$signed" --out "$signed" >"$work/again.log" 2>&1 &&
    grep -q "^Filename: pool/main/h/halvora/halvora_0.0.1_all.deb$" "$signed"/dists/stable/main/binary-*/Packages &&
    grep -q '^Valid-Until: ' "$signed/dists/stable/InRelease" ||
    fail "signing again without a package: $(tail -n 3 "$work/again.log")"
if [ -z "$deb" ]; then
    [ "$failures" -eq 0 ] || exit 1
    skip "no package in $2 (./scripts/package.sh makes it): only the repository's signing was tried"
fi

# The next version: the same package with its version raised.
version=$(dpkg-deb --field "$deb" Version)
next=$version.1
dpkg-deb -R "$deb" "$work/next"
sed -i "s/^Version: .*/Version: $next/" "$work/next/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/next" "$work/halvora_next.deb" >/dev/null

repo=$work/repo
apt_=(apt-get -q -o Dir::Etc::sourcelist=/dev/null -o "Dir::Etc::sourceparts=$work/sources.d"
      -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o Debug::NoLocking=0
      -o DPkg::Lock::Timeout=600)
mkdir -p "$work/sources.d" "$work/lists/partial" "$work/cache/archives/partial"
publish() { # KEY DEB
    bash "$source_dir/scripts/apt-repository.sh" --key "$1" --url "file://$repo" --out "$repo" "$2" >"$work/publish.log" 2>&1 ||
        fail "apt-repository.sh: $(tail -n 3 "$work/publish.log")"
}
# The source as the repository gives it, its key where it says, here in the test's folder.
use_source() {
    cp "$repo/halvora-archive-keyring.gpg" "$work/keyring.gpg"
    sed "s|^Signed-By: .*|Signed-By: $work/keyring.gpg|" "$repo/halvora.sources" >"$work/sources.d/halvora.sources"
}

publish "$key" "$deb"
grep -qx "Signed-By: /usr/share/keyrings/halvora-archive-keyring.gpg" "$repo/halvora.sources" ||
    fail "the .sources file doesn't name the keyring in /usr/share/keyrings: $(cat "$repo/halvora.sources")"
[ -s "$repo/dists/stable/InRelease" ] && [ -s "$repo/dists/stable/Release.gpg" ] || fail "the Release isn't signed"
use_source
"${apt_[@]}" update >"$work/update.log" 2>&1 || fail "apt-get update: $(tail -n 5 "$work/update.log")"
# From the install to the purge, this machine's dpkg is the test's.
take_dpkg_turn "$work"
halvora_in_the_way "$deb"
[ -z "$in_the_way" ] || skip_beside_halvora "installs, upgrades and purges the package"
installed=1
DEBIAN_FRONTEND=noninteractive "${apt_[@]}" install -y --no-install-recommends halvora >"$work/install.log" 2>&1 ||
    fail "apt-get install: $(tail -n 5 "$work/install.log")"
[ "$(dpkg-query -W -f='${Version}' halvora 2>/dev/null)" = "$version" ] || fail "halvora $version isn't installed"

# Settings and history a person and the metrics service keep.
mkdir -p /var/lib/halvora "$work/home/.config/Halvora"
echo '{"samples": {"kept": []}}' >/var/lib/halvora/history.json
echo '{"checkMinutes": 30}' >"$work/home/.config/Halvora/com.kestrune.halvora.json"
before=$(cat /var/lib/halvora/history.json "$work/home/.config/Halvora/com.kestrune.halvora.json" | sha256sum)
# On a machine that runs systemd, the metrics timer an administrator started runs on after the
# upgrade (elsewhere package_maintainer_scripts checks what the scripts would do).
systemd_here=""
if [ -d /run/systemd/system ] && command -v systemctl >/dev/null; then
    systemd_here=1
    systemctl daemon-reload && systemctl start halvora-metrics.timer || fail "the metrics timer didn't start"
fi

publish "$key" "$work/halvora_next.deb"
"${apt_[@]}" update >"$work/update.log" 2>&1 || fail "apt-get update after publishing: $(tail -n 5 "$work/update.log")"
DEBIAN_FRONTEND=noninteractive "${apt_[@]}" upgrade -y >"$work/upgrade.log" 2>&1 ||
    fail "apt-get upgrade: $(tail -n 5 "$work/upgrade.log")"
[ "$(dpkg-query -W -f='${Version}' halvora)" = "$next" ] || fail "apt-get upgrade didn't bring $next: $(tail -n 5 "$work/upgrade.log")"
after=$(cat /var/lib/halvora/history.json "$work/home/.config/Halvora/com.kestrune.halvora.json" | sha256sum)
[ "$before" = "$after" ] || fail "the upgrade changed the settings or the history"
if [ -n "$systemd_here" ]; then
    systemctl is-active --quiet halvora-metrics.timer || fail "the upgrade left the metrics timer stopped"
    systemctl stop halvora-metrics.timer halvora-metrics.service
fi
"${apt_[@]}" purge -y halvora >/dev/null 2>&1 || fail "apt-get purge"
installed=""
[ ! -e /var/lib/halvora ] || fail "the purge left /var/lib/halvora"
release_dpkg_turn

# Unsigned, then signed by a key the source doesn't name: apt refuses the repository.
rm -rf "$work/lists" && mkdir -p "$work/lists/partial"
rm -f "$repo/dists/stable/InRelease" "$repo/dists/stable/Release.gpg"
if "${apt_[@]}" update >"$work/unsigned.log" 2>&1 && ! grep -q "^[EW]:" "$work/unsigned.log"; then
    fail "apt took the unsigned repository"
fi
grep -q "not signed" "$work/unsigned.log" || fail "apt didn't say the repository isn't signed: $(tail -n 3 "$work/unsigned.log")"
rm -rf "$work/lists" && mkdir -p "$work/lists/partial"
gpg --batch --yes --local-user "$other" --clearsign -o "$repo/dists/stable/InRelease" "$repo/dists/stable/Release"
if "${apt_[@]}" update >"$work/wrong.log" 2>&1 && ! grep -q "^[EW]:" "$work/wrong.log"; then
    fail "apt took the repository signed by another key"
fi
grep -q "NO_PUBKEY\|couldn't be verified\|not signed" "$work/wrong.log" ||
    fail "apt didn't refuse the other key's signature: $(tail -n 3 "$work/wrong.log")"
[ -z "$(ls "$work/lists" | grep -v -x -e partial -e lock -e auxfiles)" ] || fail "apt kept the indexes of a refused repository"
[ "$failures" -eq 0 ] || exit 1
echo "ok"
