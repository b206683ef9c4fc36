# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash disable=SC2154 # work, build, fail and the rest are the caller's
# The install and the uninstall beside a Debian package, sourced by shell_install_prefixes.sh as
# root in its mount namespace, with its work folder, build and helpers.
#
# One owner for each file, whatever the spelling: a stand-in package holds /bin/halvora, which a
# merged /usr also names /usr/bin/halvora, the engine's library in its folder /lib/halvora and an
# empty folder /usr/share/halvora, and dpkg diverts /opt/diverted/bin/halvora. It is
# installed into overlays of dpkg's database and /usr that only this namespace sees, last, since
# they hide the test's own /usr/local. Those overlays show this machine's dpkg as it is: the cases
# take their turn with another test run's install of Halvora's package, which would change it, and
# don't run beside a Halvora dpkg knows, whose files the stand-in would take over in the overlays
# (`beside` then says why, for the caller to end with).
if ! command -v dpkg-deb >/dev/null || ! command -v dpkg-divert >/dev/null; then
    echo "skip: dpkg isn't here, so no prefix beside a package was tried"
    return 0
fi
if [ ! -L /bin ] || [ "$(readlink -f /bin)" != /usr/bin ]; then
    echo "skip: /usr isn't merged here, so no prefix beside a package was tried"
    return 0
fi
# shellcheck source=tests/package/dpkg_turn.sh
source "$(dirname "$0")/../../tests/package/dpkg_turn.sh"
take_dpkg_turn "$work"
halvora_in_the_way
if [ -n "$in_the_way" ]; then
    # shellcheck disable=SC2034 # the caller's
    beside=$in_the_way
    release_dpkg_turn
    return 0
fi
state=$work/dpkg-state
mkdir -p "$state/stub/DEBIAN" "$state/stub/bin" "$state/stub/lib/halvora" "$state/stub/usr/share/halvora" \
    "$state/stub/usr/share/icons/hicolor/16x16/apps" "$state/stub/usr/lib/systemd/system/halvora-metrics.service.d" \
    "$state/db" "$state/db-work" "$state/usr" "$state/usr-work"
printf '%s\n' "Package: halvora-test-owner" "Version: 1" "Architecture: all" "Maintainer: Halvora's tests <tests@invalid>" \
    "Description: holds a file where Halvora installs" >"$state/stub/DEBIAN/control"
echo "the package's own" >"$state/stub/bin/halvora"
echo "the package's own" >"$state/stub/lib/halvora/libzelvar_ffi.so.0"
{
    dpkg-deb --root-owner-group -b "$state/stub" "$state/stub.deb" >/dev/null &&
        mount -t overlay -o "lowerdir=/var/lib/dpkg,upperdir=$state/db,workdir=$state/db-work" halvora-test /var/lib/dpkg &&
        mount -t overlay -o "lowerdir=/usr,upperdir=$state/usr,workdir=$state/usr-work" halvora-test /usr &&
        dpkg --log=/dev/null --install "$state/stub.deb" >"$work/stub.log" 2>&1 &&
        dpkg-divert --local --no-rename --divert /opt/diverted/bin/halvora.real --add /opt/diverted/bin/halvora >/dev/null
} || fail "the stand-in package couldn't be installed: $(tail -n 3 "$work/stub.log" 2>/dev/null)"
# An install with DESTDIR `1` (none where it is empty) and the prefix `2`, into the log `3`.
install_as() {
    HALVORA_POLKIT_ACTIONS_DIR=$work/actions-again DESTDIR=$1 cmake --install "$build" --prefix "$2" >"$3" 2>&1
}
# The same install, which must be refused saying `3` (in its log, owned.log); fails where it isn't.
refused_as() { # DESTDIR PREFIX SAYS
    local as="${1:+DESTDIR=$1 }--prefix $2"
    if install_as "$1" "$2" "$work/owned.log"; then
        fail "$as: installed beside the package"
        return 1
    fi
    # cmake folds the message's lines.
    said=$(tr -s ' \n' '  ' <"$work/owned.log")
    [[ $said == *"$3"* ]] || { fail "$as: not why expected ($3): $said"; return 1; }
}
owned="(/bin/halvora) belongs to the Debian package halvora-test-owner, which this install would overwrite"
ln -s /usr "$work/to-usr"
while IFS='|' read -r prefix says; do refused_as "" "$prefix" "$says"; done <<EOF
/usr|$owned
/usr/local/..|$owned
/./usr|$owned
//usr|$owned
$work/to-usr|$owned
/|Halvora isn't installed under /: /bin/halvora belongs to the Debian package halvora-test-owner
/opt/diverted|/opt/diverted/bin/halvora is diverted by dpkg (a local diversion), which this install would overwrite
EOF
# Where DESTDIR and the prefix joined lead into the machine's /usr, by any name (/ or /usr by
# another name: a bind mount of either), dpkg is asked about it too; a staging folder of its own
# is still installed into.
mkdir /opt/root-again /opt/usr-again && mount --rbind / /opt/root-again && mount --rbind /usr /opt/usr-again ||
    fail "the bind mounts of / and /usr couldn't be made"
