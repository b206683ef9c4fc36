#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The metrics mode as a process on the demo, in a clean environment with a home and temporary
# folder of its own, its text read back by the Prometheus client's parser:
#   metrics_mode_test.sh EXECUTABLE PYTHON CHECK_SCRIPT LABELS_DRIVER
# It runs with a Qt platform that does not exist, so a GUI object made on its way would end it.
# Nothing here points --output at a real device: the device case makes a node of its own.
set -u
. "$(dirname "$0")/account_home.sh" "$@"
exe=$1
python=$2
check=$3
driver=$4

work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/tmp"
failures=0

fail() {
    echo "FAIL: $*"
    echo "--- errors:"
    head -n 5 "$work/err"
    failures=$((failures + 1))
}

# Runs the executable (through $launcher, when set) with NAME=VALUE settings first, then its
# arguments; its status in $status.
launcher=()
run() {
    local settings=()
    while [ $# -gt 0 ] && [[ $1 == *=* ]]; do
        settings+=("$1")
        shift
    done
    env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_DATA_HOME="$work/home/data" TMPDIR="$work/tmp" \
        QT_QPA_PLATFORM=none-such ${settings[@]+"${settings[@]}"} ${launcher[@]+"${launcher[@]}"} "$exe" "$@" \
        >"$work/out" 2>"$work/err"
    status=$?
}
demo=(HALVORA_FIXTURE=demo)
# Whether a file of times the exporter keeps holds no drive's, only the clocks they are kept on.
no_drives() { "$python" -c 'import json, sys; sys.exit(any(not k.startswith("clock ") for k in json.load(open(sys.argv[1]))))' "$1"; }
# What a folder holds: names, sizes, kinds, modes and times, to see that nothing changed.
snapshot() { find "$1" -printf '%P %y %s %m %T@\n' | sort; }

# ---- The demo on standard output: the families and values; no data folder made, nothing said.
run "${demo[@]}" HALVORA_DATA_DIR="$work/no data" --metrics
[ "$status" -eq 0 ] || fail "demo: exit $status"
"$python" "$check" demo "$work/out" || fail "the demo's metrics"
[ ! -e "$work/no data" ] || fail "a run without --record made the data folder"
[ ! -s "$work/err" ] || fail "demo: wrote to standard error"
run "${demo[@]}" --metrics
[ "$status" -eq 0 ] || fail "demo in the home: exit $status"
[ ! -e "$work/home/data/Halvora" ] || fail "a run without --record made the user's data folder"
# A recording run on the demo without a data folder keeps the demo's made-up drives in a folder of
# the demo's own, never among the person's records and history.
run "${demo[@]}" --metrics --record
[ "$status" -eq 0 ] || fail "demo recording in the home: exit $status"
[ -s "$work/home/data/Halvora/Demo/demo/history.json" ] || fail "the demo's recording run kept no history of its own"
own=$(find "$work/home/data/Halvora" -maxdepth 1 -type f)
[ -z "$own" ] || fail "the demo's recording run wrote into the person's data folder: $own"
rm -rf "$work/home/data"

# ---- Hostile label values through the same parser, and the drive's own self-test from the
# engine's reports.
"$python" "$check" labels "$driver" || fail "hostile label values"
"$python" "$check" selftest "$driver" || fail "the drive's own self-test"

# ---- The drive store's rules on the data folder's records: the name the user gave a drive (a
# hostile one), the name a record got when first seen, and a read test's finding raising the level.
data="$work/data"
mkdir -p "$data"
key() { "$python" "$check" info "$work/out" drive "$1"; }
run "${demo[@]}" HALVORA_DATA_DIR="$data" --metrics
pro=$(key "Samsung SSD 990 PRO 2TB")
seagate=$(key "ST2000DM008-2FR102")
wd=$(key "WDC WD40EFRX-68N32N0")
"$python" - "$data" "$pro" "$seagate" "$wd" <<'EOF'
import json, sys
data, pro, seagate, wd = sys.argv[1:]
def record(key, model, **more):
    r = {"key": key, "model": model, "interfaceLabel": "SATA", "capacity": 1, "isInternal": False,
         "autoName": model, "firstSeen": "2026-01-01T00:00:00Z", "lastSeen": "2026-01-01T00:00:00Z",
         "notifications": True, "notified": {}, "wearNotified": 0}
    r.update(more)
    return r
drives = {pro: record(pro, "x", customName='My "fast" \\ drive\nsecond line\u0001'),
          seagate: record(seagate, "x", autoName="Old media disk")}
tests = {wd: [{"id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "kind": "read_files", "volume": "Archive",
               "date": "2026-01-02T00:00:00Z", "state": "completed",
               "result": {"kind": "read_files", "unreadableCount": 3}}]}
json.dump(drives, open(f"{data}/drives.json", "w"))
json.dump(tests, open(f"{data}/tests.json", "w"))
EOF
run "${demo[@]}" HALVORA_DATA_DIR="$data" --metrics
[ "$status" -eq 0 ] || fail "with records: exit $status"
"$python" "$check" parses "$work/out" || fail "with records: the text"
[ "$("$python" "$check" info "$work/out" name "Samsung SSD 990 PRO 2TB")" = $'My "fast" \\ drive\nsecond line\xef\xbf\xbd' ] ||
    fail "the name the user gave: $("$python" "$check" info "$work/out" name "Samsung SSD 990 PRO 2TB")"
[ "$("$python" "$check" info "$work/out" name "ST2000DM008-2FR102")" = "Old media disk" ] ||
    fail "the record's name: $("$python" "$check" info "$work/out" name "ST2000DM008-2FR102")"
[ "$("$python" "$check" value "$work/out" halvora_drive_level "WDC WD40EFRX-68N32N0")" = "2.0" ] ||
    fail "a read test's finding: level $("$python" "$check" value "$work/out" halvora_drive_level "WDC WD40EFRX-68N32N0")"
rm "$data/drives.json" "$data/tests.json"

# ---- --record adds one sample per readable drive each run, under the history's own rules (a run
# within five minutes of the last sample takes its place); without it the data folder stays as it
# was, byte for byte.
run "${demo[@]}" HALVORA_DATA_DIR="$data" --metrics --record
[ "$status" -eq 0 ] || fail "first --record: exit $status"
"$python" "$check" samples "$data/history.json" 1 || fail "one recording run"
"$python" "$check" age "$data/history.json" 600
run "${demo[@]}" HALVORA_DATA_DIR="$data" --record --metrics
[ "$status" -eq 0 ] || fail "second --record: exit $status"
"$python" "$check" samples "$data/history.json" 2 || fail "two recording runs ten minutes apart"
snapshot "$data" >"$work/before"
cp "$data/history.json" "$work/history.before"
sleep 0.05
run "${demo[@]}" HALVORA_DATA_DIR="$data" --metrics
[ "$status" -eq 0 ] || fail "after --record: exit $status"
cmp -s "$data/history.json" "$work/history.before" || fail "a run without --record changed the history"
snapshot "$data" | diff "$work/before" - >/dev/null || fail "a run without --record changed the data folder"
[ ! -e "$data/drives.json" ] && [ ! -e "$data/tests.json" ] || fail "a run wrote the application's records"

# The trends give a projected life once the history shows the wear moving.
"$python" - "$data/history.json" "$pro" <<'EOF'
import json, sys, time
path, pro = sys.argv[1:]
now = int(time.time())
history = {"version": 1, "drives": {pro: {"model": "Samsung SSD 990 PRO 2TB", "samples": [
    {"time": now - 60 * 86400, "percentage_used": 88}, {"time": now - 86400, "percentage_used": 92}]}}}
json.dump(history, open(path, "w"))
EOF
cp "$data/history.json" "$work/history.before"
run "${demo[@]}" HALVORA_DATA_DIR="$data" --metrics
life=$("$python" "$check" value "$work/out" halvora_drive_projected_life_seconds "Samsung SSD 990 PRO 2TB")
# 8 % left at 4 % in 60 days: about 120 days.
[ "$life" != none ] && "$python" -c "import sys; sys.exit(not 100 * 86400 < float('$life') < 130 * 86400)" ||
    fail "projected life: $life"
cmp -s "$data/history.json" "$work/history.before" || fail "reading trends changed the history"

# A history that can't be read hides no drive's health: the drives are read without it, and
# standard error says so; the file stays as it was.
printf '{"version": 1, "drives": ' >"$data/history.json"
run "${demo[@]}" HALVORA_DATA_DIR="$data" --metrics --record
[ "$status" -eq 0 ] || fail "a damaged history: exit $status"
[ "$("$python" "$check" value "$work/out" halvora_drive_health_readable "Samsung SSD 990 PRO 2TB")" = "1.0" ] ||
    fail "a damaged history made a drive unreadable"
grep -q "without its history" "$work/err" || fail "a damaged history went unsaid"
[ "$(cat "$data/history.json")" = '{"version": 1, "drives": ' ] || fail "a damaged history was replaced"
[ "$("$python" "$check" value "$work/out" halvora_history_readable -)" = "0.0" ] ||
    fail "a damaged history: halvora_history_readable $("$python" "$check" value "$work/out" halvora_history_readable -)"
rm "$data/history.json"
run "${demo[@]}" HALVORA_DATA_DIR="$data" --metrics
[ "$("$python" "$check" value "$work/out" halvora_history_readable -)" = "1.0" ] || fail "no history yet: not readable"

# A read-only data folder: the history can't be kept, said in the mode's own words.
cp -r "$data" "$work/read-only"
chmod 555 "$work/read-only"
[ "$(id -u)" -eq 0 ] && launcher=(setpriv --bounding-set=-dac_override,-dac_read_search --)
run "${demo[@]}" HALVORA_DATA_DIR="$work/read-only" --metrics --record
launcher=()
chmod 755 "$work/read-only"
[ "$status" -eq 0 ] || fail "a read-only data folder: exit $status"
grep -q "may not read or write the history file $work/read-only/history.json" "$work/err" ||
    fail "a read-only data folder: $(head -n 1 "$work/err")"
# What it keeps beside the history can't be written either: one line for the one cause, naming the
# files, and the readings are out all the same; the next run tries again, and says it again.
[ "$(grep -c "couldn’t keep" "$work/err")" -eq 1 ] &&
    grep -qF "the last reports (metrics-last.json), when it first found drives failing to read (metrics-unreadable.json), the drives it has forgotten (metrics-forgotten.json), the drives it has seen (metrics-seen.json) and when it started" \
        "$work/err" && grep -qF "what it keeps (metrics-state.json) in" "$work/err" &&
    grep -qF "in $work/read-only: Permission denied. Its next run tries again." "$work/err" ||
    fail "a read-only data folder: what it keeps: $(cat "$work/err")"
"$python" "$check" parses "$work/out" && grep -q "^halvora_drive_level" "$work/out" || fail "a read-only data folder: the readings"
! grep -qiE "macOS|Full Disk Access|System Settings" "$work/err" || fail "the mode spoke of the Mac: $(cat "$work/err")"
[ "$("$python" "$check" value "$work/out" halvora_history_readable -)" = "0.0" ] || fail "a read-only data folder: readable"

# ---- A drive read before keeps, once its health can't be read, when it was last read (as the
# exporter remembers it); why is a code.
fixture() { # HEALTH: one internal NVMe drive with that health record
    printf '{"drives": [{"id": "nvme0n1", "model": "Test NVMe", "serial": "T1", "firmware": "1.0",
      "interface": "pcie_internal", "protocol": "nvme", "medium": "ssd", "internal": true, "health": %s}]}' "$1"
}
kept="$work/kept"
run HALVORA_FIXTURE="$(fixture '{"nvme": {"percentage_used": 3, "temperature_celsius": 40, "available_spare": 100,
    "available_spare_threshold": 10}}')" HALVORA_DATA_DIR="$kept" --metrics --record
