#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What is planted where the application keeps its records and preferences, through the real
# executable, headless on the demo with the launch probe (it prints "first paint" and quits once
# its main window has painted), in folders of its own:
#   planted_paths_test.sh EXECUTABLE
# - at drives.json, tests.json and the preference file: a link to a file of ours, a pipe nobody
#   reads, a folder, a link to /dev/zero (under a memory limit). Each run comes up and ends within
#   a generous time, the planted item is still there as planted (at its path or set aside under
#   another name) and the file of ours that a link leads to is unchanged;
# - at the lock files of drives.json, tests.json and history.json: a link to a file of ours, a
#   folder, a link leading nowhere; at the preference store's lock a pipe nobody reads. The run
#   ends within its bound, every record and the preference are saved, nothing is written through a
#   link and the planted item is set aside as it was;
# - temporary files that killed saves left in the data folder go at start, those of a live writer
#   stay;
# - "snapshot /dev/full" under automation reports that it couldn't write;
# - an empty HALVORA_DATA_DIR counts as unset: nothing lands in the working folder.
set -u
. "$(dirname "$0")/account_home.sh" "$@"
exe=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*"
    echo "--- output:"
    cat "$run/out" 2>/dev/null
    echo "--- errors:"
    head -n 20 "$run/err" 2>/dev/null
    failures=$((failures + 1))
}

# The address space can't be limited under AddressSanitizer, which reserves terabytes up front;
# its own limit on resident memory stands in there.
limit() {
    if ldd "$exe" 2>/dev/null | grep -q libasan; then
        export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}hard_rss_limit_mb=3000"
    else
        ulimit -v 3000000
    fi
}

# A fresh home for one run, in $run: its own data, config and state folders and a working folder.
fresh() {
    run="$work/run$1"
    mkdir -p "$run/home" "$run/data/Halvora" "$run/config/Halvora" "$run/cwd"
}

# Starts the executable in $run with NAME=VALUE settings, then its arguments; ends it after 60 s
# (and kills it 5 s later), so a hang fails the run instead of the suite.
start() {
    local settings=()
    while [ $# -gt 0 ] && [[ $1 == *=* ]]; do
        settings+=("$1")
        shift
    done
    (
        limit
        cd "$run/cwd" &&
            exec env -i PATH=/usr/bin:/bin HOME="$run/home" XDG_DATA_HOME="$run/data" \
                XDG_CONFIG_HOME="$run/config" XDG_STATE_HOME="$run/state" XDG_CACHE_HOME="$run/cache" \
                XDG_RUNTIME_DIR="$run/home" TMPDIR="$run/home" LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen \
                HALVORA_FIXTURE=demo ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} \
                ${settings[@]+"${settings[@]}"} timeout -k 5 60 "$exe" "$@"
    ) >"$run/out" 2>"$run/err"
}

# Makes the item of kind $1 at $2; a link to a file of ours leads to $run/victim.json.
plant() {
    case $1 in
    link) printf '{"keep": true}\n' >"$run/victim.json" && ln -s "$run/victim.json" "$2" ;;
    fifo) mkfifo "$2" ;;
    folder) mkdir "$2" && echo inside >"$2/inside" ;;
    zero) ln -s /dev/zero "$2" ;;
    nowhere) ln -s "$run/nowhere" "$2" ;;
    esac
}

# Whether the item planted at $2 (kind $1, inode $3) is still in its folder as planted, under its
# own name or set aside under another.
still_planted() {
    local found
    found=$(find "$(dirname "$2")" -maxdepth 1 -inum "$3" | head -n 1)
    [ -n "$found" ] || return 1
    case $1 in
    link) [ "$(readlink "$found")" = "$run/victim.json" ] && [ "$(cat "$run/victim.json")" = '{"keep": true}' ] ;;
    fifo) [ -p "$found" ] ;;
    folder) [ -d "$found" ] && [ "$(ls -A "$found")" = inside ] && [ "$(cat "$found/inside")" = inside ] ;;
    zero) [ -L "$found" ] && [ "$(readlink "$found")" = /dev/zero ] ;;
    nowhere) [ -L "$found" ] && [ "$(readlink "$found")" = "$run/nowhere" ] && [ ! -e "$run/nowhere" ] ;;
    esac
}

n=0
for file in data/Halvora/drives.json data/Halvora/tests.json config/Halvora/com.kestrune.halvora.json; do
    for kind in link fifo folder zero; do
        n=$((n + 1))
        fresh "$n"
        path="$run/$file"
        plant "$kind" "$path"
        inode=$(stat -c %i "$path")
        start HALVORA_LAUNCH_PROBE=1
        status=$?
        [ "$status" -eq 0 ] || fail "$kind at $file: exit $status"
        [ "$(cat "$run/out")" = "first paint" ] || fail "$kind at $file: no window"
        still_planted "$kind" "$path" "$inode" || fail "$kind at $file: the planted item changed"
    done
done

