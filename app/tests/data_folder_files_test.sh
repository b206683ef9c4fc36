#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The files of the data folder, through the real executable on the demo, in folders of its own:
#   data_folder_files_test.sh EXECUTABLE
# - A link at the name of each of them (history.json, drives.json, tests.json, the metrics' state
#   files, the self-tests' schedule) to a file only its owner may read, to nothing and to a folder:
#   a recording run of the metrics never follows one, nothing of the file it leads to reaches its
#   output or standard error (the service's journal), the history's and the state files' links are
#   set aside (kept as links, each refused in one sentence naming the file), the others stay, and
#   what they lead to is unchanged.
# - Damaged files, every one of them at once, each damage a case of the table: a value of the
#   wrong kind, an enumeration's unknown name, keys that hold a marker and strings that hold it,
#   and numbers beyond any range. Neither a recording run of the metrics nor the window (checking
#   the drives, keeping a test's result, with every log category's debug lines on) puts the
#   marker on its output, standard error or the metrics' text.
set -u
. "$(dirname "$0")/account_home.sh" "$@"
exe=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/tmp" "$work/runtime"
chmod 700 "$work/runtime"
failures=0
marker=HALVORA-MARKER-7f3a
number=31337313373133

fail() {
    echo "FAIL: $*"
    echo "--- errors:"
    head -n 20 "$work/err"
    failures=$((failures + 1))
}

# Runs the executable in the data folder $data with NAME=VALUE settings first, then its arguments.
run() {
    local settings=()
    while [ $# -gt 0 ] && [[ $1 == *=* ]]; do
        settings+=("$1")
        shift
    done
    env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_DATA_HOME="$work/home/data" \
        XDG_CONFIG_HOME="$work/home/config" XDG_STATE_HOME="$work/home/state" XDG_CACHE_HOME="$work/home/cache" \
        XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work/tmp" LANG=C.UTF-8 HALVORA_FIXTURE=demo HALVORA_DATA_DIR="$data" \
        QT_LOGGING_RULES='halvora.*.debug=true' ${settings[@]+"${settings[@]}"} timeout -k 5 120 "$exe" "$@" \
        >"$work/out" 2>"$work/err"
    status=$?
}
metrics() { run QT_QPA_PLATFORM=none-such --metrics --record --schedule-self-tests --output "$data/halvora.prom"; }
window() {
    printf 'check-all\ntests-result disk6 unreadable\nquit\n' >"$work/script.txt"
    run QT_QPA_PLATFORM=offscreen HALVORA_AUTOMATION="$work/script.txt"
}
state_files="metrics-seen.json metrics-last.json metrics-unreadable.json metrics-forgotten.json metrics-state.json"
files="history.json drives.json tests.json self-tests-scheduled.json $state_files"

# ---- Links, never followed.
secret="$work/secret"
printf '{"version": 1, "drives": {"TOPSECRET": {"model": "TOPSECRET"}}}' >"$secret"
chmod 600 "$secret"
mkdir "$work/folder"
for target in "$secret" "$work/nowhere" "$work/folder"; do
    data="$work/linked"
    rm -rf "$data" && mkdir -p "$data"
    for file in $files; do ln -s "$target" "$data/$file"; done
    metrics
    [ "$status" -eq 0 ] || fail "links to $target: exit $status"
    ! grep -q TOPSECRET "$work/out" "$work/err" "$data/halvora.prom" || fail "links to $target: the secret was said"
    [ "$(cat "$secret")" = '{"version": 1, "drives": {"TOPSECRET": {"model": "TOPSECRET"}}}' ] &&
        [ -z "$(ls -A "$work/folder")" ] && [ ! -e "$work/nowhere" ] || fail "links to $target: written through"
    for file in $files; do
        # Each link is where it was or set aside, still the same link.
        stem=${file%.json}
        found=$(find "$data" -maxdepth 1 \( -name "$file" -o -name "$stem-unreadable-*" \) -type l -lname "$target")
        [ -n "$found" ] || fail "links to $target: $file isn't kept as the link it was"
    done
    for file in history.json $state_files; do
        [ ! -L "$data/$file" ] || fail "links to $target: $file wasn't set aside"
        grep -qF "$data/$file" "$work/err" || fail "links to $target: $file went unsaid"
    done
    grep -qF "The history file $data/history.json is a link, which is never followed: it was set aside as" \
        "$work/err" || fail "links to $target: the history's sentence"
    [ -f "$data/history.json" ] && [ ! -L "$data/history.json" ] || fail "links to $target: no new history"
    metrics
    ! grep -q 'history' "$work/err" || fail "links to $target: the history is still refused"
done

# ---- Damaged files, with a marker where the damage is.
# Valid files of every kind first: a recording run of the metrics, the window's checks and a test's
# result; a self-test's start, a drive never read and one forgotten, which the demo has none of.
good="$work/good"
data=$good
mkdir -p "$data"
metrics
window
key='Samsung SSD 990 PRO 2TB|S7DNNJ0W000000A'
printf '{"%s": {"short": 1700000000, "extended": 1700000000}}' "$key" >"$data/self-tests-scheduled.json"
printf '{"%s": 1700000000.5}' "$key" >"$data/metrics-unreadable.json"
printf '{"Gone SSD|G1": 1700000000.5}' >"$data/metrics-forgotten.json"
for file in $files; do [ -s "$good/$file" ] || fail "no $file to damage"; done

# Writes the files of $good into $2, each damaged as the case $1 says.
damage() {
    python3 - "$1" "$good" "$2" "$marker" "$number" $files <<'EOF'
import json, sys
case, good, out, marker, number, files = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]), sys.argv[6:]

