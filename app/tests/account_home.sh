# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced first by a test script whose runs keep Halvora's data in folders of the script's own:
#   . "$(dirname "$0")/account_home.sh" "$@"
# Halvora's data folder is the person's: inside the account's home from the account database, or,
# for an account other than root, a folder elsewhere that the account owns. HOME moves neither.
# Root's home is /root, so root runs the script again in a mount namespace of its own whose account
# database gives root a fresh folder as its home, and makes its temporary folders there (TMPDIR);
# anyone else runs it as it is. Either way $account_home is then the account's home, as Halvora
# sees it; a script never writes there unless it is that fresh folder.
if [ "$(id -u)" = 0 ] && [ -z "${HALVORA_TEST_ACCOUNT_HOME:-}" ]; then
    if ! why=$(unshare --mount --propagation private true 2>&1); then
        echo "SKIP: root's runs need a mount namespace of their own, and none can be made here ($why)"
        exit 77
    fi
    staged=$(mktemp -d)
    awk -F: -v OFS=: -v home="$staged" '$3 == 0 { $6 = home } { print }' /etc/passwd >"$staged/.passwd"
    HALVORA_TEST_ACCOUNT_HOME=$staged TMPDIR=$staged unshare --mount --propagation private \
        bash -c 'mount --bind "$HALVORA_TEST_ACCOUNT_HOME/.passwd" /etc/passwd && exec bash "$@"' bash "$0" "$@"
    status=$?
    rm -rf "$staged"
    exit "$status"
fi
account_home=$(getent passwd "$(id -u)" | cut -d: -f6)
if [ -n "${HALVORA_TEST_ACCOUNT_HOME:-}" ] && [ "$account_home" != "$HALVORA_TEST_ACCOUNT_HOME" ]; then
    echo "SKIP: the account database here doesn't give root the staged home ($account_home)"
    exit 77
fi
