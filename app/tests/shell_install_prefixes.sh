#!/usr/bin/env bash
# Which prefixes an install by root registers polkit's actions for. Run by shell_install_test.sh
# as root in a mount namespace of its own (unshare --mount), where file systems of the test's own
# on /opt and /usr/local hide the machine's: nothing is installed beside a real install. A prefix
# whose helpers' real path someone other than root could change, by a folder or a mount, installs
# without the actions and says why in the one line the install gives; a prefix only root can change
# gets them, naming the helpers by their real path.
#   shell_install_prefixes.sh BUILD_FOLDER WORK_FOLDER
set -u
build=$1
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
        mount -t tmpfs -o uhelper=udisks2,mode=755 halvora-test /opt/media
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
    [ ! -e "$actions/com.kestrune.halvora.policy" ] || fail "$prefix: polkit's actions were written"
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

# The actions name the helpers where they really are, whatever link the prefix was reached by.
while IFS='|' read -r prefix real; do
    install_to "$prefix"
    policy=$actions/com.kestrune.halvora.policy
    if [ ! -f "$policy" ]; then
        fail "$prefix: no polkit actions: $(grep polkit "$log")"
        continue
    fi
    for helper in halvora-read-health zv-fsck; do
        grep -qxF "    <annotate key=\"org.freedesktop.policykit.exec.path\">$real/lib/halvora/Halvora.app/Contents/lib/$helper</annotate>" \
            "$policy" || fail "$prefix: the actions don't name $helper at its real path: $(grep exec.path "$policy")"
    done
    python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' "$policy" ||
        fail "$prefix: polkit's actions aren't well-formed"
    grep -qxF "$policy" "$build/install_manifest.txt" || fail "$prefix: the install's manifest doesn't list the actions"
done <<'EOF'
/usr/local|/usr/local
/opt/root/halvora|/opt/root/halvora
/opt/sticky/to-root/linked|/opt/root/linked
EOF

[ "$failures" -eq 0 ]