[ "$status" -eq 0 ] || fail "a readable drive: exit $status"
read_at=$("$python" "$check" value "$work/out" halvora_drive_health_last_read_timestamp_seconds "Test NVMe")
"$python" "$check" age "$kept/history.json" 3600
"$python" "$check" age "$kept/metrics-seen.json" 3600
run HALVORA_FIXTURE="$(fixture '{"unavailable": "The drive did not let its health data be read.",
    "detail": "Reading the NVMe health log failed"}')" HALVORA_DATA_DIR="$kept" --metrics --record
[ "$status" -eq 0 ] || fail "an unreadable drive: exit $status"
[ "$("$python" "$check" value "$work/out" halvora_drive_health_readable "Test NVMe")" = "0.0" ] || fail "still readable"
kept_at=$("$python" "$check" value "$work/out" halvora_drive_health_last_read_timestamp_seconds "Test NVMe")
"$python" -c "import sys; sys.exit(float('$read_at') - 3600 != float('$kept_at'))" ||
    fail "the last read: $kept_at, not an hour before $read_at"
[ "$("$python" "$check" label "$work/out" halvora_drive_health_unreadable_info reason "Test NVMe")" = read_failed ] ||
    fail "the reason: $("$python" "$check" label "$work/out" halvora_drive_health_unreadable_info reason "Test NVMe")"
[ "$("$python" "$check" value "$work/out" halvora_drive_health_unreadable_since_timestamp_seconds "Test NVMe")" = none ] ||
    fail "a drive read before counts from when it was first found unreadable"
# Its verdict stands, from the last report kept, while its old values are left out.
[ "$("$python" "$check" value "$work/out" halvora_drive_level "Test NVMe")" = "0.0" ] ||
    fail "the kept level: $("$python" "$check" value "$work/out" halvora_drive_level "Test NVMe")"
[ "$("$python" "$check" value "$work/out" halvora_drive_temperature_celsius "Test NVMe")" = none ] ||
    fail "an old temperature is exported for a drive that can't be read"
# How long it has gone unread, by this machine's clock alone: the hour its history was aged by.
unread=$("$python" "$check" value "$work/out" halvora_drive_health_unread_seconds "Test NVMe")
[ "$("$python" "$check" label "$work/out" halvora_drive_health_unread_seconds since "Test NVMe")" = read ] &&
    "$python" -c "import sys; sys.exit(not 3600 <= float('$unread') < 3660)" || fail "unread for $unread, not an hour"

# ---- A drive never read whose read fails has no last read: a recording run keeps when it first
# found it so, and later runs count from then; a run without --record shows it and keeps nothing;
# a drive behind a USB bridge counts from nothing; once the drive reads, its time goes.
never="$work/never"
failing='{"unavailable": "Linux didn'"'"'t let the app read this drive'"'"'s health data.", "detail": "Reading the NVMe health log failed"}'
with_bridge() { # HEALTH: the NVMe drive with that health, and a USB disk that passes no health commands
    printf '{"drives": [{"id": "nvme0n1", "model": "Test NVMe", "serial": "T1", "interface": "pcie_internal",
      "protocol": "nvme", "medium": "ssd", "internal": true, "health": %s},
      {"id": "sdb", "model": "Test USB", "serial": "U1", "interface": "usb", "protocol": "scsi"}]}' "$1"
}
since() { "$python" "$check" value "$work/out" halvora_drive_health_unreadable_since_timestamp_seconds "$1"; }
before=$(date +%s)
run HALVORA_FIXTURE="$(with_bridge "$failing")" HALVORA_DATA_DIR="$never" --metrics --record
first=$(since "Test NVMe")
[ "$status" -eq 0 ] && "$python" -c "import sys; sys.exit(not $before <= float('$first') <= $before + 60)" ||
    fail "a drive never read: exit $status, unreadable since $first"
[ "$(since "Test USB")" = none ] || fail "a USB bridge counts as failing to read"
"$python" "$check" age "$never/metrics-unreadable.json" 3600
run HALVORA_FIXTURE="$(with_bridge "$failing")" HALVORA_DATA_DIR="$never" --metrics --record
"$python" -c "import sys; sys.exit(float('$first') - 3600 != float('$(since "Test NVMe")'))" ||
    fail "a second recording run: unreadable since $(since "Test NVMe"), not an hour before $first"
