# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced first by a test script whose runs keep Halvora's data in folders of the script's own:
#   . "$(dirname "$0")/account_home.sh" "$@"
# Halvora's data folder is the person's: inside the account's home from the account database, or,
# for an account other than root, a folder elsewhere that the account owns. HOME moves neither.
# Root's home is /root, so root runs the script again in a mount namespace of its own whose account
# database gives root a fresh folder as its home, and makes its temporary folders there (TMPDIR);
# anyone else runs it as it is. Either way $account_home is then the account's home, as Halvora
# sees it; a script never writes there unless it is that fresh folder.

# Gives this mount namespace an account database of its own in which the account with id $1 has
# the home $2, keeping what it makes in the folder $3: an overlay over /etc where the namespace may
# write in one (root), which the system's own changes to its database meanwhile leave alone; else
# the file bound over /etc/passwd (in a user namespace), which such a change undoes.
own_account_database() {
    local id=$1 home=$2 keep=$3
    mkdir -p "$keep/upper" "$keep/work" || return 1
    awk -F: -v OFS=: -v id="$id" -v home="$home" '$3 == id { $6 = home } { print }' /etc/passwd \
        >"$keep/passwd" || return 1
    if mount -t overlay overlay -o "lowerdir=/etc,upperdir=$keep/upper,workdir=$keep/work" /etc 2>/dev/null; then
        cat "$keep/passwd" 2>/dev/null >/etc/passwd && return 0
        umount /etc
    fi
    mount --bind "$keep/passwd" /etc/passwd
}

if [ "$(id -u)" = 0 ] && [ -z "${HALVORA_TEST_ACCOUNT_HOME:-}" ]; then
    if ! why=$(unshare --mount --propagation private true 2>&1); then
        echo "SKIP: root's runs need a mount namespace of their own, and none can be made here ($why)"
        exit 77
    fi
    staged=$(mktemp -d)
    HALVORA_TEST_ACCOUNT_HOME=$staged TMPDIR=$staged unshare --mount --propagation private bash -c "
        $(declare -f own_account_database)"'
        own_account_database 0 "$HALVORA_TEST_ACCOUNT_HOME" "$HALVORA_TEST_ACCOUNT_HOME/.accounts" || exit 1
        if [ "$(getent passwd 0 | cut -d: -f6)" != "$HALVORA_TEST_ACCOUNT_HOME" ]; then
            echo "SKIP: the account database here doesn'"'"'t give root the staged home"
            exit 77
        fi
        exec bash "$@"' bash "$0" "$@"
    status=$?
    rm -rf "$staged"
    exit "$status"
fi
account_home=$(getent passwd "$(id -u)" | cut -d: -f6)
