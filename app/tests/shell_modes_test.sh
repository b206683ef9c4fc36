#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The executable's modes as processes, in a clean environment with a home and temporary folder of
# their own:
#   shell_modes_test.sh EXECUTABLE updater|no-updater
# "no-updater" for a program built without the updater (a package's): it has no install helper.
# The non-interactive modes run with a Qt platform that does not exist, so a GUI object made on
# their way would end the process. The desktop application runs offscreen on the demo with the
# launch probe, which prints "first paint" and quits once its main window has painted. Last, the
# diagnostic log: silent by default, the halvora.* categories with --verbose or QT_LOGGING_RULES.
set -u
. "$(dirname "$0")/account_home.sh" "$@"
exe=$1
updater=$2
# The account's own data folder, and whether it was there before: the modes that make nothing
# must leave it as it was.
account_data=$account_home/.local/share/Halvora
account_data_before=$([ -e "$account_data" ] && echo yes)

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

# The path query: exactly one line, and no folder made.
run "${headless[@]}" HALVORA_DATA_DIR="$work/given data" --paths
status=$?
[ "$status" -eq 0 ] || fail "--paths with HALVORA_DATA_DIR: exit $status"
[ "$(cat "$work/out")" = "data: $work/given data" ] || fail "--paths with HALVORA_DATA_DIR"
[ "$(wc -l <"$work/out")" -eq 1 ] || fail "--paths printed more than one line"
[ ! -e "$work/given data" ] || fail "--paths made the folder"
[ ! -s "$work/err" ] || fail "--paths wrote to standard error"

run "${headless[@]}" XDG_DATA_HOME="$work/xdg" --paths
[ "$(cat "$work/out")" = "data: $work/xdg/Halvora" ] || fail "--paths with XDG_DATA_HOME"
# The data folder is in the account's home from the account database, whatever HOME says.
run "${headless[@]}" --paths
[ "$(cat "$work/out")" = "data: $account_data" ] || fail "--paths in the account's home"
[ -n "$account_data_before" ] || [ ! -e "$account_data" ] || fail "--paths made the data folder"
# On a fixture without a data folder given: the fixture's own, whichever mode runs.
run "${headless[@]}" HALVORA_FIXTURE=demo --paths
[ "$(cat "$work/out")" = "data: $account_data/Demo/demo" ] || fail "--paths on the demo"
run "${headless[@]}" HALVORA_FIXTURE=desktop HALVORA_DATA_DIR="$work/given data" --paths
[ "$(cat "$work/out")" = "data: $work/given data" ] || fail "--paths on the desktop demo with HALVORA_DATA_DIR"

# Command lines a person types, in a clean environment without a display: the exit status, the
# stream and first line of the answer, and never a crash. Each case: the status, "out" or "err",
# the start of the first line, then NAME=VALUE settings and the arguments.
check() {
    local want=$1 stream=$2 first=$3
    shift 3
    run "$@"
    local status=$? line
    line=$(head -n 1 "$work/$stream")
    [ "$status" -eq "$want" ] || fail "$*: exit $status, not $want"
    [[ $line == "$first"* ]] || fail "$*: first line on $stream: $line"
    [ "$stream" = err ] || [ ! -s "$work/err" ] || fail "$*: wrote to standard error"
    [ "$stream" = out ] || [ ! -s "$work/out" ] || fail "$*: wrote to standard output"
    [ "$stream" = out ] || [ "$(wc -l <"$work/err")" -le 2 ] || fail "$*: more than a line or two on errors"
}
no_display_line="halvora: no display to open the window on"
check 0 out "Usage: halvora [MODE]" --help
check 0 out "Usage: halvora [MODE]" -h
check 0 out "Usage: halvora [MODE]" --paths --help
check 0 out "Halvora " --version
grep -Eqx 'Halvora [0-9]+\.[0-9]+\.[0-9]+ \([0-9]+\)' "$work/out" || fail "--version: $(cat "$work/out")"
check 2 err "halvora: unknown option '--bogus'" --bogus
check 2 err "halvora: unknown option '--PATHS'" --PATHS
check 2 err "halvora: unknown option '--paths=1'" --self-test --paths=1
# One dash on our words, or a version's usual letter, is a usage error, not a window.
check 2 err "halvora: unknown option '-version'" -version
check 2 err "halvora: unknown option '-v'" -v
check 2 err "halvora: unknown option '-help'" -help
check 2 err "halvora: unknown option '-paths'" -paths
# "--" ends the options.
check 0 out "Usage: halvora [MODE]" --help -- --bogus
if [ "$updater" = updater ]; then
    check 1 err "$no_display_line (DISPLAY and WAYLAND_DISPLAY are not set); --self-test, --paths, --metrics, --drive-self-test and --install-update need none"