unread=$("$python" "$check" value "$work/out" halvora_drive_health_unread_seconds "Test NVMe")
[ "$("$python" "$check" label "$work/out" halvora_drive_health_unread_seconds since "Test NVMe")" = failing ] &&
    "$python" -c "import sys; sys.exit(not 3600 <= float('$unread') < 3660)" || fail "failing for $unread, not an hour"
[ "$("$python" "$check" value "$work/out" halvora_drive_health_unread_seconds "Test USB")" = none ] ||
    fail "a USB bridge counts as unread"
cp "$never/metrics-unreadable.json" "$work/unreadable.before"
run HALVORA_FIXTURE="$(with_bridge "$failing")" HALVORA_DATA_DIR="$never" --metrics
"$python" -c "import sys; sys.exit(float('$first') - 3600 != float('$(since "Test NVMe")'))" ||
    fail "a run without --record: unreadable since $(since "Test NVMe")"
cmp -s "$never/metrics-unreadable.json" "$work/unreadable.before" || fail "a run without --record changed the times"
run HALVORA_FIXTURE="$(with_bridge '{"nvme": {"percentage_used": 3}}')" HALVORA_DATA_DIR="$never" --metrics --record
[ "$(since "Test NVMe")" = none ] && no_drives "$never/metrics-unreadable.json" ||
    fail "a drive read at last: unreadable since $(since "Test NVMe"), kept $(cat "$never/metrics-unreadable.json")"
# Read once, the drive keeps its last read in what the exporter remembers, its history moved aside.
rm "$never/history.json"
run HALVORA_FIXTURE="$(with_bridge "$failing")" HALVORA_DATA_DIR="$never" --metrics --record
[ "$("$python" "$check" label "$work/out" halvora_drive_health_unread_seconds since "Test NVMe")" = read ] ||
    fail "its history moved aside, a drive read before counts as never read"
# A damaged file of times is said; what it held comes back from the last metrics where the run
# writes them (--output), else the clock starts again.
failing_data="$work/failing"
run HALVORA_FIXTURE="$(with_bridge "$failing")" HALVORA_DATA_DIR="$failing_data" --metrics --record \
    --output "$work/failing.prom"
first=$(grep '^halvora_drive_health_unreadable_since_timestamp_seconds' "$work/failing.prom" | rev | cut -d' ' -f1 | rev)
printf '{"x": ' >"$failing_data/metrics-unreadable.json"
run HALVORA_FIXTURE="$(with_bridge "$failing")" HALVORA_DATA_DIR="$failing_data" --metrics --record \
    --output "$work/failing.prom"
grep -q "metrics-unreadable.json" "$work/err" &&
    grep -qx "halvora_drive_health_unreadable_since_timestamp_seconds{drive=\"Test NVMe|T1\"} $first" "$work/failing.prom" ||
    fail "a damaged file of times, with the last metrics: $(cat "$work/err") $(grep unreadable_since "$work/failing.prom")"
printf '{"x": ' >"$failing_data/metrics-unreadable.json"
run HALVORA_FIXTURE="$(with_bridge "$failing")" HALVORA_DATA_DIR="$failing_data" --metrics --record
grep -q "metrics-unreadable.json" "$work/err" && [ "$(since "Test NVMe")" != none ] &&
    ! grep -qx "halvora_drive_health_unreadable_since_timestamp_seconds{drive=\"Test NVMe|T1\"} $first" "$work/out" ||
    fail "a damaged file of times: $(cat "$work/err")"

# ---- --output: a new file of mode 0644 whatever the umask, nothing on standard output.
out="$work/exporter"
mkdir "$out"
(umask 077 && run "${demo[@]}" --metrics --output "$out/halvora.prom" && exit "$status")
status=$?
[ "$status" -eq 0 ] || fail "--output: exit $status"
[ "$(stat -c %a "$out/halvora.prom")" = 644 ] || fail "--output mode $(stat -c %a "$out/halvora.prom")"
"$python" "$check" demo "$out/halvora.prom" || fail "--output: the text"
[ "$(ls -A "$out")" = halvora.prom ] || fail "--output left more behind: $(ls -A "$out")"
run "${demo[@]}" --metrics --output="$out/halvora.prom"
[ "$status" -eq 0 ] && [ ! -s "$work/out" ] || fail "--output= again: exit $status, output $(head -c 80 "$work/out")"

# Temporary files left by runs killed while writing: one under this run's own process id (a
# container starts the same way each time) and one of a process long gone are swept, and the run
# writes; one of a process still running stays.
sleep 600 &
alive=$!
touch "$out/halvora.tmp-4194305-3" "$out/halvora.tmp-$alive-1"
launcher=(bash -c 'touch "${0%/*}/halvora.tmp-$$-1"; exec "$@"' "$out/halvora.prom")
run "${demo[@]}" --metrics --output "$out/halvora.prom"
launcher=()
[ "$status" -eq 0 ] || fail "planted temporary files: exit $status: $(cat "$work/err")"
"$python" "$check" demo "$out/halvora.prom" || fail "planted temporary files: the text"
[ "$(ls -A "$out" | sort | tr '\n' ' ')" = "halvora.prom halvora.tmp-$alive-1 " ] ||
    fail "the temporary files after the run: $(ls -A "$out")"
kill "$alive"
rm "$out/halvora.tmp-$alive-1"

# A link is replaced by the file, and what it pointed to stays as it was.
echo keep >"$work/target"
ln -s "$work/target" "$out/link.prom"
run "${demo[@]}" --metrics --output "$out/link.prom"
[ "$status" -eq 0 ] || fail "over a link: exit $status"
[ -f "$out/link.prom" ] && [ ! -L "$out/link.prom" ] || fail "the link is still there"
[ "$(cat "$work/target")" = keep ] || fail "the link's target was written"
rm "$out/link.prom"

# A folder, a pipe or a device at FILE is refused and stays; the error names the file; nothing is
# left behind. So is a missing folder, and one it may not write.
refused() { # NAME PATH: exit 1, one line naming PATH, the folder as it was
    local before
    before=$(snapshot "$(dirname "$2")")
    run "${demo[@]}" --metrics --output "$2"
    [ "$status" -eq 1 ] || fail "$1: exit $status"
    [ "$(wc -l <"$work/err")" -eq 1 ] && grep -qF "$2" "$work/err" || fail "$1: the error doesn't name the file"
    [ ! -s "$work/out" ] || fail "$1: printed the metrics"
    [ "$(snapshot "$(dirname "$2")")" = "$before" ] || fail "$1: the folder changed"
}
mkdir "$out/folder.prom"
refused "a folder" "$out/folder.prom"
[ -d "$out/folder.prom" ] || fail "the folder went"
mkfifo "$out/pipe.prom"
refused "a pipe" "$out/pipe.prom"
[ -p "$out/pipe.prom" ] || fail "the pipe went"
if mknod "$out/device.prom" c 1 3 2>/dev/null; then
    refused "a device" "$out/device.prom"
    [ -c "$out/device.prom" ] || fail "the device node went"
else
    echo "note: no device case (making a device node needs root)"
fi
run "${demo[@]}" --metrics --output "$work/missing/halvora.prom"
[ "$status" -eq 1 ] && grep -qF "$work/missing/halvora.prom" "$work/err" || fail "a missing folder: exit $status"
[ ! -e "$work/missing" ] || fail "a missing folder was made"
mkdir "$work/locked"
chmod 555 "$work/locked"
# Root writes anywhere while it may override access rights: it runs without that, as the service does.
[ "$(id -u)" -eq 0 ] && launcher=(setpriv --bounding-set=-dac_override,-dac_read_search --)
refused "a folder it may not write" "$work/locked/halvora.prom"
grep -q "Permission denied" "$work/err" || fail "the refused folder's reason: $(cat "$work/err")"
launcher=()

# Standard output that can't take the text.
env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_DATA_HOME="$work/home/data" HALVORA_FIXTURE=demo "$exe" --metrics \
    >/dev/full 2>"$work/err"
status=$?
[ "$status" -eq 1 ] && grep -q "standard output" "$work/err" || fail "a full standard output: exit $status"

