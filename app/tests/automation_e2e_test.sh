#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The automation mode through the real executable, headless on the demo engine, each run in
# private data, config and temporary folders: scripts of the commands and their exact output.
# Usage: automation_e2e_test.sh <halvora executable> <case>
set -u
program=$1
case_name=$2
# The storage case measures and cleans a home for real: the account's, from the account database.
# None of this computer's may be measured: the home is planted in a tmpfs over /mnt in a mount
# namespace of the case's own, whose account database gives it to the account. Nor may another
# test's files be: the temporary folders it measures are the case's own, empty, and the program
# runs from its build's folders bound into /mnt (wherever the build lies, it finds its libraries
# beside it).
if [ "$case_name" = storage ] && [ -z "${HALVORA_E2E_OWN_MOUNTS:-}" ]; then
    if [ "$(id -u)" = 0 ]; then
        ns=(unshare --mount --propagation private)
    else
        ns=(unshare --user --map-root-user --mount --propagation private)
    fi
    # A user who isn't root gets a namespace only where the kernel allows it: never in a chroot (a
    # package's build), nor where unprivileged user namespaces are turned off.
    if ! why=$("${ns[@]}" true 2>&1); then
        echo "SKIP: the storage case needs a mount namespace of its own, and none can be made here ($why)"
        exit 77
    fi
    HALVORA_E2E_OWN_MOUNTS=1 HALVORA_TEST_ACCOUNT_HOME=/mnt/home exec "${ns[@]}" bash "$0" "$@"
fi
. "$(dirname "$0")/account_home.sh" "$@"
. "$(dirname "$0")/../../tests/helpers/work_bound.sh"
if [ -n "${HALVORA_E2E_OWN_MOUNTS:-}" ]; then
    mount -t tmpfs -o mode=0755 tmpfs /mnt || { echo "FAIL: no tmpfs over /mnt"; exit 1; }
    # Halvora measures the account's home from the account database: here, the planted one.
    mkdir -p /mnt/home
    own_account_database "$(id -u)" /mnt/home /mnt/.accounts || { echo "FAIL: no account database of its own"; exit 1; }
    built=$(cd "$(dirname "$program")/.." && pwd)
    for place in bin lib/halvora libexec/halvora; do
        mkdir -p "/mnt/halvora/$place" && mount --bind "$built/$place" "/mnt/halvora/$place" ||
            { echo "FAIL: the build's $place couldn't be bound into /mnt"; exit 1; }
    done
    program=/mnt/halvora/bin/${program##*/}
    mount -t tmpfs -o mode=1777 tmpfs /tmp && mount -t tmpfs -o mode=1777 tmpfs /var/tmp ||
        { echo "FAIL: no tmpfs over the temporary folders"; exit 1; }
    # The working folder may have been in one of them.
    cd /
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data" "$work/config" "$work/tmp" "$work/xdgdata"
status=0

fail() {
    echo "FAIL: $*"
    status=1
}

# Runs the script in $work/script.txt; stdout to $work/out (each line prefixed with the time it
# arrived, in seconds), the rest to $work/err. Extra environment assignments may follow. The
# reader starts the program, so it is reading before the first line comes; where it may, it then
# reads at a real-time priority of its own (the program keeps its own), so that a busy machine
# doesn't stamp a line late and shorten the time to the next. The program may use 120 s of its
# processor time (a script takes a few).
work_bound 120
run() {
    python3 -u -c '
import os, subprocess, sys, time
with open(sys.argv[1], "wb") as err:
    program = subprocess.Popen(sys.argv[2:], stdout=subprocess.PIPE, stderr=err)
    try:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(10))
    except OSError:
        pass
    for line in program.stdout:
        sys.stdout.buffer.write(b"%.6f " % time.monotonic() + line)
    sys.exit(program.wait())
' "$work/err" env -i PATH="$PATH" HOME="$work" QT_QPA_PLATFORM=offscreen HALVORA_FIXTURE=demo \
        XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/xdgdata" XDG_RUNTIME_DIR="$work/tmp" \
        TMPDIR="$work/tmp" LANG=C.UTF-8 TZ=UTC HALVORA_AUTOMATION="$work/script.txt" "$@" \
        "${within[@]}" "$program" >"$work/out"
    local status=$?
    ! work_stopped "$status" "${program##*/}" || fail "the script didn't end"
    cut -d' ' -f2- "$work/out" >"$work/lines"
}

