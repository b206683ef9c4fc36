#!/usr/bin/env bash
# The executable's modes as processes, in a clean environment with a home and temporary folder of
# their own:
#   shell_modes_test.sh EXECUTABLE
# The non-interactive modes run with a Qt platform that does not exist, so a GUI object made on
# their way would end the process. The desktop application runs offscreen on the demo with the
# launch probe, which prints "first paint" and quits once its main window has painted.
set -u
exe=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/tmp"
failures=0

fail() {
    echo "FAIL: $*"
    echo "--- output:"
    cat "$work/out"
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
    env -i PATH=/usr/bin:/bin HOME="$work/home" TMPDIR="$work/tmp" ${settings[@]+"${settings[@]}"} \
        "$exe" "$@" >"$work/out" 2>"$work/err"
}
headless=(QT_QPA_PLATFORM=none-such)
desktop=(QT_QPA_PLATFORM=offscreen HALVORA_FIXTURE=demo HALVORA_LAUNCH_PROBE=1 HALVORA_DATA_DIR="$work/desktop")

# The path query: exactly one line, the folder made.
run "${headless[@]}" HALVORA_DATA_DIR="$work/given data" --paths
status=$?
[ "$status" -eq 0 ] || fail "--paths with HALVORA_DATA_DIR: exit $status"
[ "$(cat "$work/out")" = "data: $work/given data" ] || fail "--paths with HALVORA_DATA_DIR"
[ "$(wc -l <"$work/out")" -eq 1 ] || fail "--paths printed more than one line"
[ -d "$work/given data" ] || fail "--paths did not make the folder"
[ ! -s "$work/err" ] || fail "--paths wrote to standard error"

run "${headless[@]}" XDG_DATA_HOME="$work/xdg" --paths
[ "$(cat "$work/out")" = "data: $work/xdg/Halvora" ] || fail "--paths with XDG_DATA_HOME"
run "${headless[@]}" --paths
[ "$(cat "$work/out")" = "data: $work/home/.local/share/Halvora" ] || fail "--paths in the home folder"
[ -d "$work/home/.local/share/Halvora" ] || fail "--paths did not make the home's folder"

# The self-test beats the path query in either order.
for order in "--self-test --paths" "--paths --self-test"; do
    # shellcheck disable=SC2086
    run "${headless[@]}" HALVORA_DATA_DIR="$work/data" $order
    status=$?
    [ "$status" -eq 0 ] || fail "$order: exit $status"
    grep -Eqx 'Self-test: [0-9]+ passed, 0 failed' "$work/out" || fail "$order: no self-test summary"
    ! grep -q '^data: ' "$work/out" || fail "$order: the path query ran too"
done

# The install helper takes everything from its word on; its own status (64: no usable options).
for words in "--paths --install-update" "--install-update --self-test --paths" \
    "x --install-update --pid 1 --install-update"; do
    # shellcheck disable=SC2086
    run "${headless[@]}" HALVORA_DATA_DIR="$work/data" $words
    status=$?
    [ "$status" -eq 64 ] || fail "$words: exit $status"
    [ ! -s "$work/out" ] || fail "$words: printed something"
done

# Anything else starts the desktop application.
for word in "" --PATHS --paths=1 -paths --Self-Test --self-test=1 -install-update --install-update=x; do
    if [ -z "$word" ]; then run "${desktop[@]}"; else run "${desktop[@]}" "$word"; fi
    status=$?
    [ "$status" -eq 0 ] || fail "'$word': exit $status"
    [ "$(cat "$work/out")" = "first paint" ] || fail "'$word': the desktop application did not come up"
done

# A terminating signal quits it through its quit path, with status 0.
env -i PATH=/usr/bin:/bin HOME="$work/home" TMPDIR="$work/tmp" QT_QPA_PLATFORM=offscreen HALVORA_FIXTURE=demo \
    HALVORA_DATA_DIR="$work/desktop" "$exe" >"$work/out" 2>"$work/err" &
app=$!
# Once it handles SIGTERM (a slow start, under the sanitizers on a busy machine, can take seconds).
for _ in $(seq 600); do
    caught=$(awk '/^SigCgt:/ {print $2}' "/proc/$app/status" 2>/dev/null)
    [ -n "$caught" ] && (((16#$caught >> 14) & 1)) && break
    sleep 0.1
done
sleep 1
kill -TERM "$app"
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || fail "SIGTERM: exit $status"

# Started again while it runs (on a session bus of its own), it shows the running copy and ends
# at once, without a window of its own.
if command -v dbus-run-session >/dev/null; then
    mkdir -p "$work/again"
    env -i PATH=/usr/bin:/bin HOME="$work/again" TMPDIR="$work/tmp" QT_QPA_PLATFORM=offscreen HALVORA_FIXTURE=demo \
        dbus-run-session -- bash -c '
            "$1" >/dev/null 2>&1 &
            first=$!
            sleep 2
            HALVORA_LAUNCH_PROBE=1 timeout 20 "$1" >"$2/second.out" 2>/dev/null
            echo $? >"$2/second.status"
            kill -TERM "$first"
            wait "$first"
            echo $? >"$2/first.status"' bash "$exe" "$work" >"$work/out" 2>"$work/err"
    [ "$(cat "$work/second.status")" = 0 ] || fail "second copy: exit $(cat "$work/second.status")"
    [ ! -s "$work/second.out" ] || fail "second copy came up on its own: $(cat "$work/second.out")"
    [ "$(cat "$work/first.status")" = 0 ] || fail "first copy: exit $(cat "$work/first.status")"
fi

[ "$failures" -eq 0 ] || exit 1
echo "ok"