# ---- Usage errors: exit 2, one line, nothing written.
for words in "--metrics --output" "--metrics --output=" "--metrics --bogus" "--self-test --metrics" \
    "--metrics --output a --output b"; do
    # shellcheck disable=SC2086
    (cd "$work/tmp" && run "${demo[@]}" $words && exit "$status")
    status=$?
    [ "$status" -eq 2 ] || fail "$words: exit $status"
    [ "$(wc -l <"$work/err")" -eq 1 ] && grep -q "Usage: halvora --metrics" "$work/err" || fail "$words: the error"
    [ ! -s "$work/out" ] || fail "$words: printed something"
done
[ -z "$(ls -A "$work/tmp")" ] || fail "a usage error wrote a file: $(ls -A "$work/tmp")"

# ---- The drives it has seen: a recording run remembers each listed drive in metrics-seen.json
# (surviving the next run), exports a drive that left within the retention as not present, and
# forgets (saying so) one away for longer; a damaged file is said, the drives re-learned, nothing
# else lost.
seen_data="$work/seen"
mkdir -p "$seen_data"
run "${demo[@]}" HALVORA_DATA_DIR="$seen_data" --metrics --record
[ "$status" -eq 0 ] || fail "seen: first run: exit $status"
pro=$(key "Samsung SSD 990 PRO 2TB")
"$python" - "$seen_data/metrics-seen.json" <<'EOF2'
import json, sys, time
path = sys.argv[1]
seen = json.load(open(path))
now = time.time()
seen["Left|1"] = {"name": "Backup", "model": "WD40", "device": "sdx", "internal": True, "level": "replace_soon",
                  "last_seen": now - 2 * 86400}
seen["Old|1"] = {"name": "Ancient", "model": "OLD1", "device": "sdy", "internal": True, "level": "good",
                 "last_seen": now - 8 * 86400}
json.dump(seen, open(path, "w"))
EOF2
cp "$seen_data/metrics-last.json" "$work/last.before"
run "${demo[@]}" HALVORA_DATA_DIR="$seen_data" --metrics --record --retention-days 7
[ "$status" -eq 0 ] || fail "seen: exit $status"
grep -qx 'halvora_drive_present{drive="Left|1"} 0' "$work/out" || fail "seen: a drive that left isn't 0"
grep -qF "halvora_drive_present{drive=\"$pro\"} 1" "$work/out" || fail "seen: a listed drive isn't 1"
grep -q 'halvora_drive_last_seen_info{drive="Left|1",name="Backup",model="WD40",device="sdx",internal="true",level="replace_soon",place=""} 1' \
    "$work/out" || fail "seen: the drive that left as it was"
grep -q 'halvora_drive_last_seen_timestamp_seconds{drive="Left|1"}' "$work/out" || fail "seen: no last-seen time"
! grep -v '^halvora_drive_forgotten_timestamp_seconds' "$work/out" | grep -q 'Old|1' ||
    fail "seen: a drive past the retention is still exported"
grep -q '^halvora_drive_forgotten_timestamp_seconds{drive="Old|1"} ' "$work/out" ||
    fail "seen: a drive forgotten after the retention isn't exported as forgotten"
grep -q "forgot the drive Ancient (OLD1, key Old|1)" "$work/err" || fail "seen: forgetting went unsaid: $(cat "$work/err")"
grep -q 'Left|1' "$seen_data/metrics-seen.json" && ! grep -q 'Old|1' "$seen_data/metrics-seen.json" ||
    fail "seen: the kept file"
printf '{"Left|1": ' >"$seen_data/metrics-seen.json"
run "${demo[@]}" HALVORA_DATA_DIR="$seen_data" --metrics --record
[ "$status" -eq 0 ] || fail "seen: a damaged file: exit $status"
grep -q "couldn’t read the drives it has seen in $seen_data/metrics-seen.json" "$work/err" ||
    fail "seen: a damaged file went unsaid: $(cat "$work/err")"
grep -qF "halvora_drive_present{drive=\"$pro\"} 1" "$work/out" || fail "seen: re-learned drives"
grep -qF "\"$pro\"" "$seen_data/metrics-seen.json" || fail "seen: the damaged file wasn't written anew"
"$python" -c 'import json,sys; json.load(open(sys.argv[1]))' "$seen_data/metrics-seen.json" || fail "seen: not JSON"
[ -s "$seen_data/history.json" ] && [ -s "$seen_data/metrics-last.json" ] || fail "seen: a damaged file lost others"
# The damaged file is set aside beside itself under a dated name, and the run that found it says so
# in its metrics; the next run doesn't.
aside=$(cd "$seen_data" && ls | grep -E '^metrics-seen-unreadable-[0-9]{8}T[0-9]{6}Z\.json$')
[ -n "$aside" ] && [ "$(cat "$seen_data/$aside")" = '{"Left|1": ' ] ||
    fail "seen: the damaged file wasn't set aside: $(ls "$seen_data")"
grep -qF "It set the file aside as $seen_data/$aside." "$work/err" || fail "seen: setting aside went unsaid"
reset=$(grep '^halvora_state_reset_timestamp_seconds{file="metrics-seen.json"} ' "$work/out") ||
    fail "seen: the reset isn't in the metrics"
# Later runs export it as it was for the day (Prometheus may not have been there to see it), and
# say nothing again.
run "${demo[@]}" HALVORA_DATA_DIR="$seen_data" --metrics --record
[ "$(grep '^halvora_state_reset' "$work/out")" = "$reset" ] && [ ! -s "$work/err" ] ||
    fail "seen: a reset said again, or not kept: $(grep '^halvora_state_reset' "$work/out") $(cat "$work/err")"
# A file gone while the others are there is said too, and is a reset; a run without --record sets
# nothing aside and changes nothing.
rm "$seen_data/metrics-seen.json"
printf '[' >"$seen_data/metrics-unreadable.json"
snapshot "$seen_data" >"$work/before"
run "${demo[@]}" HALVORA_DATA_DIR="$seen_data" --metrics
grep -q "found no file of the drives it has seen at $seen_data/metrics-seen.json" "$work/err" &&
    grep -q "couldn’t read when it first found drives failing to read" "$work/err" ||
    fail "seen: a deleted file or a damaged one, without --record: $(cat "$work/err")"
grep -q '^halvora_state_reset_timestamp_seconds{file="metrics-seen.json"} ' "$work/out" &&
    grep -q '^halvora_state_reset_timestamp_seconds{file="metrics-unreadable.json"} ' "$work/out" ||
    fail "seen: a deleted file or a damaged one, without --record: no reset"
snapshot "$seen_data" | diff "$work/before" - >/dev/null || fail "seen: a run without --record changed the folder"
run "${demo[@]}" HALVORA_DATA_DIR="$seen_data" --metrics --record
[ -s "$seen_data/metrics-seen.json" ] && no_drives "$seen_data/metrics-unreadable.json" ||
    fail "seen: the files weren't started anew"

# ---- A drive away past the retention leaves the drives seen only once the file of forgotten drives
# holds it: where that file refuses the run (an immutable file refuses root too), both stay as they
# were, and the next run makes both changes.
order="$work/order"
mkdir -p "$order"
run "${demo[@]}" HALVORA_DATA_DIR="$order" --metrics --record
"$python" - "$order/metrics-seen.json" <<'EOF2'
import json, sys, time
path = sys.argv[1]
seen = json.load(open(path))
seen["Old|1"] = {"name": "Ancient", "model": "OLD1", "device": "sdy", "internal": True, "level": "good",
                 "last_seen": time.time() - 8 * 86400}