def strings(v):
    # Every text the file holds the marker: an enumeration's name becomes one it doesn't know.
    if isinstance(v, dict): return {k: strings(x) for k, x in v.items()}
    if isinstance(v, list): return [strings(x) for x in v]
    return marker if isinstance(v, str) else v

def numbers(v):
    # Every number beyond any range.
    if isinstance(v, dict): return {k: numbers(x) for k, x in v.items()}
    if isinstance(v, list): return [numbers(x) for x in v]
    return number if isinstance(v, (int, float)) and not isinstance(v, bool) else v

def first_number(v, to):
    # The first number (or truth value) the marker in its place: a value of the wrong kind.
    if isinstance(v, dict):
        for k, x in v.items():
            if isinstance(x, (int, float)): v[k] = to; return True
            if first_number(x, to): return True
    if isinstance(v, list):
        for i, x in enumerate(v):
            if isinstance(x, (int, float)): v[i] = to; return True
            if first_number(x, to): return True
    return False

def keyed(v, depth=0):
    # The keys of the maps by drive (the top level's, the history's drives) hold the marker.
    if not isinstance(v, dict): return v
    if depth == 0 and set(v) >= {"version", "drives"}:
        return {**v, "drives": keyed(v["drives"], 1)}
    return {marker + "-" + str(i): x for i, x in enumerate(v.values())}

for name in files:
    value = json.load(open(f"{good}/{name}"))
    if case == "wrong-kind":
        if not first_number(value, marker): value = {marker: marker}
    elif case == "unknown-names":
        value = strings(value)
    elif case == "keys":
        value = keyed(value)
        if not first_number(value, [marker]): value = {marker: [marker]}
    elif case == "numbers":
        value = numbers(value)
        if value == json.load(open(f"{good}/{name}")): value = {marker: number}
    text = json.dumps(value, indent=2)
    # Whatever the case leaves readable, a fault after it refuses: the file is damaged either way.
    open(f"{out}/{name}", "w").write(text + "\n" + marker + "\n")
EOF
}

for case in wrong-kind unknown-names keys numbers; do
    data="$work/$case"
    mkdir -p "$data"
    damage "$case" "$data" || fail "$case: couldn't damage the files"
    mkdir -p "$work/home/config/Halvora"
    printf '{"%s": "%s", "checkMinutes": "%s"' "$marker" "$marker" "$marker" \
        >"$work/home/config/Halvora/com.kestrune.halvora.automation.json"
    for mode in metrics window; do
        "$mode"
        [ "$status" -eq 0 ] || fail "$case, $mode: exit $status"
        said=$(cat "$work/out" "$work/err" "$data/halvora.prom" 2>/dev/null | grep -e "$marker" -e "$number")
        [ -z "$said" ] || fail "$case, $mode: the marker was said: $said"
    done
    # The damaged files were refused, not read: those the runs write were set aside first (a
    # damaged history is left as it is, for the person to look at).
    for file in tests.json $state_files; do
        ls "$data" | grep -q "^${file%.json}-unreadable-" || fail "$case: $file wasn't set aside"
    done
done

[ "$failures" -eq 0 ] || exit 1
echo "ok"