# The output lines, exactly.
expect_lines() {
    if ! diff -u "$work/expected" "$work/lines"; then fail "output differs"; fi
}

# Seconds between the echo of line $1 and the next line $2 (their first appearances), at least
# $3, less a tenth of a second: the reader stamps a line when it runs, and on a machine whose
# processors are themselves shared it has been seen to run 24 ms after the first line came, even
# at its real-time priority.
expect_gap() {
    local gap
    gap=$(awk -v a="automation: $1" -v b="automation: $2" '
        { text = substr($0, index($0, " ") + 1) }
        !ta && text == a { ta = $1; next }
        ta && text == b { printf "%.3f", $1 - ta; exit }' "$work/out")
    if [ -z "$gap" ] || awk -v g="$gap" -v m="$3" 'BEGIN { exit !(g < m - 0.1) }'; then
        fail "from \"$1\" to \"$2\": ${gap:-no such lines} s, expected at least $3 s"
    fi
}

# The number of samples of the drive in history.json of the folder, and of those the ones that
# lie more than a minute before the newest (written by "history", not by a check).
samples() {
    python3 - "$1/history.json" "$2" <<'EOF'
import json, sys
try:
    data = json.load(open(sys.argv[1]))
except FileNotFoundError:
    print(0); sys.exit()
samples = data["drives"].get(sys.argv[2], {}).get("samples", [])
newest = max((s["time"] for s in samples), default=0)
print(sum(1 for s in samples if s["time"] < newest - 60))
EOF
}

case "$case_name" in
language)
    # Comments and blank lines are skipped without echo; every other line is echoed whole; unknown
    # words, a tab inside a word and capitals are unknown commands; the storage fallback's errors;
    # engine errors of fixture commands; nothing runs after an accepted quit.
    tab=$'\t'
    cat >"$work/script.txt" <<EOF
# a comment
   # an indented one
#

  wait 0.5
wait 1 2
wait 0x1p-3
wait -1
wait 1e-400
bogus one two
wait${tab}0.1
Fixture {}
fixture
fixture {"cmd":"unplug","id":"nope"}
storage
storage  Open  x
print-storage
storage choose
storage choose nope 1
storage clean
storage confirm
print-charts
Storage
quit
print-state
EOF
    run HALVORA_DATA_DIR="$work/data"
    cat >"$work/expected" <<EOF
automation:   wait 0.5
automation: wait 1 2
automation: wait 0x1p-3
automation: wait -1
automation: wait 1e-400
automation: bogus one two
automation: unknown command bogus
automation: wait${tab}0.1
automation: unknown command wait${tab}0.1
automation: Fixture {}
automation: unknown command Fixture
automation: fixture
automation: Unknown fixture command: EOF while parsing a value at line 1 column 0
automation: fixture {"cmd":"unplug","id":"nope"}
automation: No fixture drive “nope”
automation: storage
automation: unknown storage command 
automation: storage  Open  x
automation: unknown storage command  Open  x
automation: print-storage
automation: no storage report
automation: storage choose
automation: storage choose <id> <n>…
automation: storage choose nope 1
automation: storage choose <id> <n>…
automation: storage clean
automation: nothing to clean in 
automation: storage confirm
automation: storage clean no result
automation: print-charts
automation: no chart pinned
automation: Storage
automation: unknown command Storage
automation: quit
EOF
    expect_lines
    expect_gap "  wait 0.5" "wait 1 2" 0.5
    expect_gap "wait 1 2" "wait 0x1p-3" 1.0
    expect_gap "wait 0x1p-3" "wait -1" 0.125
    expect_gap "wait 1e-400" "bogus one two" 1.0
    expect_gap "fixture" 'fixture {"cmd":"unplug","id":"nope"}' 0.4
    expect_gap "storage" "storage  Open  x" 0.7
    ;;