while IFS='|' read -r destdir prefix; do refused_as "$destdir" "$prefix" "$owned"; done <<EOF
/opt/root-again|/usr
/usr|/
/usr/local/..|/
/opt/usr-again|/
EOF
# Nor is a staging folder whose folder is the package's, by a bind mount or a link, whether the
# package holds a file the install would write there or only the folder; and so for every folder
# the install writes, at any depth: the icons' folder bound to the package's, the drop-ins' folder
# or one far above it linked to the package's, or the staging folder reaching the package's
# folder by "..". Nothing is written there.
mkdir -p /opt/stage-bound/usr/lib/halvora /opt/stage-linked/usr/share \
    /opt/stage-icons/usr/share/icons/hicolor/16x16/apps /opt/stage-units/usr/lib/systemd/system /opt/stage-deep/usr/lib &&
    mount --bind /usr/lib/halvora /opt/stage-bound/usr/lib/halvora &&
    ln -s /usr/share/halvora /opt/stage-linked/usr/share/metainfo &&
    mount --bind /usr/share/icons/hicolor/16x16/apps /opt/stage-icons/usr/share/icons/hicolor/16x16/apps &&
    ln -s /usr/lib/systemd/system/halvora-metrics.service.d /opt/stage-units/usr/lib/systemd/system/ &&
    ln -s /usr/lib/systemd /opt/stage-deep/usr/lib/systemd ||
    fail "the staging folders bound and linked to the package's couldn't be made"
machine_folders() { ls -lA --time-style=full-iso /usr/share/icons/hicolor/16x16/apps /usr/lib/systemd/system/halvora-metrics.service.d; }
before=$(machine_folders)
own="this machine's own folder, which dpkg lists for"
while IFS='|' read -r destdir says; do refused_as "$destdir" /usr "$says"; done <<EOF
/opt/stage-bound|/opt/stage-bound/usr/lib/halvora/libzelvar_ffi.so.0 (/lib/halvora/libzelvar_ffi.so.0) belongs to the Debian package halvora-test-owner
/opt/stage-linked|/opt/stage-linked/usr/share/metainfo/com.kestrune.Halvora.metainfo.xml would be written into /usr/share/halvora, $own halvora-test-owner
/opt/stage-icons|/opt/stage-icons/usr/share/icons/hicolor/16x16/apps/halvora.png would be written into /usr/share/icons/hicolor/16x16/apps, $own
/opt/stage-units|/opt/stage-units/usr/lib/systemd/system/halvora-metrics.service.d/systemd-247.conf would be written into /usr/lib/systemd/system/halvora-metrics.service.d, $own
/opt/stage-deep|would be written into /usr/lib/systemd, $own
/opt/stage-units/../../usr/share/icons/hicolor/16x16/apps|would be written into /usr/share/icons/hicolor/16x16/apps, $own
EOF
[ "$(machine_folders)" = "$before" ] || fail "a refused staging install wrote into the package's folders: $(machine_folders)"
HALVORA_POLKIT_ACTIONS_DIR=$work/actions-again DESTDIR=$work/stage-owned cmake --install "$build" --prefix /usr \
    >"$work/stage-owned.log" 2>&1 && [ -f "$work/stage-owned/usr/bin/halvora" ] ||
    fail "a staging folder beside the package wasn't installed into: $(tail -n 3 "$work/stage-owned.log")"
# The package's files and folders, as it left them.
package_as_left() {
    [ "$(cat /usr/bin/halvora /usr/lib/halvora/libzelvar_ffi.so.0 2>/dev/null)" = "the package's own"$'\n'"the package's own" ] &&
        [ "$(ls -A /usr/lib/halvora)" = libzelvar_ffi.so.0 ] && [ -d /usr/share/halvora ] && [ -z "$(ls -A /usr/share/halvora)" ]
}
package_as_left || fail "an install beside the package wrote into /usr: $(ls -A /usr/lib/halvora /usr/share/halvora)"