# What lies at a record's lock costs no record: the run's checks save drives.json and history.json,
# "tests-result" a test in tests.json and "history" samples, each under its lock. "history" builds
# on the drive's reading, which check-all waits for.
records_saved() {
    python3 - "$run/data/Halvora" <<'EOF'
import json, sys
folder = sys.argv[1]
drives = json.load(open(folder + "/drives.json"))
tests = json.load(open(folder + "/tests.json"))
history = json.load(open(folder + "/history.json"))
assert drives, "no drive records"
assert tests.get("PSSD T7|S5SXNS0R000000"), "no test record"
samples = history["drives"]["Samsung SSD 990 PRO 2TB|S7DNNJ0W000000A"]["samples"]
assert len(samples) >= 2, "no history written"
EOF
}
for file in drives tests history; do
    for kind in link folder nowhere; do
        n=$((n + 1))
        fresh "$n"
        path="$run/data/Halvora/$file.lock"
        plant "$kind" "$path"
        inode=$(stat -c %i "$path")
        printf 'check-all\ntests-result disk6 unreadable\nhistory disk4 1\nquit\n' >"$run/script.txt"
        start HALVORA_DATA_DIR="$run/data/Halvora" HALVORA_AUTOMATION="$run/script.txt"
        status=$?
        [ "$status" -eq 0 ] || fail "$kind at $file.lock: exit $status"
        grep -q 'couldn’t write' "$run/out" && fail "$kind at $file.lock: a save failed"
        records_saved 2>"$run/records" || fail "$kind at $file.lock: records lost: $(tail -n 1 "$run/records")"
        still_planted "$kind" "$path" "$inode" || fail "$kind at $file.lock: the planted item changed"
        [ -f "$path" ] && [ ! -L "$path" ] || fail "$kind at $file.lock: no fresh lock file"
    done
done

# A pipe at the preference store's lock holds no save: the preference is written and the pipe set
# aside as it was.
n=$((n + 1))
fresh "$n"
path="$run/config/Halvora/com.kestrune.halvora.automation.lock"
plant fifo "$path"
inode=$(stat -c %i "$path")
printf 'menubar on\nquit\n' >"$run/script.txt"
start HALVORA_DATA_DIR="$run/data/Halvora" HALVORA_AUTOMATION="$run/script.txt"
status=$?
[ "$status" -eq 0 ] || fail "fifo at the preference lock: exit $status"
grep -q '"showInMenuBar": true' "$run/config/Halvora/com.kestrune.halvora.automation.json" ||
    fail "fifo at the preference lock: the preference wasn't saved"
still_planted fifo "$path" "$inode" || fail "fifo at the preference lock: the planted item changed"

# Leftovers of killed saves go at start; a live writer's stays, and so does what isn't ours.
fresh sweep
true &
dead=$!
wait "$dead"
data="$run/data/Halvora/Demo/demo"  # the demo's own, without HALVORA_DATA_DIR
mkdir -p "$data"
for name in "tests.tmp-$dead-1" "drives.tmp-$dead" "history.tmp-$dead-2" "storage.tmp-$dead-1" \
    "tests.tmp-$$-1" "notes.tmp-$dead-1"; do
    echo partial >"$data/$name"
done
start HALVORA_LAUNCH_PROBE=1
[ "$(cat "$run/out")" = "first paint" ] || fail "sweep: no window"
left=$(cd "$data" && ls -d ./*.tmp-* | tr '\n' ' ')
[ "$left" = "./notes.tmp-$dead-1 ./tests.tmp-$$-1 " ] || fail "sweep: left $left"

# A snapshot that can't be written says so, and the device stays what it is.
fresh snapshot
printf 'snapshot /dev/full\nquit\n' >"$run/script.txt"
start HALVORA_AUTOMATION="$run/script.txt"
grep -qx 'automation: couldn’t write /dev/full' "$run/out" || fail "snapshot /dev/full"
[ -c /dev/full ] || fail "snapshot /dev/full: no longer a device"

# An empty HALVORA_DATA_DIR is no data folder: the default one serves (the demo's own), the
# working folder stays empty.
fresh empty
start HALVORA_DATA_DIR= --paths
[ "$(cat "$run/out")" = "data: $run/data/Halvora/Demo/demo" ] || fail "--paths with an empty HALVORA_DATA_DIR"
start HALVORA_DATA_DIR= HALVORA_CACHE_DIR= HALVORA_LAUNCH_PROBE=1
[ "$(cat "$run/out")" = "first paint" ] || fail "empty HALVORA_DATA_DIR: no window"
[ -z "$(ls -A "$run/cwd")" ] || fail "empty HALVORA_DATA_DIR: wrote into the working folder: $(ls -A "$run/cwd")"
[ -e "$run/data/Halvora/Demo/demo/drives.json" ] || fail "empty HALVORA_DATA_DIR: no drives.json in the data folder"

[ "$failures" -eq 0 ] || exit 1
echo "ok"