json.dump(seen, open(path, "w"))
EOF2
printf '{}' >"$order/metrics-forgotten.json"
if chattr +i "$order/metrics-forgotten.json" 2>/dev/null; then
    run "${demo[@]}" HALVORA_DATA_DIR="$order" --metrics --record --retention-days 7
    chattr -i "$order/metrics-forgotten.json"
    grep -qF 'Old|1' "$order/metrics-seen.json" || fail "order: a drive left the drives seen unforgotten"
    grep -qF "keeps the drives it has seen in $order/metrics-seen.json as they were" "$work/err" ||
        fail "order: the drives seen kept as they were went unsaid: $(cat "$work/err")"
    run "${demo[@]}" HALVORA_DATA_DIR="$order" --metrics --record --retention-days 7
    grep -qF 'Old|1' "$order/metrics-forgotten.json" && ! grep -qF 'Old|1' "$order/metrics-seen.json" ||
        fail "order: the next run didn't forget the drive: $(cat "$work/err")"
else
    echo "skip: this file system keeps no immutable files, so a refused file of forgotten drives wasn't tried"
fi

# ---- A drive taken out for good is forgotten at once with --forget, refused for a drive listed
# now; a key not remembered (its memory lost) is forgotten all the same, and said. The next run
# exports nothing of it but when it was forgotten, which a reset of what it remembers keeps.
"$python" - "$seen_data/metrics-seen.json" <<'EOF2'
import json, sys, time
path = sys.argv[1]
seen = json.load(open(path))
seen["Left|1"] = {"name": "Backup", "model": "WD40", "device": "sdx", "internal": True, "level": "replace_soon",
                  "last_seen": time.time() - 86400, "place": "pci-0000:00:17.0-ata-4"}
json.dump(seen, open(path, "w"))
EOF2
run "${demo[@]}" HALVORA_DATA_DIR="$seen_data" --metrics
grep -qF 'halvora_drive_last_seen_info{drive="Left|1",name="Backup",model="WD40",device="sdx",internal="true",level="replace_soon",place="pci-0000:00:17.0-ata-4"} 1' \
    "$work/out" || fail "forget: the drive that left isn't exported with its place"
cp "$seen_data/metrics-seen.json" "$work/seen.before"
run "${demo[@]}" HALVORA_DATA_DIR="$seen_data" --metrics --forget "Left|1" --forget "$pro"
[ "$status" -eq 1 ] && [ "$(wc -l <"$work/err")" -eq 1 ] && grep -qF "key $pro" "$work/err" ||
    fail "forget $pro: exit $status: $(cat "$work/err")"
cmp -s "$seen_data/metrics-seen.json" "$work/seen.before" || fail "forget $pro: the file changed"
! grep -qF 'Left|1' "$seen_data/metrics-forgotten.json" || fail "forget $pro: kept as forgotten"
run "${demo[@]}" HALVORA_DATA_DIR="$seen_data" --metrics --forget "Never|seen"
[ "$status" -eq 0 ] && grep -qF "remembers no drive with the key Never|seen" "$work/err" &&
    grep -qF "keeps it as forgotten all the same" "$work/err" || fail "forget Never|seen: exit $status: $(cat "$work/err")"
cmp -s "$seen_data/metrics-seen.json" "$work/seen.before" || fail "forget Never|seen: the seen file changed"
run "${demo[@]}" HALVORA_DATA_DIR="$seen_data" --metrics --forget "Left|1" --record
[ "$status" -eq 2 ] && grep -q "goes alone" "$work/err" || fail "forget with --record: exit $status"
# A forget that one of its files refuses changes none: the history, changed last, keeps the drive
# byte for byte (here a folder stands in place of the file of forgotten drives, the first written).
refused="$work/refused"
cp -a "$seen_data" "$refused"
"$python" - "$refused/history.json" "$pro" <<'EOF2'
import json, sys
path, pro = sys.argv[1], sys.argv[2]
history = json.load(open(path))
history["drives"]["Left|1"] = history["drives"][pro]
json.dump(history, open(path, "w"))
EOF2
rm -f "$refused/metrics-forgotten.json"
mkdir "$refused/metrics-forgotten.json"
sums() { find "$1" -type f -exec sha256sum {} + | sort; }
sums "$refused" >"$work/before"
cp "$refused/history.json" "$work/history.before"
run "${demo[@]}" HALVORA_DATA_DIR="$refused" --metrics --forget "Left|1"
[ "$status" -eq 1 ] && grep -qF "couldn’t keep the drives it has forgotten" "$work/err" ||
    fail "forget refused: exit $status: $(cat "$work/err")"
cmp -s "$refused/history.json" "$work/history.before" || fail "forget refused: the history changed"
sums "$refused" | diff "$work/before" - >/dev/null || fail "forget refused: a file changed"
run "${demo[@]}" HALVORA_DATA_DIR="$seen_data" --metrics --forget "Left|1"
[ "$status" -eq 0 ] && [ ! -s "$work/out" ] || fail "forget: exit $status: $(cat "$work/err")"
grep -qF "forgot the drive Backup (WD40, key Left|1)" "$work/err" || fail "forget: unsaid: $(cat "$work/err")"
run "${demo[@]}" HALVORA_DATA_DIR="$seen_data" --metrics --record
! grep -v '^halvora_drive_forgotten_timestamp_seconds' "$work/out" | grep -q 'Left|1' &&
    ! grep -q 'Left|1' "$seen_data/metrics-seen.json" || fail "forget: the drive is still exported"
grep -qF "halvora_drive_present{drive=\"$pro\"} 1" "$work/out" || fail "forget: the other drives went too"
# Forgotten, then what it remembers lost and a quiet restart: the forget is still exported.
rm "$seen_data/metrics-seen.json" "$seen_data/metrics-last.json"
run "${demo[@]}" HALVORA_DATA_DIR="$seen_data" --metrics --record
grep -q '^halvora_drive_forgotten_timestamp_seconds{drive="Left|1"} ' "$work/out" &&
    grep -q '^halvora_drive_forgotten_timestamp_seconds{drive="Never|seen"} ' "$work/out" ||
    fail "forget: the forget didn't outlast a reset: $(grep forgotten "$work/out")"
grep -q '^halvora_state_reset_timestamp_seconds{file="metrics-seen.json"} ' "$work/out" &&
    grep -q '^halvora_state_reset_timestamp_seconds{file="metrics-last.json"} ' "$work/out" ||
    fail "forget: both files deleted aren't a reset: $(grep reset "$work/out")"

# ---- A drive whose last report is lost keeps the level remembered of it: an NVMe drive read at
# Replace soon, then unreadable with metrics-last.json damaged, stays at Replace soon.
lost="$work/lost"
run HALVORA_FIXTURE="$(fixture '{"nvme": {"percentage_used": 120, "available_spare": 100, "available_spare_threshold": 10}}')" \
    HALVORA_DATA_DIR="$lost" --metrics --record
[ "$("$python" "$check" value "$work/out" halvora_drive_level "Test NVMe")" = "2.0" ] || fail "lost: not at Replace soon"
printf '{"x": ' >"$lost/metrics-last.json"
run HALVORA_FIXTURE="$(fixture '{"unavailable": "The drive did not answer.", "detail": "Reading the NVMe health log failed"}')" \
    HALVORA_DATA_DIR="$lost" --metrics --record
[ "$("$python" "$check" value "$work/out" halvora_drive_level "Test NVMe")" = "2.0" ] ||
    fail "lost: the level: $("$python" "$check" value "$work/out" halvora_drive_level "Test NVMe")"
grep -q 'level="replace_soon"' "$work/out" || fail "lost: the remembered level"
grep -q '^halvora_state_reset_timestamp_seconds{file="metrics-last.json"} ' "$work/out" || fail "lost: no reset"
ls "$lost" | grep -qE '^metrics-last-unreadable-.*\.json$' || fail "lost: not set aside: $(ls "$lost")"

