#!/usr/bin/env bash
# The health helper runs as root, so it holds only the device access with the USB bridges' tunnels,
# the table of the health read's commands and the pages: every symbol of ours it defines is in
# zelvar::platform::smart.
#   links_only_smart_access.sh HELPER
set -u
helper=$1
command -v nm >/dev/null || { echo "SKIPPED: nm is not installed"; exit 77; }
ours=$(nm -C --defined-only "$helper" | grep -o 'zelvar::[A-Za-z0-9_:]*' | sort -u)
[ -n "$ours" ] || { echo "FAIL: no symbols of ours in $helper (stripped?)"; exit 1; }
others=$(printf '%s\n' "$ours" | grep -v '^zelvar::platform::smart::')
if [ -n "$others" ]; then
    echo "FAIL: the helper holds more than the device access and the pages:"
    printf '%s\n' "$others"
    exit 1
fi
echo "ok: $(printf '%s\n' "$ours" | wc -l) names, all of the device access and the pages"
