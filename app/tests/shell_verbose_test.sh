#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Halvora's diagnostic log through the executable, on the demo's fixture backend, in a clean
# environment with a home of its own:
#   shell_verbose_test.sh EXECUTABLE
# Without --verbose or QT_LOGGING_RULES no debug message reaches standard error; with either, the
# engine's messages (halvora.engine) and the application's (halvora.store, halvora.watch) do, and
# what the modes print on standard output stays as it was.
set -u
exe=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/tmp"
failures=0

fail() {
    echo "FAIL: $*"
    echo "--- output:"
    head -n 20 "$work/out"
    echo "--- errors:"
    head -n 20 "$work/err"
    failures=$((failures + 1))
}

# Runs the executable with NAME=VALUE settings first, then its arguments.
run() {
    local settings=()
    while [ $# -gt 0 ] && [[ $1 == *=* ]]; do
        settings+=("$1")
        shift
    done
    env -i PATH=/usr/bin:/bin HOME="$work/home" TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/tmp" \
        HALVORA_FIXTURE=demo HALVORA_DATA_DIR="$work/data" ${settings[@]+"${settings[@]}"} \
        "$exe" "$@" >"$work/out" 2>"$work/err"
}
has() { grep -q -- "$1" "$work/err"; }
headless=(QT_QPA_PLATFORM=none-such)
window=(QT_QPA_PLATFORM=offscreen HALVORA_LAUNCH_PROBE=1)

started="The short self-test started on disk4"

# A command-line mode: silent on standard error by default, the same answer either way.
run "${headless[@]}" --drive-self-test disk4 short
[ $? -eq 0 ] || fail "--drive-self-test: exit status"
grep -q "^$started" "$work/out" || fail "--drive-self-test: no answer"
[ ! -s "$work/err" ] || fail "--drive-self-test said something on standard error without --verbose"
quiet_out=$(cat "$work/out")

for ask in "--verbose" "QT_LOGGING_RULES=halvora.*.debug=true"; do
    if [[ $ask == --* ]]; then
        run "${headless[@]}" --drive-self-test disk4 short "$ask"
    else
        run "${headless[@]}" "$ask" --drive-self-test disk4 short
    fi
    [ $? -eq 0 ] || fail "--drive-self-test with $ask: exit status"
    [ "$(cat "$work/out")" = "$quiet_out" ] || fail "--drive-self-test with $ask answered otherwise"
    has "^halvora.engine: the drives come from the fixture demo$" || fail "--drive-self-test with $ask: no engine message"
done

# One category alone: the others stay quiet.
run "${headless[@]}" "QT_LOGGING_RULES=halvora.engine.debug=true" --metrics
[ $? -eq 0 ] || fail "--metrics: exit status"
grep -q '^halvora_drive_' "$work/out" || fail "--metrics printed no metrics"
has "^halvora.engine: health check of disk4 (Samsung SSD 990 PRO 2TB|S7DNNJ0W000000A), in the background: read its nvme health data$" ||
    fail "--metrics: no health check in the engine's log"
! grep -v '^halvora.engine: ' "$work/err" | grep -q . || fail "--metrics: more than the engine's category"

# The window: its store and watch speak with --verbose, and nothing of ours without it.
run "${window[@]}"
[ "$(cat "$work/out")" = "first paint" ] || fail "the window did not come up"
! has '^halvora\.' || fail "the window logged without --verbose"
run "${window[@]}" --verbose
[ "$(cat "$work/out")" = "first paint" ] || fail "the window did not come up with --verbose"
has '^halvora.store: the engine lists [0-9]* drives, of which [0-9]* are shown$' || fail "--verbose: no drive store message"
has '^halvora.watch: drive added: disk4$' || fail "--verbose: no drive watch message"
has '^halvora.engine: health check of disk0 ' || fail "--verbose: no engine message from the window"
# A rule of its own still holds over --verbose.
run "${window[@]}" "QT_LOGGING_RULES=halvora.watch.debug=false" --verbose
has '^halvora.store: ' || fail "--verbose with a rule: no drive store message"
! has '^halvora.watch: ' || fail "QT_LOGGING_RULES didn't hold over --verbose"

# --help names the option and the variable.
run --help
grep -q '^  --verbose ' "$work/out" || fail "--help doesn't name --verbose"
grep -q '^  QT_LOGGING_RULES ' "$work/out" || fail "--help doesn't name QT_LOGGING_RULES"

[ "$failures" -eq 0 ] || exit 1
echo "ok"