else
    check 1 err "$no_display_line (DISPLAY and WAYLAND_DISPLAY are not set); --self-test, --paths, --metrics and --drive-self-test need none"
fi
check 1 err "$no_display_line (" QT_QPA_PLATFORM=none-such
check 1 err "$no_display_line (" DISPLAY=:97 QT_QPA_PLATFORM=xcb
check 1 err "$no_display_line (" DISPLAY=:97
# Qt's Wayland platform is there: a Wayland display that isn't running is no display, not a
# missing plugin.
check 1 err "$no_display_line (" QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=wayland-none-such XDG_RUNTIME_DIR="$work/tmp"
! grep -q "Could not find the Qt platform plugin" "$work/err" || fail "no Wayland platform plugin: $(cat "$work/err")"
# A drive's own self-test: a usage line naming the wrong argument (2), before the engine opens or
# after it finds no such drive; a drive that takes it starts it (0), one that can't run one is
# refused with a sentence (1). Nothing is made in the home.
usage_line="halvora --drive-self-test: "
check 2 err "${usage_line}it needs a drive and what to do" "${headless[@]}" --drive-self-test
check 2 err "${usage_line}“fast” isn’t short, extended or abort." "${headless[@]}" --drive-self-test disk4 fast
check 2 err "${usage_line}“--record” isn’t one of its options." "${headless[@]}" --drive-self-test disk4 short --record
check 2 err "${usage_line}no drive here is “sdz”; name one by its device or key: disk0 (“Macintosh HD”), disk4 (" \
    "${headless[@]}" HALVORA_FIXTURE=demo --drive-self-test sdz short
grep -q 'Usage: halvora --drive-self-test DRIVE short|extended|abort \[--wake\]$' "$work/err" || fail "no usage: $(cat "$work/err")"
check 0 out "The short self-test started on disk4 (“Samsung SSD 990 PRO 2TB”)." \
    "${headless[@]}" HALVORA_FIXTURE=demo --drive-self-test disk4 short
check 1 err "" "${headless[@]}" HALVORA_FIXTURE=demo --drive-self-test "Samsung PSSD T7" short
[ -s "$work/err" ] || fail "a refused self-test said nothing"
check 1 err "Halvora couldn’t open the drive engine" "${headless[@]}" HALVORA_FIXTURE=none-such --drive-self-test sda short
[ -n "$account_data_before" ] || [ ! -e "$account_data" ] || fail "--drive-self-test made the data folder"
if [ "$updater" = updater ]; then
    check 64 err "usage: halvora --install-update --pid PID" --install-update
    check 64 err "usage: halvora --install-update --pid PID" --install-update --pid 1 --source
    grep -q '^Modes:' "$work/err" && fail "the install helper printed the whole help"
else
    # Without the updater its helper's word is a wrong option, and --help names no update.
    check 2 err "halvora: unknown option '--install-update'" --install-update --pid 1
    check 0 out "Usage: halvora [MODE]" --help
    ! grep -qi 'updat' "$work/out" || fail "--help speaks of updates: $(grep -i 'updat' "$work/out")"
fi

# Without HOME the path query still names the account's data folder.
env -i PATH=/usr/bin:/bin "$exe" --paths >"$work/out" 2>"$work/err"
[ "$(cat "$work/out")" = "data: $account_data" ] || fail "--paths without HOME"
# Without a home in the account database either, it names what is missing and makes nothing
# anywhere. Only root can give itself such a database, in a mount namespace of its own.
if [ "$(id -u)" = 0 ]; then
    root_folder_before=$([ -e /.local/share/Halvora ] && echo yes)
    unshare --mount --propagation private bash -c "$(declare -f own_account_database)"'
        own_account_database 0 "" "$1" && exec env -i PATH=/usr/bin:/bin "$2" --paths' \
        bash "$work/homeless" "$exe" >"$work/out" 2>"$work/err"
    status=$?
    [ "$status" -eq 1 ] || fail "--paths without a home: exit $status"
    grep -q "the account has no home folder and HOME is not set" "$work/err" || fail "--paths without a home names none"
    [ ! -s "$work/out" ] || fail "--paths without a home printed a path"
    [ -n "$root_folder_before" ] || [ ! -e /.local/share/Halvora ] || fail "--paths without a home made /.local/share/Halvora"
fi