# ---- What it remembered lost, it rebuilds from its history. Three internal drives: R at Replace
# soon, which leaves; G, Good; U at Replace soon, whose reads then fail. With both files of what it
# remembers lost (one damaged, one deleted), R is exported again as gone at its level when last
# read, as internal, where it was attached, marked restored, and said once; U keeps its level from
# the history. Forgotten, R's history goes too, and nothing rebuilds it.
rebuilt="$work/rebuilt"
nvme() { # MODEL SERIAL SLOT HEALTH
    printf '{"id": "nvme%sn1", "model": "%s", "serial": "%s", "interface": "pcie_internal", "protocol": "nvme",
      "medium": "ssd", "internal": true, "place": "pci-0000:0%s:00.0-nvme-1", "health": %s}' "$3" "$1" "$2" "$3" "$4"
}
worn='{"nvme": {"percentage_used": 120, "available_spare": 100, "available_spare_threshold": 10}}'
mute='{"unavailable": "The drive did not answer.", "detail": "Reading the NVMe health log failed"}'
good=$(nvme "Test G" G1 2 '{"nvme": {"percentage_used": 3}}')
run HALVORA_FIXTURE="{\"drives\": [$(nvme "Test R" R1 1 "$worn"), $good, $(nvme "Test U" U1 3 "$worn")]}" \
    HALVORA_DATA_DIR="$rebuilt" --metrics --record
left="{\"drives\": [$good, $(nvme "Test U" U1 3 "$mute")]}"
run HALVORA_FIXTURE="$left" HALVORA_DATA_DIR="$rebuilt" --metrics --record
grep -qx 'halvora_drive_present{drive="Test R|R1"} 0' "$work/out" || fail "rebuilt: R isn't gone"
printf '{"x": ' >"$rebuilt/metrics-seen.json"
rm "$rebuilt/metrics-last.json"
run HALVORA_FIXTURE="$left" HALVORA_DATA_DIR="$rebuilt" --metrics --record
grep -q '^halvora_state_reset_timestamp_seconds{file="metrics-seen.json"} ' "$work/out" &&
    grep -q '^halvora_state_reset_timestamp_seconds{file="metrics-last.json"} ' "$work/out" ||
    fail "rebuilt: the resets: $(grep '^halvora_state_reset' "$work/out")"
grep -qx 'halvora_drive_present{drive="Test R|R1"} 0' "$work/out" &&
    grep -qx 'halvora_drive_last_seen_info{drive="Test R|R1",name="Test R",model="Test R",device="",internal="true",level="replace_soon",place="pci-0000:01:00.0-nvme-1"} 1' "$work/out" &&
    grep -q '^halvora_drive_restored_timestamp_seconds{drive="Test R|R1"} ' "$work/out" ||
    fail "rebuilt: R: $(grep 'R|R1' "$work/out")"
! grep -q 'restored_timestamp_seconds{drive="Test [GU]' "$work/out" || fail "rebuilt: a listed drive marked restored"
[ "$("$python" "$check" value "$work/out" halvora_drive_level "Test U")" = "2.0" ] || fail "rebuilt: U's level"
grep -qF "rebuilt what it remembered of 1 drive(s) it no longer lists from its history, $rebuilt/history.json: Test R (Test R, key Test R|R1, replace_soon)" \
    "$work/err" || fail "rebuilt: unsaid: $(cat "$work/err")"
run HALVORA_FIXTURE="$left" HALVORA_DATA_DIR="$rebuilt" --metrics --record
[ ! -s "$work/err" ] && grep -q '^halvora_drive_restored_timestamp_seconds{drive="Test R|R1"} ' "$work/out" ||
    fail "rebuilt: the next run: $(cat "$work/err")"
run HALVORA_FIXTURE="$left" HALVORA_DATA_DIR="$rebuilt" --metrics --forget "Test R|R1"
"$python" -c 'import json, sys; sys.exit("Test R|R1" in json.load(open(sys.argv[1]))["drives"])' "$rebuilt/history.json" ||
    fail "rebuilt: a forgotten drive's history is kept"
rm "$rebuilt/metrics-seen.json" "$rebuilt/metrics-forgotten.json"
run HALVORA_FIXTURE="$left" HALVORA_DATA_DIR="$rebuilt" --metrics --record
! grep -q 'R|R1' "$work/out" || fail "rebuilt: a forgotten drive came back"

# ---- What it remembered comes back from its last metrics (--output): with a level that isn't one
# of its words, metrics-seen.json is damaged, and R comes back as the last run left it, gone at
# Replace soon, never with that word in a label; with the whole folder wiped, R comes back too, and
# the wipe is said and exported. A file of another account's in its place is never read back.
kept_back="$work/kept-back"
prom="$work/kept-back.prom"
run HALVORA_FIXTURE="{\"drives\": [$(nvme "Test R" R1 1 "$worn"), $good]}" HALVORA_DATA_DIR="$kept_back" \
    --metrics --record --output "$prom"
run HALVORA_FIXTURE="{\"drives\": [$good]}" HALVORA_DATA_DIR="$kept_back" --metrics --record --output "$prom"
sed -i 's/"level":"replace_soon"/"level":"x\\"} 1\\nhalvora_drive_level{drive=\\"R"/' "$kept_back/metrics-seen.json"
run HALVORA_FIXTURE="{\"drives\": [$good]}" HALVORA_DATA_DIR="$kept_back" --metrics --record --output "$prom"
grep -qF "metrics-seen.json (member \`level\`" "$work/err" &&
    grep -qx 'halvora_drive_last_seen_info{drive="Test R|R1",name="Test R",model="Test R",device="nvme1n1",internal="true",level="replace_soon",place="pci-0000:01:00.0-nvme-1"} 1' "$prom" &&
    grep -qF "from its last metrics, $prom: Test R (Test R, key Test R|R1, replace_soon)" "$work/err" &&
    [ "$(grep -c '^halvora_drive_level' "$prom")" -eq 1 ] ||
    fail "a damaged level: $(cat "$work/err") $(grep 'R|R1' "$prom")"
rm -rf "$kept_back"
run HALVORA_FIXTURE="{\"drives\": [$good]}" HALVORA_DATA_DIR="$kept_back" --metrics --record --output "$prom"
grep -qF "found none of what it keeps in $kept_back, though its last metrics in $prom show it kept it" "$work/err" &&
    grep -q '^halvora_state_lost_timestamp_seconds{cause="wiped"} ' "$prom" &&
    grep -qx 'halvora_drive_present{drive="Test R|R1"} 0' "$prom" || fail "wiped: $(cat "$work/err") $(grep 'R|R1' "$prom")"
# Metrics whose run lies after this run's clock are refused whole: each time in them would hold a
# duration at 0 until the clock reached it.
rm -rf "$kept_back"
sed -i 's/^halvora_metrics_last_run_timestamp_seconds .*/halvora_metrics_last_run_timestamp_seconds 1e308/' "$prom"
run HALVORA_FIXTURE="{\"drives\": [$good]}" HALVORA_DATA_DIR="$kept_back" --metrics --record --output "$prom"
grep -qF "couldn’t read back its last metrics in $prom (its run's time is after this run's clock)" "$work/err" &&
    ! grep -q 'R|R1' "$prom" || fail "a run time from the future was read back: $(cat "$work/err")"
if [ "$(id -u)" -eq 0 ]; then
    rm -rf "$kept_back"
    run HALVORA_FIXTURE="{\"drives\": [$(nvme "Test R" R1 1 "$worn"), $good]}" HALVORA_DATA_DIR="$kept_back" \
        --metrics --record --output "$prom"
    rm -rf "$kept_back"
    chown 65534 "$prom"
    run HALVORA_FIXTURE="{\"drives\": [$good]}" HALVORA_DATA_DIR="$kept_back" --metrics --record --output "$prom"
    grep -qF "couldn’t read back its last metrics in $prom (it belongs to another account)" "$work/err" &&
        ! grep -q 'R|R1' "$prom" || fail "another account's file was read back: $(cat "$work/err")"
fi

# ---- Its stamp (metrics-state.json) lost alone, while what it stamps is there: said, a reset of
# that file alone, and a new stamp.
stamp=$(grep '^halvora_state_created_timestamp_seconds ' "$work/out" | cut -d' ' -f2)
rm "$rebuilt/metrics-state.json"
sleep 1
run HALVORA_FIXTURE="$left" HALVORA_DATA_DIR="$rebuilt" --metrics --record
grep -qF "found no file of when it started what it keeps at $rebuilt/metrics-state.json" "$work/err" &&
    grep -q '^halvora_state_reset_timestamp_seconds{file="metrics-state.json"} ' "$work/out" &&
    [ "$(grep -c '^halvora_state_reset_timestamp_seconds' "$work/out")" -eq 1 ] &&
    ! grep -qx "halvora_state_created_timestamp_seconds $stamp" "$work/out" ||
    fail "a lost stamp: $(cat "$work/err") $(grep '^halvora_state' "$work/out")"