drives)
    # Drive states, plugging and unplugging (a drive whose model holds a line break prints on one
    # line), stored test results and history spans. The script first waits for every drive's
    # first reading: a drive unplugged before it has none to show.
    cat >"$work/script.txt" <<'EOF'
check-all
fixture {"cmd":"unplug","id":"disk7"}
fixture {"cmd":"plug","drive":{"id":"disk12","model":"Test\nStick","vendor":"Acme","serial":"TS1","capacity":1000000,"interface":"usb","protocol":"scsi","removable":true}}
state disk4 asleep
state disk8 failed   bad   cable
state disk9 checking
state nope asleep
state disk0 dreaming
tests-result disk6 unreadable
tests-result PSSD unreadable
tests-result Ultra Fit unreadable
history disk4 3
history disk8 0 hot
history nope 3
history disk9 1.5
history disk9 -2
print-state
quit
EOF
    run HALVORA_DATA_DIR="$work/data"
    cat >"$work/expected" <<'EOF'
automation: check-all
automation: fixture {"cmd":"unplug","id":"disk7"}
automation: fixture {"cmd":"plug","drive":{"id":"disk12","model":"Test\nStick","vendor":"Acme","serial":"TS1","capacity":1000000,"interface":"usb","protocol":"scsi","removable":true}}
automation: state disk4 asleep
automation: state disk8 failed   bad   cable
automation: state disk9 checking
automation: state nope asleep
automation: state disk0 dreaming
automation: tests-result disk6 unreadable
automation: tests-result PSSD unreadable
automation: tests-result Ultra Fit unreadable
automation: history disk4 3
automation: history disk8 0 hot
automation: history nope 3
automation: history disk9 1.5
automation: history disk9 -2
automation: print-state
automation: APPLE SSD AP1024R|0ba0000000000001 name=Macintosh HD state=Good level=Good sentence=No errors reported. 5 % of its rated life used. 31 °C now.
automation: Test\nStick|TS1 name=Acme Test\nStick state=No health data level=No health data sentence=This drive doesn’t report health over USB. Many USB enclosures hide it from apps: their bridge doesn’t pass health requests through. The drive may be perfectly fine.
automation: CT4000P3PSSD8|2310E6A00000 name=Crucial CT4000P3PSSD8 state=Replace soon level=Replace soon sentence=The drive reports media errors (12). Back it up now and plan a replacement.
automation: Samsung SSD 990 PRO 2TB|S7DNNJ0W000000A name=Samsung SSD 990 PRO 2TB state=Asleep level=Watch sentence=It has used 92 % of its rated life. Keep a current backup.
automation: PSSD T7|S5SXNS0R000000 name=Samsung PSSD T7 state=Replace soon level=Replace soon sentence=The read test found 12 files that can’t be read. Back it up now and plan a replacement.
automation: WDC WD40EFRX-68N32N0|WD-WCC7K0000000 name=WDC WD40EFRX-68N32N0 state=Couldn’t read health data level=Watch sentence=The drive has recorded 8 unstable sectors. Keep a current backup.
automation: ST2000DM008-2FR102|ZFL00000 name=ST2000DM008-2FR102 state=Checking… level=Replace soon sentence=The drive's own self-assessment says it's failing. Back it up now and plan a replacement.
automation: Ultra Fit|disk7 name=SanDisk Ultra Fit state=Not connected level=Watch sentence=macOS has seen 3 I/O errors on this drive since it was connected (3 reading, 0 writing). Keep a current backup.
EOF
    # The last line is quit; what print-state printed before it is compared.
    grep -v '^automation: quit$' "$work/lines" >"$work/lines.kept" && mv "$work/lines.kept" "$work/lines"
    expect_lines
    # One stored record, under the T7's key, with the twelve files; nothing for names that don't
    # resolve ("PSSD" alone, "Ultra" of "Ultra Fit").
    python3 - "$work/data/tests.json" <<'EOF' || fail "tests.json"
