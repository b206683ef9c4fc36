#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The automation's window, snapshot, input, sheet, help, menu-bar and update commands against the
# real executable, offscreen on the demo, each script in a home and data folder of its own:
#   automation_windows_script_test.sh EXECUTABLE PNG_PROBE
set -u
exe=$1
probe=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*"
    echo "--- output:"
    cat "$work/out"
    echo "--- errors:"
    head -n 20 "$work/err"
    failures=$((failures + 1))
}

# Runs the script given on standard input; the application ends with its last line, "quit".
script() {
    local name=$1
    mkdir -p "$work/$name/home" "$work/$name/tmp" "$work/$name/pictures"
    { cat; echo quit; } >"$work/$name/script"
    env -i PATH=/usr/bin:/bin HOME="$work/$name/home" TMPDIR="$work/$name/tmp" QT_QPA_PLATFORM=offscreen \
        HALVORA_FIXTURE=demo HALVORA_DATA_DIR="$work/$name/data" HALVORA_AUTOMATION="$work/$name/script" \
        timeout 120 "$exe" >"$work/out" 2>"$work/err"
    status=$?
    [ "$status" -eq 0 ] || fail "$name: exit $status"
}
has() { grep -qxF -- "$1" "$work/out" || fail "missing line: $1"; }
size() { "$probe" "$1" 2>/dev/null || echo "unreadable"; }
pixel() { "$probe" "$1" "$2" "$3" 2>/dev/null || echo "unreadable"; }

# The windows on start, sizes and the "|" rule of snapshot-window.
pics=$work/start/pictures
script start <<SCRIPT
print-windows
window-size 1200 800
snapshot $pics/main.png
help
snapshot-window Halvora Help|$pics/help|one.png
snapshot-window Nowhere|$pics/x.png
print-windows
snapshot $pics/no/such/folder.png
SCRIPT
grep -Eqx 'automation: windows \["MainWindowView\([^"]+\)"\]' "$work/out" || fail "print-windows on start"
grep -Eqx "automation: wrote $pics/main.png \(.+\)" "$work/out" || fail "snapshot line"
[ "$(size "$pics/main.png")" = "2400 1600" ] || fail "window-size 1200 800 gives $(size "$pics/main.png")"
has "automation: wrote $pics/help|one.png (Halvora Help)"
[ "$(size "$pics/help|one.png")" = "1640 1200" ] || fail "help picture is $(size "$pics/help|one.png")"
grep -Eqx "automation: no window Nowhere\|$pics/x.png; open: \[.*\"Halvora Help\".*\]" "$work/out" || fail "no window line"
grep -Eqx 'automation: windows \["MainWindowView\([^"]+\)", "QWidget\(Halvora Help\)"\]' "$work/out" ||
    fail "print-windows with help"
has "automation: couldn’t write $pics/no/such/folder.png"
[ ! -e "$pics/no" ] || fail "a folder was made"

# The sheet's veil darkens the window behind it.
pics=$work/sheet/pictures
script sheet <<SCRIPT
snapshot $pics/plain.png
sheet rename
snapshot $pics/veiled.png
sheet
snapshot $pics/after.png
SCRIPT
plain=$(pixel "$pics/plain.png" 4 4)
veiled=$(pixel "$pics/veiled.png" 4 4)
read -r pr pg pb _ <<<"$plain"
read -r vr vg vb _ <<<"$veiled"
if [ "$plain" = unreadable ] || [ "$veiled" = unreadable ]; then
    fail "sheet pictures unreadable"
else
    for pair in "$pr $vr" "$pg $vg" "$pb $vb"; do
        set -- $pair
        expected=$(($1 * 88 / 100))
        [ $(($2 - expected)) -le 2 ] && [ $((expected - $2)) -le 2 ] || fail "veil: $plain became $veiled"
    done
fi
[ "$(pixel "$pics/after.png" 4 4)" = "$plain" ] || fail "the veil stayed after the sheet closed"

# Mouse input refuses what isn't two (or four) finite numbers.
script input <<SCRIPT
click 10
click 1 2 3
click inf 20
drag 1 2 3 4 5
drag 0 0 nan 4
click a 10 b 20
drag 100 40 220 40
SCRIPT
has "automation: click needs coordinates"
[ "$(grep -cxF "automation: click needs coordinates" "$work/out")" -eq 3 ] || fail "click refusals"
[ "$(grep -cxF "automation: drag needs coordinates" "$work/out")" -eq 2 ] || fail "drag refusals"

# The menu-bar popover, once the item exists, pictures 360 points wide, or as much wider (up to
# 480) as the demo's drive names need.
pics=$work/menubar/pictures
script menubar <<SCRIPT
snapshot-popover $pics/before.png
menubar on
menubar popover
snapshot-popover $pics/popover.png
menubar off
SCRIPT
[ ! -e "$pics/before.png" ] || fail "a popover picture before the item existed"
has "automation: wrote $pics/popover.png (popover)"
read -r width _ <<<"$(size "$pics/popover.png")"
[ "$width" -ge 720 ] && [ "$width" -le 960 ] || fail "popover picture $width wide"
[ "$(grep -cF "(popover)" "$work/out")" -eq 1 ] || fail "a popover line before the item existed"

# The update status on a build without a release key: idle, nothing to restart into.
script update <<SCRIPT
update
update check
update wait 0
update restart
update Check
SCRIPT
prefix=$(cd "$(dirname "$(readlink -f "$exe")")/.." && pwd)
grep -Eqx "automation: running [0-9]+\.[0-9]+\.[0-9]+ \([0-9]+\) from $prefix, idle" "$work/out" || fail "running line"
[ "$(grep -cE '^automation: running ' "$work/out")" -eq 2 ] || fail "update Check is not a check"
has "automation: update idle"
has "automation: no update to restart into"

if [ "$failures" -eq 0 ]; then
    echo "automation window scripts: all passed"
    exit 0
fi
echo "automation window scripts: $failures failed"
exit 1