# ---- Its state stamp: a recording run exports when the folder's state began, the same from run to
# run; a wiped folder (a purge and reinstall) begins anew with another stamp, which Prometheus tells.
created() { grep '^halvora_state_created_timestamp_seconds ' "$work/out" | cut -d' ' -f2; }
run HALVORA_FIXTURE="$(fixture '{"nvme": {"percentage_used": 3}}')" HALVORA_DATA_DIR="$lost" --metrics --record
first=$(created)
sleep 1
run HALVORA_FIXTURE="$(fixture '{"nvme": {"percentage_used": 3}}')" HALVORA_DATA_DIR="$lost" --metrics --record
[ -n "$first" ] && [ "$(created)" = "$first" ] || fail "stamp: $first, then $(created)"
rm -rf "$lost"
run HALVORA_FIXTURE="$(fixture '{"nvme": {"percentage_used": 3}}')" HALVORA_DATA_DIR="$lost" --metrics --record
[ -n "$(created)" ] && [ "$(created)" != "$first" ] || fail "stamp: a wiped folder kept $(created)"

# ---- A kept value no run could have written is refused, never taken for a step: a wall clock of 1e19
# in metrics-state.json makes the file damaged, no step is said, and no value exported is beyond the
# clock (each drive's times are on its own clocks). A machine off for longer than the retention (its
# last run 45 days ago, in another boot) is said to have been off, never to have stepped its clock.
insane="$work/insane"
at_watch_drive=$(fixture '{"nvme": {"percentage_used": 92}}')
run HALVORA_FIXTURE="$at_watch_drive" HALVORA_DATA_DIR="$insane" --metrics --record
"$python" -c 'import json, sys; p = sys.argv[1]; s = json.load(open(p)); s["clock wall"] = 1e19; json.dump(s, open(p, "w"))' \
    "$insane/metrics-state.json"
sane() { "$python" -c 'import sys; sys.exit(any(float(l.split()[-1]) >= 1e10 for l in open(sys.argv[1]) if l[0] != "#"))' "$work/out"; }
for round in 1 2; do
    run HALVORA_FIXTURE="$at_watch_drive" HALVORA_DATA_DIR="$insane" --metrics --record
    { [ "$round" = 2 ] || grep -qF "couldn’t read when it started what it keeps in $insane/metrics-state.json" "$work/err"; } &&
        ! grep -q "clock was set" "$work/err" && ! grep -q '^halvora_clock_step' "$work/out" && sane ||
        fail "a clock of 1e19, run $round: $(cat "$work/err") $(grep -E '_seconds|clock' "$work/out" | head -5)"
done
off="$work/off"
run HALVORA_FIXTURE="$at_watch_drive" HALVORA_DATA_DIR="$off" --metrics --record
"$python" - "$off" <<'EOF2'
import json, os, sys, time
then = time.time() - 45 * 86400
def earlier(members):  # the clocks as the last run, in another boot, kept them
    out = {k: v for k, v in members.items() if not k.startswith("clock ")}
    out.update({"clock wall": then, "clock boot another-boot": 1000})
    return out
for name in ("metrics-state.json", "metrics-unreadable.json", "metrics-forgotten.json"):
    path = os.path.join(sys.argv[1], name)
    json.dump(earlier(json.load(open(path))), open(path, "w"))
path = os.path.join(sys.argv[1], "metrics-seen.json")
seen = json.load(open(path))
for drive in seen.values():
    drive["clock"] = {"wall": then, "boot": 1000, "boot_id": "another-boot"}
json.dump(seen, open(path, "w"))
EOF2
run HALVORA_FIXTURE="$at_watch_drive" HALVORA_DATA_DIR="$off" --metrics --record
grep -qF "last ran 45 days ago (the machine was off, or its timer stopped), longer than the 30 days" "$work/err" &&
    [ "$(wc -l <"$work/err")" -eq 1 ] && ! grep -q '^halvora_clock_step' "$work/out" ||
    fail "45 days off: $(cat "$work/err") $(grep '^halvora_clock' "$work/out")"

# ---- A state file is never followed through a link, and what is said of a damaged one names the
# member and the fault, never a value from it (the service runs as root; its journal is read by others).
secret="$work/root-only"
printf 'SECRETVALUE\n' >"$secret"
chmod 600 "$secret"
ln -sf "$secret" "$lost/metrics-unreadable.json"
printf '{"X|1": {"name": "n", "model": "m", "device": "d", "internal": true, "level": "good", "last_seen": "SECRETVALUE"}}' \
    >"$lost/metrics-seen.json"
run HALVORA_FIXTURE="$(fixture '{"nvme": {"percentage_used": 3}}')" HALVORA_DATA_DIR="$lost" --metrics --record
! grep -q SECRETVALUE "$work/err" || fail "a damaged file: its value said: $(cat "$work/err")"
grep -qF "metrics-unreadable.json (it is a link, which Halvora doesn’t follow)" "$work/err" ||
    fail "a link: unsaid: $(cat "$work/err")"
grep -qF 'last_seen' "$work/err" || fail "a damaged file: the member isn't named: $(cat "$work/err")"
[ "$(cat "$secret")" = SECRETVALUE ] && [ ! -L "$lost/metrics-unreadable.json" ] || fail "a link: followed or left"

# ---- Two drives with one model and serial number (cloned drives), one at Replace soon: both are
# exported, the second under a key of its own made with where it is attached, said once, counted;
# listed in the other order, each keeps its key.
clone() { # ID PLACE HEALTH
    printf '{"id": "%s", "model": "Clone SSD", "serial": "C1", "interface": "pcie_internal", "protocol": "nvme",
      "medium": "ssd", "internal": true, "place": "%s", "health": %s}' "$1" "$2" "$3"
}
good=$(clone nvme0n1 pci-0000:01:00.0-nvme-1 '{"nvme": {"percentage_used": 3}}')
worn=$(clone nvme1n1 pci-0000:02:00.0-nvme-1 '{"nvme": {"percentage_used": 120}}')
clones="$work/clones"
run HALVORA_FIXTURE="{\"drives\": [$good, $worn]}" HALVORA_DATA_DIR="$clones" --metrics --record
[ "$status" -eq 0 ] || fail "clones: exit $status"
grep -qx 'halvora_drive_level{drive="Clone SSD|C1"} 0' "$work/out" &&
    grep -qx 'halvora_drive_level{drive="Clone SSD|C1|pci-0000:02:00.0-nvme-1"} 2' "$work/out" ||
    fail "clones: both drives aren't exported: $(grep '^halvora_drive_level' "$work/out")"
grep -qx 'halvora_drive_key_collisions 1' "$work/out" && grep -qx 'halvora_metrics_drives 2' "$work/out" ||
    fail "clones: the count"
[ "$(wc -l <"$work/err")" -eq 1 ] && grep -qF "lists 2 drives with the key Clone SSD|C1" "$work/err" ||
    fail "clones: unsaid: $(cat "$work/err")"
"$python" "$check" parses "$work/out" || fail "clones: the text"
run HALVORA_FIXTURE="{\"drives\": [$worn, $good]}" HALVORA_DATA_DIR="$clones" --metrics --record
grep -qx 'halvora_drive_level{drive="Clone SSD|C1"} 0' "$work/out" &&
    grep -qx 'halvora_drive_level{drive="Clone SSD|C1|pci-0000:02:00.0-nvme-1"} 2' "$work/out" ||
    fail "clones, listed the other way round: $(grep '^halvora_drive_level' "$work/out")"
