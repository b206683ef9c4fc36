#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The metrics mode never wakes a disk that has spun down: on a fixture disk in standby it reads
# nothing, says so in halvora_drive_standby, keeps the values and level last read of it and records
# no history sample.
#   metrics_standby_test.sh EXECUTABLE PYTHON CHECK_SCRIPT FIXTURE
# FIXTURE holds one rotating SATA disk with "standby": true and 40 reallocated sectors.
set -u
exe=$1
python=$2
check=$3
asleep=$(cat "$4")
awake=${asleep/'"standby": true'/'"standby": false'}
# What the disk would report if it were read now: not what a run that leaves it asleep shows.
changed=${asleep/'"raw": 40'/'"raw": 99'}
model="Sleepy Disk 4TB"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/data"
failures=0
fail() {
    echo "FAIL: $*"
    head -n 5 "$work/err"
    failures=$((failures + 1))
}
run() { # FIXTURE-TEXT ARGUMENTS...
    local fixture=$1
    shift
    env -i PATH=/usr/bin:/bin HOME="$work/home" QT_QPA_PLATFORM=none-such HALVORA_FIXTURE="$fixture" \
        HALVORA_DATA_DIR="$work/data" "$exe" --metrics "$@" >"$work/out" 2>"$work/err"
    status=$?
}
value() { "$python" "$check" value "$work/out" "$1" "$model"; }
expect() { # FAMILY VALUE WHAT
    local got
    got=$(value "$1")
    [ "$got" = "$2" ] || fail "$3: $1 is $got, not $2"
}

# Awake: read, recorded, kept.
run "$awake" --record
[ "$status" -eq 0 ] || fail "awake: exit $status"
expect halvora_drive_standby 0.0 "awake"
expect halvora_drive_reallocated_sectors 40.0 "awake"
expect halvora_drive_level 1.0 "awake"
"$python" "$check" samples "$work/data/history.json" 1 || fail "awake: one sample"
# Ten minutes on, so a sample of the next run would be one of its own.
"$python" "$check" age "$work/data/history.json" 600

# Asleep: the values and level of the last read, no sample, nothing said.
run "$changed" --record
[ "$status" -eq 0 ] || fail "asleep: exit $status"
"$python" "$check" parses "$work/out" || fail "asleep: the text"
expect halvora_drive_standby 1.0 "asleep"
expect halvora_drive_reallocated_sectors 40.0 "asleep"
expect halvora_drive_level 1.0 "asleep"
expect halvora_drive_health_readable 1.0 "asleep"
"$python" "$check" samples "$work/data/history.json" 1 || fail "asleep: a sample was recorded"
[ ! -s "$work/err" ] || fail "asleep: wrote to standard error"

# Asleep with nothing read before: listed in standby, without values.
rm -rf "$work/data"
run "$asleep" --record
[ "$status" -eq 0 ] || fail "asleep, never read: exit $status"
"$python" "$check" parses "$work/out" || fail "asleep, never read: the text"
expect halvora_drive_standby 1.0 "asleep, never read"
expect halvora_drive_reallocated_sectors none "asleep, never read"
expect halvora_drive_health_unreadable_since_timestamp_seconds none "asleep, never read"
[ ! -e "$work/data/history.json" ] || "$python" - "$work/data/history.json" <<'EOF' || fail "asleep, never read: a sample"
import json, sys
sys.exit(any(d.get("samples") for d in json.load(open(sys.argv[1])).get("drives", {}).values()))
EOF

# A damaged file of last reports: said once, the run goes on, and a recording run writes it anew.
mkdir -p "$work/data"
printf '{"x": ' >"$work/data/metrics-last.json"
run "$awake" --record
[ "$status" -eq 0 ] || fail "damaged last reports: exit $status"
grep -q "metrics-last.json" "$work/err" || fail "damaged last reports went unsaid"
expect halvora_drive_reallocated_sectors 40.0 "damaged last reports"
run "$changed"
expect halvora_drive_reallocated_sectors 40.0 "last reports written anew"
[ ! -s "$work/err" ] || fail "last reports written anew: wrote to standard error"

[ "$failures" -eq 0 ] || exit 1
echo "ok"