import json, sys
tests = json.load(open(sys.argv[1]))
assert list(tests) == ["PSSD T7|S5SXNS0R000000"], list(tests)
(record,) = tests["PSSD T7|S5SXNS0R000000"]
assert record["kind"] == "read_files" and record["state"] == "completed" and record["volume"] == "T7", record
assert record["result"]["unreadableCount"] == 12 and len(record["result"]["unreadable"]) == 12, record
assert record["result"]["unreadable"][0]["path"] == "/Volumes/T7/Photos/2019/IMG_3017.JPG", record
EOF
    # 3 days: 433 samples, all but the newest older than a minute; the others wrote nothing old.
    [ "$(samples "$work/data" 'Samsung SSD 990 PRO 2TB|S7DNNJ0W000000A')" = 432 ] || fail "3 days of history"
    [ "$(samples "$work/data" 'WDC WD40EFRX-68N32N0|WD-WCC7K0000000')" = 0 ] || fail "0 days of history"
    [ "$(samples "$work/data" 'ST2000DM008-2FR102|ZFL00000')" = 0 ] || fail "refused spans"
    ;;
realdata)
    # Without HALVORA_DATA_DIR the demo's run keeps its history and test records in the demo's own
    # folder, never in the user's data. The script first waits for every drive's first reading,
    # which print-state shows.
    cat >"$work/script.txt" <<'EOF'
check-all
history disk4 3
tests-result disk6 unreadable
print-state
quit
EOF
    run
    [ ! -e "$work/xdgdata/Halvora/tests.json" ] || fail "tests.json written into the user's data"
    [ "$(samples "$work/xdgdata/Halvora" 'Samsung SSD 990 PRO 2TB|S7DNNJ0W000000A')" = 0 ] ||
        fail "history written into the user's data"
    [ -e "$work/xdgdata/Halvora/Demo/demo/tests.json" ] || fail "no tests.json in the demo's own folder"
    [ "$(samples "$work/xdgdata/Halvora/Demo/demo" 'Samsung SSD 990 PRO 2TB|S7DNNJ0W000000A')" != 0 ] ||
        fail "no history in the demo's own folder"
    ;;
storage)
    # The demo's System Data figures, choosing and cleaning.
    cat >"$work/script.txt" <<'EOF'
storage scan
print-storage extra words
storage choose logs 0 5 abc 2 2
storage clean logs
storage confirm
storage clean logs
quit
EOF
    run HALVORA_DATA_DIR="$work/data"
    sed -n '3,4p;28p' "$work/lines" >"$work/picked"
    cat >"$work/expected" <<'EOF'
automation: storage found=393809999998 explained=386759999998 other=7050000000 safe=91529999999 fda=false categories=24
automation: storage ios_backups size=76000000000 items=2 safety=review status=ok clean=Move to Trash cleanable=2 shown=76 GB
automation: storage not found apfs_snapshots
EOF
    diff -u "$work/expected" "$work/picked" || fail "print-storage"
    grep -qx 'automation: storage time_machine_snapshots size=unknown items=3 safety=safe status=ok clean=Delete Snapshots cleanable=3 shown=3 snapshots' "$work/lines" ||
        fail "a category without a known size"
    grep -qx 'automation: storage mail size=unknown items=1 safety=review status=needs_full_disk_access clean=- cleanable=0 shown=Not measured' "$work/lines" ||
        fail "a category without clean info"
    tail -n 7 "$work/lines" >"$work/picked"
    cat >"$work/expected" <<'EOF'
automation: storage choose logs 0 5 abc 2 2
automation: storage clean logs
automation: storage confirm
automation: storage clean Freed 430 MB from logs and crash reports.
automation: storage clean logs
automation: nothing to clean in logs
automation: quit
EOF
    diff -u "$work/expected" "$work/picked" || fail "the clean"

    # A real measurement of a planted home: each item says whether a clean may remove it; the
    # desktop's data and the system's places never, and a clean the script confirms for real
    # removes only the user's cache.
    home=/mnt/home
    mkdir -p "$home/.cache/browser" "$home/.cache/tracker3" "$home/xdgdata/keyrings"
    head -c 5000 /dev/zero >"$home/.cache/browser/blob"
    head -c 5000 /dev/zero >"$home/.cache/tracker3/meta.db"
    head -c 500 /dev/zero >"$home/xdgdata/keyrings/login.keyring"
    cat >"$work/script.txt" <<'EOF'