# uninstall.sh leaves a package's and a diverted file and a package's empty folder, by any
# spelling (a bind mount of /usr, whose bin/halvora the list names first, so that the folders an
# update may have made are looked for there), and removes its own. The system's dynamic loader is a file of its C library's package in a folder the merged /usr
# joins (/lib64, /lib32): the machine's own link, whichever folder that is, tells.
loader="" loader_owner=""
for candidate in /lib64/ld-linux-x86-64.so.2 /lib32/ld-linux.so.2; do
    [ -L "${candidate%/*}" ] || continue
    loader_owner=$(dpkg-query -S "$candidate" 2>/dev/null | sed -n '1s/: .*//p')
    [ -z "$loader_owner" ] || { loader=$candidate; break; }
done
[ -n "$loader" ] || echo "note: no dynamic loader dpkg knows in /lib64 or /lib32 here, so none was listed"
mkdir -p "$work/listed" /opt/diverted/bin && echo ours >/opt/diverted/bin/halvora && echo ours >/opt/root/ours
printf '%s\n' /opt/usr-again/bin/halvora /opt/usr-again/lib/halvora/libzelvar_ffi.so.0 /./usr/bin/halvora \
    //usr/bin/halvora /usr/local/../bin/halvora "$work/to-usr/bin/halvora" /usr/bin/../../bin/halvora \
    /opt/diverted/bin/halvora /opt/root/ours $loader >"$work/listed/install_manifest.txt"
bash "$(dirname "$0")/../../scripts/uninstall.sh" "$work/listed" >"$work/uninstall-owned.log" 2>&1 ||
    fail "uninstall.sh: $(cat "$work/uninstall-owned.log")"
package_as_left || fail "uninstall.sh removed the package's files: $(ls -A /usr/lib/halvora /usr/share/halvora)"
[ "$(grep -c "it belongs to the package halvora-test-owner" "$work/uninstall-owned.log")" -eq 8 ] &&
    grep -qF "left /opt/usr-again/bin/halvora (/usr/bin/halvora) alone" "$work/uninstall-owned.log" &&
    grep -qF "left /opt/usr-again/share/halvora (/usr/share/halvora) alone" "$work/uninstall-owned.log" ||
    fail "uninstall.sh didn't say each spelling is the package's: $(cat "$work/uninstall-owned.log")"
[ -f /opt/diverted/bin/halvora ] && grep -qF "left /opt/diverted/bin/halvora alone: it is diverted by dpkg (a local diversion)" \
    "$work/uninstall-owned.log" || fail "uninstall.sh and the diverted file: $(cat "$work/uninstall-owned.log")"
[ ! -e /opt/root/ours ] || fail "uninstall.sh left a file of its own list"
[ -z "$loader" ] || {
    [ -e "$loader" ] && grep -qF "left $loader ($(realpath -e "${loader%/*}")/${loader##*/}) alone: it belongs to the package $loader_owner" \
        "$work/uninstall-owned.log"
} || fail "uninstall.sh and the system's dynamic loader $loader: $(cat "$work/uninstall-owned.log")"
# A list of which nothing but the package's files is left: it removes nothing, and says so.
mkdir -p "$work/listed-held"
printf '%s\n' /opt/usr-again/bin/halvora >"$work/listed-held/install_manifest.txt"
bash "$(dirname "$0")/../../scripts/uninstall.sh" "$work/listed-held" >"$work/uninstall-held.log" 2>&1 &&
    package_as_left && [ "$(tail -n 1 "$work/uninstall-held.log")" = "Nothing was removed: what $work/listed-held/install_manifest.txt lists that is still here belongs to a Debian package or is diverted by dpkg (said above)." ] ||
    fail "uninstall.sh of the package's file alone: $(cat "$work/uninstall-held.log")"

# Each refusal's advice, run as it says in its case (as root, so without sudo): every command it
# gives leads past the refusal. An install elsewhere puts the program where it says, never under
# the prefix refused; one into a staging folder of its own (which mktemp makes, here in the test's
# folder) fills that folder; removing the diversion, or Halvora's own package (a stand-in of that
# name, whose file the install would write under /opt/ours), lets the refused install go ahead.
# apt keeps its caches and logs in the test's folder, and answers yes.
mkdir -p "$state/ours/DEBIAN" "$state/ours/opt/ours/share/metainfo" "$work/apt/archives/partial" "$work/apt/log"
printf '%s\n' "Package: halvora" "Version: 0.0.1" "Architecture: all" "Maintainer: Halvora's tests <tests@invalid>" \
    "Description: stands in for Halvora's package" >"$state/ours/DEBIAN/control"
