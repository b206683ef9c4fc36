#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A root program holds only the root programs' stack, platform/posix and platform/root: every
# symbol of ours it defines is in their namespaces, zelvar::platform::posix and
# zelvar::platform::root, and none in the part of the latter named ABSENT (the health reader holds
# no self-test command).
#   links_only_root.sh PROGRAM [ABSENT]
set -u
helper=$1
absent=${2:-}
command -v nm >/dev/null || { echo "SKIPPED: nm is not installed"; exit 77; }
ours=$(nm -C --defined-only "$helper" | grep -o 'zelvar::[A-Za-z0-9_:]*' | sort -u)
[ -n "$ours" ] || { echo "FAIL: no symbols of ours in $helper (stripped?)"; exit 1; }
others=$(printf '%s\n' "$ours" | grep -Ev '^zelvar::platform::(posix|root)::')
if [ -n "$others" ]; then
    echo "FAIL: $helper holds more than platform/posix and platform/root:"
    printf '%s\n' "$others"
    exit 1
fi
if [ -n "$absent" ] && printf '%s\n' "$ours" | grep -q "^zelvar::platform::root::$absent::"; then
    echo "FAIL: $helper holds platform/root's $absent:"
    printf '%s\n' "$ours" | grep "^zelvar::platform::root::$absent::"
    exit 1
fi
echo "ok: $(printf '%s\n' "$ours" | wc -l) names, all of platform/posix and platform/root"