[ ! -s "$work/err" ] || fail "clones: said again: $(cat "$work/err")"
# The twin that kept the key leaves: the other keeps its own key, listed, and only the one gone is gone.
run HALVORA_FIXTURE="{\"drives\": [$worn]}" HALVORA_DATA_DIR="$clones" --metrics --record
grep -qx 'halvora_drive_present{drive="Clone SSD|C1|pci-0000:02:00.0-nvme-1"} 1' "$work/out" &&
    grep -qx 'halvora_drive_present{drive="Clone SSD|C1"} 0' "$work/out" && grep -qx 'halvora_drive_key_collisions 0' "$work/out" ||
    fail "clones, one left: $(grep '^halvora_drive_present' "$work/out")"
# Each keeps its own history entry, by where it is attached.
"$python" - "$clones/history.json" <<'EOF2' || fail "clones: the history: $(cat "$clones/history.json")"
import json, sys
drives = json.load(open(sys.argv[1]))["drives"]
sys.exit(sorted((k, d.get("place"), len(d["samples"])) for k, d in drives.items()) !=
         [("Clone SSD|C1", "pci-0000:01:00.0-nvme-1", 1), ("Clone SSD|C1|pci-0000:02:00.0-nvme-1", "pci-0000:02:00.0-nvme-1", 1)])
EOF2

# ---- A drive without a serial number that went by its kernel name is found under its new key: what
# was kept of it under the old one moves, said once, and nothing of it is left behind as gone.
former="$work/former"
mkdir -p "$former"
serialless='{"drives": [{"id": "vdb", "key": "VirtIO Block Device|pci-0000:00:04.0", "model": "VirtIO Block Device",
  "interface": "other", "internal": true, "place": "pci-0000:00:04.0"}]}'
printf '{"VirtIO Block Device|vdb": {"name": "Boot", "model": "VirtIO Block Device", "device": "vdb", "internal": true,
  "level": "unknown", "last_seen": %s}}' "$(date +%s)" >"$former/metrics-seen.json"
run HALVORA_FIXTURE="$serialless" HALVORA_DATA_DIR="$former" --metrics --record
[ "$status" -eq 0 ] || fail "former key: exit $status"
grep -qF "now keys the drive VirtIO Block Device (vdb) as VirtIO Block Device|pci-0000:00:04.0" "$work/err" ||
    fail "former key: unsaid: $(cat "$work/err")"
! grep -v '^halvora_drive_forgotten_timestamp_seconds' "$work/out" | grep -q 'drive="VirtIO Block Device|vdb"' ||
    fail "former key: the old key is exported as gone"
grep -q '^halvora_drive_forgotten_timestamp_seconds{drive="VirtIO Block Device|vdb"} ' "$work/out" ||
    fail "former key: the old key isn't said forgotten"
grep -qF 'halvora_drive_present{drive="VirtIO Block Device|pci-0000:00:04.0"} 1' "$work/out" ||
    fail "former key: the new key isn't listed"
! grep -q '|vdb"' "$former/metrics-seen.json" || fail "former key: still kept under the old key"
run HALVORA_FIXTURE="$serialless" HALVORA_DATA_DIR="$former" --metrics --record
[ ! -s "$work/err" ] || fail "former key: said again: $(cat "$work/err")"

# ---- What holds what: each file of the exporter's memory lost alone (deleted) is said, stamped as a
# reset and taken back from the last metrics, so what it held is exported as it was; the last reports
# are lost with their file but for each drive's level; the history is the person's, not a reset.
at_watch='{"nvme": {"percentage_used": 92}}'
held="$work/held"
mkdir -p "$held/data"
both="{\"drives\": [$(nvme "Test NVMe" T1 1 "$failing"), $(nvme "Other NVMe" B1 2 "$at_watch"), $(nvme "Third NVMe" C1 3 "$at_watch")]}"
after="{\"drives\": [$(nvme "Test NVMe" T1 1 "$failing"), $(nvme "Third NVMe" C1 3 "$failing")]}"
run HALVORA_FIXTURE="$both" HALVORA_DATA_DIR="$held/data" --metrics --record --output "$held/halvora.prom"
run HALVORA_FIXTURE="$after" HALVORA_DATA_DIR="$held/data" --metrics --forget "Gone NVMe|G1"
run HALVORA_FIXTURE="$after" HALVORA_DATA_DIR="$held/data" --metrics --record --output "$held/halvora.prom"
[ "$status" -eq 0 ] || fail "what holds what: the runs before: exit $status"
lost_alone() { # FILE: the folder as held, FILE deleted (none: nothing), after one more run
    rm -rf "$work/row" && cp -a "$held" "$work/row" && { [ -z "$1" ] || rm "$work/row/data/$1"; }
    run HALVORA_FIXTURE="$after" HALVORA_DATA_DIR="$work/row/data" --metrics --record --output "$work/row/halvora.prom"
}
family() { grep "^$1[{ ]" "$work/row/halvora.prom" | sort; }
lost_alone ""
declare -A control
for name in halvora_drive_last_seen_info halvora_drive_health_unreadable_since_timestamp_seconds \
    halvora_drive_forgotten_timestamp_seconds halvora_state_created_timestamp_seconds halvora_drive_level; do
    control[$name]=$(family "$name")
    [ -n "${control[$name]}" ] || fail "what holds what: nothing of $name to compare"
done
while read -r file name; do
    lost_alone "$file"
    [ "$status" -eq 0 ] && [ "$(family "$name")" = "${control[$name]}" ] ||
        fail "what holds what: $file lost alone: exit $status, $name: $(family "$name")"
    if [ "$file" = history.json ]; then
        ! grep -q '^halvora_state_reset_timestamp_seconds' "$work/row/halvora.prom" || fail "what holds what: $file is a reset"
    else
        grep -qF "$work/row/data/$file" "$work/err" || fail "what holds what: $file lost went unsaid: $(cat "$work/err")"
        grep -q "^halvora_state_reset_timestamp_seconds{file=\"$file\"} " "$work/row/halvora.prom" ||
            fail "what holds what: $file lost isn't a reset"
    fi
done <<'ROWS'
metrics-seen.json halvora_drive_last_seen_info
metrics-unreadable.json halvora_drive_health_unreadable_since_timestamp_seconds
metrics-forgotten.json halvora_drive_forgotten_timestamp_seconds
metrics-state.json halvora_state_created_timestamp_seconds
metrics-last.json halvora_drive_level
history.json halvora_drive_last_seen_info
ROWS

# A file of times lost with the stamp, and no last metrics to tell whether it held any: counted lost,
# so nothing says that what the drives were remembered by is all there.
rm -rf "$work/row" && cp -a "$held" "$work/row" && rm "$work/row/data/metrics-unreadable.json" "$work/row/data/metrics-state.json"
run HALVORA_FIXTURE="$after" HALVORA_DATA_DIR="$work/row/data" --metrics --record
grep -q '^halvora_state_reset_timestamp_seconds{file="metrics-unreadable.json"} ' "$work/out" &&
    grep -qF "nor the stamp that tells whether it kept one" "$work/err" &&
    ! grep -q "nothing it remembered of its drives is lost" "$work/err" ||
    fail "a file of times lost with the stamp, no last metrics: $(cat "$work/err")"

# A folder wiped while no listed drive can be read: the run after the one that took it back finds
# every file it wrote, and says no file lost that the other never wrote.
rm -rf "$held/data"
run HALVORA_FIXTURE="$after" HALVORA_DATA_DIR="$held/data" --metrics --record --output "$held/halvora.prom"
grep -q "found none of what it keeps" "$work/err" || fail "a wipe, nothing readable: unsaid: $(cat "$work/err")"
run HALVORA_FIXTURE="$after" HALVORA_DATA_DIR="$held/data" --metrics --record --output "$held/halvora.prom"
[ ! -s "$work/err" ] || fail "a wipe, nothing readable: the run after says $(cat "$work/err")"

# ---- An engine that can't be opened: exit 1, one line saying so.
run HALVORA_FIXTURE='{"drives": 7}' --metrics
[ "$status" -eq 1 ] || fail "a broken fixture: exit $status"
[ "$(wc -l <"$work/err")" -eq 1 ] && grep -q "couldn’t open the drive engine" "$work/err" ||
    fail "a broken fixture: the error"
[ ! -s "$work/out" ] || fail "a broken fixture: printed something"

[ "$failures" -eq 0 ] || exit 1
echo "ok"