echo "the package's own" >"$state/ours/opt/ours/share/metainfo/com.kestrune.Halvora.metainfo.xml"
cat >"$work/advice-apt.conf" <<EOF
APT::Get::Assume-Yes "true";
Dir::Cache "$work/apt";
Dir::Log "$work/apt/log";
Dir::State::extended_states "$work/apt/extended_states";
DPkg::Options:: "--log=/dev/null";
EOF
{
    dpkg-divert --local --no-rename --divert /opt/target/bin/halvora --add /opt/source/bin/other >/dev/null &&
        dpkg-divert --package halvora-test-owner --no-rename --divert /opt/pkg-diverted/bin/halvora.real \
            --add /opt/pkg-diverted/bin/halvora >/dev/null &&
        dpkg-deb --root-owner-group -b "$state/ours" "$state/ours.deb" >/dev/null &&
        dpkg --log=/dev/null --install "$state/ours.deb" >"$work/ours.log" 2>&1
} || fail "the cases of the advice couldn't be made: $(tail -n 3 "$work/ours.log" 2>/dev/null)"
# The commands a refusal advises: cmake keeps each on a line of its own, indented.
advised() { sed -n '/^CMake Error at .*install-prefix.cmake/,$s/^    \([^ ].*\)$/\1/p' "$1"; }
while IFS='|' read -r name destdir prefix setup says; do
    [ -z "$setup" ] || eval "$setup" || fail "$name: the case couldn't be made"
    refused_as "$destdir" "$prefix" "$says" || continue
    mapfile -t commands < <(advised "$work/owned.log")
    [ ${#commands[@]} -gt 0 ] || fail "$name: no command was advised: $said"
    for command in ${commands[@]+"${commands[@]}"}; do
        case $command in
            "cmake --install "* | "DESTDIR="*" cmake --install "* | "dpkg-divert --local --remove "* | "apt remove halvora") ;;
            *) fail "$name: advised \"$command\", which leads nowhere this test knows"; continue ;;
        esac
        rm -rf "$work/advice-tmp" && mkdir "$work/advice-tmp"
        if ! env TMPDIR="$work/advice-tmp" APT_CONFIG="$work/advice-apt.conf" HALVORA_POLKIT_ACTIONS_DIR="$work/actions-again" \
            bash -c "$command" >"$work/advised.log" 2>&1; then
            fail "$name: the advice \"$command\" failed: $(tail -n 3 "$work/advised.log")"
            continue
        fi
        case $command in
            "DESTDIR="*" cmake --install "*)
                made=("$work/advice-tmp"/*)
                [ ${#made[@]} -eq 1 ] && [ -x "${made[0]}${command##* --prefix }/bin/halvora" ] ||
                    fail "$name: \"$command\" didn't install into a staging folder of its own: $(ls -A "$work/advice-tmp")" ;;
            "cmake --install "*)
                to=${command##* --prefix }
                [ "$to" != "$prefix" ] && [ -x "$to/bin/halvora" ] || fail "$name: \"$command\" didn't install elsewhere" ;;
            *)
                install_as "$destdir" "$prefix" "$work/again.log" ||
                    fail "$name: after \"$command\" the install is still refused: $(tail -n 5 "$work/again.log")" ;;
        esac
    done
done <<EOF
a file of another package||/usr||(/bin/halvora) belongs to the Debian package halvora-test-owner, which this install would overwrite. Install under another prefix:
the target of a local diversion||/opt/target||/opt/target/bin/halvora is where dpkg diverts /opt/source/bin/other (a local diversion), which this install would overwrite. Remove that diversion first:
a package's diversion||/opt/pkg-diverted||/opt/pkg-diverted/bin/halvora is diverted by dpkg for the Debian package halvora-test-owner, which this install would overwrite. Install under another prefix:
Halvora's own package||/opt/ours||/opt/ours/share/metainfo/com.kestrune.Halvora.metainfo.xml belongs to the Debian package halvora, which this install would overwrite. Keep to one route: use the package, or remove it first to install from the source:
a staging folder bound to the package's folder|/opt/stage-bound|/usr||belongs to the Debian package halvora-test-owner, which this install would overwrite. A staging folder (DESTDIR) holds none of the machine's folders or files
another package's file under /usr/local||/usr/local|mkdir -p /usr/local/lib/halvora && mount --bind /usr/lib/halvora /usr/local/lib/halvora|(/lib/halvora/libzelvar_ffi.so.0) belongs to the Debian package halvora-test-owner, which this install would overwrite. Install under another prefix:
EOF
umount /usr/local/lib/halvora
release_dpkg_turn
