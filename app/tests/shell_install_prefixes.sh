#!/usr/bin/env bash
# Which prefixes an install by root registers polkit's actions for. Run by shell_install_test.sh
# as root in a mount namespace of its own (unshare --mount), where file systems of the test's own
# on /opt and /usr/local hide the machine's: nothing is installed beside a real install. A prefix
# whose helpers' real path someone other than root could change, by a folder, a mount or the image
# file a mount is made of, installs without the actions and says why in the one line the install
# gives; a prefix only root can change gets them, naming the helpers by their real path. A package's
# staging folder (DESTDIR) gets them in its own polkit folder, naming the package's final paths.
#   shell_install_prefixes.sh BUILD_FOLDER WORK_FOLDER
set -u
build=$1
# A source build's actions have a file and ids of their own (".local"); a package's don't.
suffix=.local
! grep -qx 'HALVORA_PACKAGED:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null || suffix=
work=$2
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# mount's own record of this namespace's mounts, kept apart from the machine's.
export LIBMOUNT_UTAB=$work/utab
nobody=65534
{
    mount -t tmpfs -o mode=755 halvora-test /opt &&
        mount -t tmpfs -o mode=755 halvora-test /usr/local &&
        mkdir /opt/user /opt/root /opt/nosuid /opt/media &&
        chown "$nobody" /opt/user &&
        mkdir -m 775 /opt/group &&
        mkdir -m 1777 /opt/sticky &&
        mkdir /opt/sticky/root &&
        ln -s /opt/sticky/root /opt/sticky/to-root-in-sticky &&
        ln -s /opt/root /opt/sticky/to-root &&
        chown -h "$nobody" /opt/sticky/to-root-in-sticky /opt/sticky/to-root &&
        ln -s /opt/user /opt/to-user &&
        mount -t tmpfs -o nosuid,mode=755 halvora-test /opt/nosuid &&
        mount -t tmpfs -o uhelper=udisks2,mode=755 halvora-test /opt/media &&
        mkdir /opt/loop-root /opt/loop-user /opt/loop-owned &&
        truncate -s 1G /opt/root/disk.img &&
        mkfs.ext4 -q /opt/root/disk.img &&
        cp --sparse=always /opt/root/disk.img /opt/user/disk.img &&
        cp --sparse=always /opt/root/disk.img /opt/root/theirs.img &&
        chown "$nobody" /opt/root/theirs.img
} || {
    echo "FAIL: the folders and mounts of the cases couldn't be made"
    exit 1
}

n=0
install_to() {
    n=$((n + 1))
    actions=$work/actions-$n
    log=$work/prefix-$n.log
    HALVORA_POLKIT_ACTIONS_DIR=$actions cmake --install "$build" --prefix "$1" >"$log" 2>&1 ||
        fail "$1: the install failed: $(tail -n 3 "$log")"
}

refused() {
    local why=$1
    [ ! -e "$actions/com.kestrune.halvora$suffix.policy" ] || fail "$prefix: polkit's actions were written"
    [ "$(grep -c "polkit" "$log")" -eq 1 ] || fail "$prefix: not the one line about polkit: $(grep polkit "$log")"
    grep -qF "Not installing polkit's actions for reading drive health: $why. Without them" "$log" ||
        fail "$prefix: not why expected ($why): $(grep polkit "$log")"
}

while IFS='|' read -r prefix why; do
    install_to "$prefix"
    refused "$why"
done <<'EOF'
/opt/user/halvora|/opt/user can be changed by users other than root
/opt/group/halvora|/opt/group can be changed by users other than root
/opt/sticky/to-root-in-sticky/halvora|/opt/sticky can be changed by users other than root
/opt/sticky/root/halvora|/opt/sticky can be changed by users other than root
/opt/to-user/halvora|/opt/user can be changed by users other than root
/opt/nosuid/halvora|/opt/nosuid is on a file system mounted nosuid, where the system runs no program as root
/opt/media/halvora|/opt/media is on a file system mounted for a user (uhelper=udisks2)
EOF

# A file system in an image file is as safe as the file: one a user can change, by its folder or
# as its owner, is refused. Loop devices are the machine's; without them these cases are skipped.
loops=()
bound=""
for case in root:/opt/root/disk.img user:/opt/user/disk.img owned:/opt/root/theirs.img; do
    mount -o loop "${case#*:}" "/opt/loop-${case%%:*}" 2>"$work/loop.err" || break
    loops+=("${case%%:*}")