storage scan
print-storage items
storage clean user_caches
storage confirm
storage confirm files
print-storage items
quit
EOF
    run HALVORA_DATA_DIR="$work/data" HALVORA_STORAGE=real HOME="$home" XDG_DATA_HOME="$home/xdgdata" \
        XDG_CONFIG_HOME="$home/config"
    for line in "app_data cleanable=false path=$home/xdgdata/keyrings" \
        "user_caches cleanable=true path=$home/.cache/browser" \
        "user_caches cleanable=false path=$home/.cache/tracker3"; do
        grep -qxF "automation: storage item $line" "$work/lines" || fail "no item line: $line"
    done
    ! grep -E '^automation: storage item [a-z_]+ cleanable=true path=/(var|tmp|usr|etc)/' "$work/lines" ||
        fail "a place of the system's is cleanable"
    grep -q '^automation: storage clean Freed ' "$work/lines" || fail "the real clean"
    [ ! -e "$home/.cache/browser/blob" ] && [ -e "$home/.cache/tracker3/meta.db" ] &&
        [ -e "$home/xdgdata/keyrings/login.keyring" ] || fail "the real clean took the wrong files"
    ;;
silent)
    # A script that can't be read starts nothing and prints nothing; a readable one runs.
    printf '\xff\xfeprint-charts\n' >"$work/latin"
    for script in "$work/missing" "$work" "$work/latin" ""; do
        env -i PATH="$PATH" HOME="$work" QT_QPA_PLATFORM=offscreen HALVORA_FIXTURE=demo \
            HALVORA_DATA_DIR="$work/data" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/tmp" \
            TMPDIR="$work/tmp" HALVORA_AUTOMATION="$script" \
            timeout -s TERM 8 "$program" >"$work/lines" 2>/dev/null
        [ ! -s "$work/lines" ] || fail "script \"$script\" printed: $(head -c 200 "$work/lines")"
    done
    printf 'print-charts\r\nquit\r\n' >"$work/script.txt"
    run HALVORA_DATA_DIR="$work/data"
    printf 'automation: print-charts\nautomation: no chart pinned\nautomation: quit\n' >"$work/expected"
    expect_lines
    ;;
termination)
    # A termination request ends a long "history" between two samples, not after the last: the
    # run ends promptly and the file holds part of the span.
    printf 'history disk0 30\n' >"$work/script.txt"
    python3 - "$work/err" "$work/ended" env -i PATH="$PATH" HOME="$work" QT_QPA_PLATFORM=offscreen \
        HALVORA_FIXTURE=demo HALVORA_DATA_DIR="$work/data" XDG_CONFIG_HOME="$work/config" \
        XDG_DATA_HOME="$work/xdgdata" XDG_RUNTIME_DIR="$work/tmp" TMPDIR="$work/tmp" LANG=C.UTF-8 TZ=UTC \
        HALVORA_AUTOMATION="$work/script.txt" timeout 120 "$program" <<'EOF' >"$work/lines"
import signal, subprocess, sys, time
with open(sys.argv[1], "wb") as err:
    program = subprocess.Popen(sys.argv[3:], stdout=subprocess.PIPE, stderr=err)
    for line in program.stdout:
        sys.stdout.buffer.write(line)
        if line == b"automation: history disk0 30\n":
            break
    time.sleep(0.5)
    program.send_signal(signal.SIGTERM)
    asked = time.monotonic()
    program.stdout.read()
    status = program.wait()
    with open(sys.argv[2], "w") as ended:
        ended.write("%d %.3f\n" % (status, time.monotonic() - asked))
EOF
    read -r code seconds <"$work/ended"
    [ "$code" = 0 ] || fail "exit status $code after the termination request"
    # The whole span takes seconds more; ending between two samples takes a fraction of one.
    awk -v s="$seconds" 'BEGIN { exit !(s < 8) }' || fail "took $seconds s to end"
    written=$(samples "$work/data" 'APPLE SSD AP1024R|0ba0000000000001')
    [ "$written" -lt 1502 ] || fail "the whole span was written ($written samples)"
    ;;
*)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
exit $status