# Every self-test check runs without a home too.
env -i PATH=/usr/bin:/bin TMPDIR="$work/tmp" QT_QPA_PLATFORM=none-such "$exe" --self-test >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 0 ] || fail "--self-test without HOME: exit $status"
grep -Eqx 'Self-test: [0-9]+ passed, 0 failed' "$work/out" || fail "--self-test without HOME: no clean summary"

# --help and --version run before any window module is loaded.
for word in --help --version; do
    env -i PATH=/usr/bin:/bin LD_DEBUG=files "$exe" "$word" >/dev/null 2>"$work/err"
    ! grep -q "libhalvora_gui" "$work/err" || fail "$word loaded the window module"
done

# The modes without a window load no windowing library, so the metrics service maps none on a
# server: of Qt the program needs Core alone (and Network for the updater), and none of X11, xcb,
# EGL, GL, fontconfig or freetype, which only the window module brings; nor does a run of the
# metrics mode open one.
qt_allowed='libQt6Core\.'
[ "$updater" = updater ] && qt_allowed='libQt6(Core|Network)\.'
windowing() { grep -E '^(libQt6|libX11|libxcb|libEGL|libGL|libOpenGL|libfontconfig|libfreetype)' | grep -Ev "^$qt_allowed"; }
needed=$(ldd "$exe" | awk '{print $1}' | windowing)
[ -z "$needed" ] || fail "the program needs libraries only the window uses: ${needed//$'\n'/ }"
run "${headless[@]}" HALVORA_FIXTURE=demo HALVORA_DATA_DIR="$work/metrics" LD_DEBUG=files --metrics ||
    fail "--metrics with LD_DEBUG: exit status"
opened=$(grep -o 'file=[^ ]*' "$work/err" | sed 's@^file=@@; s@.*/@@' | sort -u | windowing)
[ -z "$opened" ] || fail "--metrics opened libraries only the window uses: ${opened//$'\n'/ }"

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
if [ "$updater" = updater ]; then
    for words in "--paths --install-update" "--install-update --self-test --paths" \
        "x --install-update --pid 1 --install-update"; do
        # shellcheck disable=SC2086
        run "${headless[@]}" HALVORA_DATA_DIR="$work/data" $words
        status=$?
        [ "$status" -eq 64 ] || fail "$words: exit $status"
        [ ! -s "$work/out" ] || fail "$words: printed something"
    done
fi

# Anything else starts the desktop application: other words of one dash go to Qt, and so do Qt's
# own options with two; nothing after "--" is an option, for Halvora or for Qt.
for words in "" -x "' --paths'" --reverse "--style Fusion" "--platform offscreen" "-- --help -v" \
    "-- -platform none-such"; do
    eval "set -- $words"
    run "${desktop[@]}" "$@"
    status=$?
    [ "$status" -eq 0 ] || fail "'$words': exit $status"
    [ "$(cat "$work/out")" = "first paint" ] || fail "'$words': the desktop application did not come up"
done
# Qt's platform chosen on the command line is a display too.
run QT_QPA_PLATFORM= HALVORA_FIXTURE=demo HALVORA_LAUNCH_PROBE=1 HALVORA_DATA_DIR="$work/desktop" -platform offscreen
[ "$(cat "$work/out")" = "first paint" ] || fail "-platform offscreen: the desktop application did not come up"

# A fixture the engine can't open is one line on standard error naming it, why, and the values
# HALVORA_FIXTURE takes; no window comes up.
printf '{"drives": [' >"$work/broken.json"
for fixture in "$work/broken.json" "$work/none.json" "$work"; do
    run QT_QPA_PLATFORM=offscreen HALVORA_FIXTURE="$fixture" HALVORA_LAUNCH_PROBE=1 HALVORA_DATA_DIR="$work/desktop"
    status=$?
    [ "$status" -eq 1 ] || fail "fixture $fixture: exit $status"
    [ ! -s "$work/out" ] || fail "fixture $fixture: the window came up"
    [ "$(wc -l <"$work/err")" -eq 1 ] || fail "fixture $fixture: not one line"
    line=$(cat "$work/err")
    [[ $line == "halvora: $fixture isn’t a fixture: "?*'. HALVORA_FIXTURE takes "demo", "desktop" or the path of a fixture file.' ]] ||
        fail "fixture $fixture: $line"
done

# A terminating signal quits it through its quit path, with status 0.
env -i PATH=/usr/bin:/bin HOME="$work/home" TMPDIR="$work/tmp" QT_QPA_PLATFORM=offscreen HALVORA_FIXTURE=demo \
    HALVORA_DATA_DIR="$work/desktop" "$exe" >"$work/out" 2>"$work/err" &