done
if [ ${#loops[@]} -ne 3 ]; then
    echo "skip: no loop device could be set up here ($(cat "$work/loop.err")), so the image files weren't tried"
    looped=""
else
    looped=/opt/loop-root/halvora
    # A bind mount names its device with the folder it shows ("/dev/loop0[/sub]"): the same image.
    mkdir /opt/loop-root/sub /opt/loop-bound && mount --bind /opt/loop-root/sub /opt/loop-bound &&
        bound=/opt/loop-bound/halvora || fail "the bind mount of the image's folder couldn't be made"
    while IFS='|' read -r prefix why; do
        install_to "$prefix"
        refused "$why"
    done <<'EOF'
/opt/loop-user/halvora|/opt/loop-user is on the image file /opt/user/disk.img, and /opt/user can be changed by users other than root
/opt/loop-owned/halvora|/opt/loop-owned is on the image file /opt/root/theirs.img, and /opt/root/theirs.img can be changed by users other than root
EOF
fi

# A package's staging folder (DESTDIR) gets the actions in its own polkit folder, naming the
# helpers where the package puts them, whoever may change the staging folder; the machine's folder
# is left alone, and a link out of the staging folder is refused. DESTDIR=/ is the machine itself.
stage=$work/stage
HALVORA_POLKIT_ACTIONS_DIR=$work/actions-system DESTDIR=$stage cmake --install "$build" --prefix /usr \
    >"$work/stage.log" 2>&1 || fail "the staged install failed: $(tail -n 3 "$work/stage.log")"
[ ! -e "$work/actions-system" ] || fail "the staged install touched the machine's polkit folder"
staged=$stage$work/actions-system/com.kestrune.halvora$suffix.policy
grep -qxF '    <annotate key="org.freedesktop.policykit.exec.path">/usr/libexec/halvora/halvora-read-health</annotate>' \
    "$staged" 2>/dev/null || fail "the staged actions don't name the packaged helper: $(cat "$work/stage.log")"
mkdir -p "$work/stage-link$work" "$work/actions-linked" && ln -s "$work/actions-linked" "$work/stage-link$work/actions-system"
HALVORA_POLKIT_ACTIONS_DIR=$work/actions-system DESTDIR=$work/stage-link cmake --install "$build" --prefix /usr \
    >"$work/stage-link.log" 2>&1
[ -z "$(ls -A "$work/actions-linked")" ] || fail "the staged install wrote through a link out of its folder"
grep -qF "Not installing polkit's actions for reading drive health: $work/stage-link$work/actions-system leads out of the staging folder" \
    "$work/stage-link.log" || fail "the link out of the staging folder: $(grep polkit "$work/stage-link.log")"
actions=$work/actions-root
HALVORA_POLKIT_ACTIONS_DIR=$actions DESTDIR=/ cmake --install "$build" --prefix /opt/sticky/root/halvora >"$work/root.log" 2>&1
log=$work/root.log prefix="DESTDIR=/" refused "/opt/sticky can be changed by users other than root"

# The actions name the helpers where they really are, whatever link the prefix was reached by.
while IFS='|' read -r prefix real; do
    [ -n "$prefix" ] || continue
    install_to "$prefix"
    policy=$actions/com.kestrune.halvora$suffix.policy
    if [ ! -f "$policy" ]; then
        fail "$prefix: no polkit actions: $(grep polkit "$log")"
        continue
    fi
    for helper in halvora-read-health halvora-run-self-test halvora-fsck; do
        grep -qxF "    <annotate key=\"org.freedesktop.policykit.exec.path\">$real/libexec/halvora/$helper</annotate>" \
            "$policy" || fail "$prefix: the actions don't name $helper at its real path: $(grep exec.path "$policy")"
    done
    python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' "$policy" ||
        fail "$prefix: polkit's actions aren't well-formed"
    # Starting a drive's self-test asks an administrator at the desk, and is never allowed elsewhere.
    python3 - "$policy" <<'PY' || fail "$prefix: the self-test's action isn't the administrator's at the desk alone"
import sys, xml.dom.minidom
doc = xml.dom.minidom.parse(sys.argv[1])
for action in doc.getElementsByTagName("action"):
    if action.getAttribute("id").startswith("com.kestrune.halvora.run-self-test"):
        d = {n: action.getElementsByTagName(n)[0].firstChild.data for n in ("allow_any", "allow_inactive", "allow_active")}
        path = action.getElementsByTagName("annotate")[0].firstChild.data
        sys.exit(0 if d == {"allow_any": "no", "allow_inactive": "no", "allow_active": "auth_admin_keep"}
                 and path.endswith("/halvora-run-self-test") else 1)
sys.exit(1)
PY
    grep -qxF "$policy" "$build/install_manifest.txt" || fail "$prefix: the install's manifest doesn't list the actions"
done <<EOF
/usr/local|/usr/local
/opt/root/halvora|/opt/root/halvora
/opt/sticky/to-root/linked|/opt/root/linked
${looped:+$looped|$looped}
${bound:+$bound|$bound}
EOF

[ "$failures" -eq 0 ]