app=$!
# Once it handles SIGTERM (a slow start, under the sanitizers on a busy machine, can take seconds).
for _ in $(seq 1800); do
    caught=$(awk '/^SigCgt:/ {print $2}' "/proc/$app/status" 2>/dev/null)
    [ -n "$caught" ] && (((16#$caught >> 14) & 1)) && break
    sleep 0.1
done
sleep 1
kill -TERM "$app"
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || fail "SIGTERM: exit $status"

# Two copies on one data folder (given by HALVORA_DATA_DIR), each with or without the session bus
# (its own, of dbus-run-session): the second one ends at once, without a window of its own. With
# the bus on both sides it brings the first one's window forward (status 0); with either side
# without, it says the first one runs (status 1).
if command -v dbus-run-session >/dev/null; then
    for pair in "bus bus" "bus none" "none bus"; do
        set -- $pair
        case=$work/pair-$1-$2
        mkdir -p "$case/home" "$case/runtime"
        chmod 700 "$case/runtime"
        env -i PATH=/usr/bin:/bin HOME="$case/home" TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$case/runtime" \
            HALVORA_DATA_DIR="$case/data" QT_QPA_PLATFORM=offscreen HALVORA_FIXTURE=demo \
            dbus-run-session -- bash -c '
                exe=$1 case=$2
                bus() { [ "$1" = bus ] || echo -u DBUS_SESSION_BUS_ADDRESS; }
                # shellcheck disable=SC2046
                env $(bus "$3") "$exe" >/dev/null 2>&1 &
                first=$!
                for _ in $(seq 1800); do
                    compgen -G "$case/runtime/com.kestrune.halvora-*.lock" >/dev/null && break
                    sleep 0.1
                done
                # A first copy slow to answer (a busy machine: here stopped for a while) is waited
                # for, not given up on after a fixed time.
                if [ "$3 $4" = "bus bus" ]; then
                    kill -STOP "$first"
                    (sleep 5; kill -CONT "$first") &
                fi
                # shellcheck disable=SC2046
                env $(bus "$4") HALVORA_LAUNCH_PROBE=1 timeout 120 "$exe" >"$case/second.out" 2>"$case/second.err"
                echo $? >"$case/second.status"
                kill -TERM "$first"
                wait "$first"
                echo $? >"$case/first.status"' bash "$exe" "$case" "$1" "$2" >"$work/out" 2>"$work/err"
        want=1
        [ "$pair" = "bus bus" ] && want=0
        [ "$(cat "$case/second.status")" = "$want" ] || fail "$pair: second copy: exit $(cat "$case/second.status")"
        [ ! -s "$case/second.out" ] || fail "$pair: second copy came up on its own: $(cat "$case/second.out")"
        if [ "$want" = 1 ]; then
            grep -q "already running on the data folder $case/data" "$case/second.err" ||
                fail "$pair: second copy said: $(cat "$case/second.err")"
        fi
        [ "$(cat "$case/first.status")" = 0 ] || fail "$pair: first copy: exit $(cat "$case/first.status")"
    done
fi

# On a desktop with no tray, a window closed while Halvora keeps watching says where it went,
# and starting Halvora again brings the window back (the automation's own view of it).
if command -v dbus-run-session >/dev/null; then
    case=$work/no-tray
    mkdir -p "$case/home" "$case/runtime"
    chmod 700 "$case/runtime"
    printf 'menubar on\nkeep-running on\nprint-tray\nclose-window\nprint-windows\nwait-window 60\nquit\n' >"$case/script"
    env -i PATH=/usr/bin:/bin HOME="$case/home" TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$case/runtime" \
        HALVORA_DATA_DIR="$case/data" QT_QPA_PLATFORM=offscreen HALVORA_FIXTURE=demo LANG=C.UTF-8 \
        dbus-run-session -- bash -c '
            exe=$1 case=$2
            HALVORA_AUTOMATION=$case/script "$exe" >"$case/first.out" 2>/dev/null &
            first=$!
            for _ in $(seq 1800); do
                grep -q "automation: windows \[\]" "$case/first.out" && break
                sleep 0.1
            done
            timeout 120 "$exe" >/dev/null 2>&1
            echo $? >"$case/second.status"
            wait "$first"
            echo $? >"$case/first.status"' bash "$exe" "$case" >"$work/out" 2>"$work/err"
    grep -qx 'automation: tray available=no offered=no icon=hidden' "$case/first.out" ||
        fail "no tray: $(cat "$case/first.out")"
    [ "$(grep -c '^automation: notification "Halvora keeps watching your drives. Open it from the applications menu."$' \
        "$case/first.out")" = 1 ] || fail "no tray: not one notification: $(cat "$case/first.out")"
    grep -q '^automation: windows \["MainWindowView' "$case/first.out" ||
        fail "no tray: a second start did not bring the window back: $(cat "$case/first.out")"
    [ "$(cat "$case/second.status")" = 0 ] || fail "no tray: second start: exit $(cat "$case/second.status")"
    [ "$(cat "$case/first.status")" = 0 ] || fail "no tray: first copy: exit $(cat "$case/first.status")"
fi

# Without a session bus, a second copy on the same data folder finds the first one's lock in the
# runtime folder and ends, saying so, without a window of its own.
mkdir -p "$work/alone" "$work/runtime"
chmod 700 "$work/runtime"
alone=(env -i PATH=/usr/bin:/bin HOME="$work/alone" XDG_DATA_HOME="$work/alone" TMPDIR="$work/tmp"
    XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen HALVORA_FIXTURE=demo)
"${alone[@]}" "$exe" >/dev/null 2>&1 &
first=$!
for _ in $(seq 1800); do
    compgen -G "$work/runtime/com.kestrune.halvora-*.lock" >/dev/null && break
    sleep 0.1
done
timeout 120 "${alone[@]}" HALVORA_LAUNCH_PROBE=1 "$exe" >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 1 ] || fail "second copy without a bus: exit $status"
[ ! -s "$work/out" ] || fail "second copy without a bus came up on its own"
grep -q "already running" "$work/err" || fail "second copy without a bus said nothing"
# A copy on a data folder of its own runs beside it.
mkdir -p "$work/other"
timeout 180 "${alone[@]}" XDG_DATA_HOME="$work/other" HALVORA_LAUNCH_PROBE=1 "$exe" >"$work/out" 2>"$work/err"
[ "$(cat "$work/out")" = "first paint" ] || fail "a copy on another data folder did not come up"
kill -TERM "$first"
wait "$first" || fail "first copy without a bus: exit $?"
# Once the first copy is gone, the next one starts.
timeout 180 "${alone[@]}" HALVORA_LAUNCH_PROBE=1 "$exe" >"$work/out" 2>"$work/err"
[ "$(cat "$work/out")" = "first paint" ] || fail "the copy after the first did not come up"

# The diagnostic log on the demo: without --verbose or QT_LOGGING_RULES no debug message reaches
# standard error; with either, the engine's messages (halvora.engine) and the application's
# (halvora.store, halvora.watch) do, and what the modes print on standard output stays as it was.
has() { grep -q -- "$1" "$work/err"; }
logged=(HALVORA_FIXTURE=demo HALVORA_DATA_DIR="$work/logged" XDG_RUNTIME_DIR="$work/tmp")
window=(QT_QPA_PLATFORM=offscreen HALVORA_LAUNCH_PROBE=1 "${logged[@]}")
started="The short self-test started on disk4"

# A command-line mode: silent on standard error by default, the same answer either way.
run "${headless[@]}" "${logged[@]}" --drive-self-test disk4 short || fail "--drive-self-test: exit status"
grep -q "^$started" "$work/out" || fail "--drive-self-test: no answer"
[ ! -s "$work/err" ] || fail "--drive-self-test said something on standard error without --verbose"
quiet_out=$(cat "$work/out")

for ask in "--verbose" "QT_LOGGING_RULES=halvora.*.debug=true"; do
    if [[ $ask == --* ]]; then
        run "${headless[@]}" "${logged[@]}" --drive-self-test disk4 short "$ask"
    else
        run "${headless[@]}" "${logged[@]}" "$ask" --drive-self-test disk4 short
    fi || fail "--drive-self-test with $ask: exit status"
    [ "$(cat "$work/out")" = "$quiet_out" ] || fail "--drive-self-test with $ask answered otherwise"
    has "^halvora.engine: the drives come from the fixture demo$" || fail "--drive-self-test with $ask: no engine message"
done

# One category alone: the others stay quiet.
run "${headless[@]}" "${logged[@]}" "QT_LOGGING_RULES=halvora.engine.debug=true" --metrics || fail "--metrics: exit status"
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
run "${headless[@]}" --help
grep -q '^  --verbose ' "$work/out" || fail "--help doesn't name --verbose"
grep -q '^  QT_LOGGING_RULES ' "$work/out" || fail "--help doesn't name QT_LOGGING_RULES"

[ "$failures" -eq 0 ] || exit 1
echo "ok"
