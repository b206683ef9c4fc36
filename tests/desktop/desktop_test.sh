#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The desktop test: Halvora as a person runs it on a real Linux desktop, driven by its automation
# mode. As root it creates a plain user with a lived-in home it plants (caches of browsers and
# tools, the desktop's own data, Steam, a Flatpak app's folder, downloaded packages, a Trash,
# node_modules), starts Xvfb with a window manager (openbox), and runs Halvora once as root on a
# home of its own, then twice as that user on a session bus of its own (dbus-run-session) over the
# real /var/log and APT cache: first with a tray host on the bus, then without one. It checks:
# - no system place and no entry of the desktop's own is ever cleanable, as the user and as root;
#   as the user, a clean of everything the first run listed in the categories holding them leaves
#   them all in place, and moves the person's own items it was asked for to the Trash;
# - a clean of the user's own caches deletes exactly the planted caches;
# - the volumes' figures equal df -B1's;
# - with a tray host (a StatusNotifierWatcher the test serves) the tray option is offered and
#   closing the window keeps the icon; without one it is not offered, and closing the window says
#   where Halvora went; in both, a second start brings the window forward;
# - every way back to a closed window works every time: with a StatusNotifierItem tray (the test's
#   own host), an XEmbed tray (trayer) and none, Halvora started as a person starts it and keeping
#   watch: the tray icon's popover, the icon's right-click menu, a second start, the launcher (gio
#   launch) and, without a tray, the notification's click, each three times in a row; and the tray
#   going (the window comes back) and coming back (its icon with it), three times; and a
#   StatusNotifierItem tray that starts only after Halvora, and one whose properties only Get reads
#   (introspection leaves them out), each of which gets its icon, popover and menu, and a start that
#   says nothing of the bus on stderr.
#   After each close Halvora runs with a way back (its icon on the tray, or its name on the bus and,
#   without a tray, a notification posted anew, since the session's notification server takes a
#   clicked one away as the desktop's do), and after each way back its window is mapped and
#   viewable (xwininfo);
# - the file-system check, which runs through pkexec, says it couldn't run where polkit doesn't;
# - a read test started from the window (Ctrl+T, Return) that ends after the window was closed to
#   the tray (Alt+F4) is notified at the session's notification server;
# - nothing of the system changed: /var/log and the APT cache hold every file they held before.
#
#   desktop_test.sh EXECUTABLE PYTHON
#
# (EXECUTABLE: the build's halvora, in the install's layout; PYTHON: Debian's own, with python3-dbus and
# python3-gi.) Skipped (exit 77) where it can't run: not root, or Xvfb, openbox, xdotool, trayer,
# gio or the Python modules missing; with HALVORA_TEST_REQUIRE_ROOT_TESTS=1 such a skip fails instead.
# DESKTOP_TEST_KEEP=FOLDER keeps the runs' outputs there, to look at.
set -u
here=$(cd "$(dirname "$0")" && pwd)

# Waits up to $1 seconds for the command after it to succeed; true once it has.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}
# The windows the window manager manages for the process $1.
windows_of() {
    local id
    for id in $(xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -o '0x[0-9a-f]*'); do
        xprop -id "$id" _NET_WM_PID 2>/dev/null | grep -q "= $1\$" && echo "$id"
    done
}

# A window the window manager manages for the process $1, mapped and viewable.
viewable_window() {
    local id
    for id in $(windows_of "$1"); do
        xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && echo "$id" && return 0
    done
    return 1
}

# ---- The session side: run by the test's user inside dbus-run-session, on the test's display.
#   desktop_test.sh --session tray|notray OUT APP PYTHON
# Starts the bus's stand-in services, then the application on OUT/MODE.script, waits for the
# script to reach its last line, looks at what the desktop shows, starts the application a second
# time, and leaves what it saw in OUT/MODE.facts for the root side to judge.
if [ "${1:-}" = --session ]; then
    mode=$2 out=$3 app=$4 python=$5
    facts=$out/$mode.facts
    : >"$facts"
    fact() { echo "$1=$2" >>"$facts"; }
    # Waits up to $2 seconds for a line equal to $1 in the file $3; true once there.
    wait_line() { wait_for "$2" grep -qsxF -- "$1" "$3"; }
    # The process whose window is active.
    active_pid() {
        local id
        id=$(xprop -root _NET_ACTIVE_WINDOW 2>/dev/null | grep -o '0x[0-9a-f]*' | head -n 1)
        [ -n "$id" ] && [ "$id" != 0x0 ] && xprop -id "$id" _NET_WM_PID 2>/dev/null | grep -o '[0-9]*$'
    }

    stub_args=()
    [ "$mode" = tray ] && stub_args=(--tray)
    "$python" "$(dirname "$0")/session_stub.py" "$out/$mode.bus" "${stub_args[@]}" 2>"$out/$mode.stub.err" &
    stub=$!
    wait_line ready 30 "$out/$mode.bus" || fact stub down
    HALVORA_AUTOMATION=$out/$mode.script "$app" >"$out/$mode.out" 2>"$out/$mode.err" &
    first=$!
    fact first_pid "$first"
    # The script's last line: the window closed, the tray looked at, and it waits for the window.
    if wait_line "automation: wait-window 120" 150 "$out/$mode.out"; then
        kill -0 "$first" 2>/dev/null && fact alive_after_close yes
        fact windows_after_close "$(windows_of "$first" | wc -l)"
        # The icon the application registered with the tray is still on the bus.
        item=$(sed -n 's/^item //p' "$out/$mode.bus" | tail -n 1)
        if [ -n "$item" ] && ! grep -qxF "item-gone $item" "$out/$mode.bus"; then fact icon_kept yes; fi
        # A second start: it hands over to the first and brings its window forward.
        timeout 60 "$app" >"$out/$mode.second.out" 2>&1
        fact second_status $?
        deadline=$((SECONDS + 60))
        until [ "$(windows_of "$first" | wc -l)" -gt 0 ] || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.1; done
        fact windows_after_second "$(windows_of "$first" | wc -l)"
        deadline=$((SECONDS + 30))
        until [ "$(active_pid)" = "$first" ] || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.1; done
        fact active_after_second "$(active_pid)"
    else
        fact script unfinished
    fi
    kill "$first" 2>/dev/null
    wait "$first" 2>/dev/null
    kill "$stub" 2>/dev/null
    wait "$stub" 2>/dev/null
    exit 0
fi

# ---- The reopen cycles: run by the test's user inside dbus-run-session, on the test's display.
#   desktop_test.sh --cycles sni|xembed|none|late|getonly OUT APP PYTHON
# Halvora runs as a person's login starts it (no automation, so its notifications reach the bus),
# keeping watch, with a tray of the kind asked for or none: it must start without its window. Each
# way back to the window is taken three times
# in a row: the window is closed as the window manager closes it, Halvora must be running with a
# way back (the icon on the tray, or its name on the bus for a second start), and the way taken must
# map the window again, viewable. The tray icon's click opens the popover, whose "Open Halvora" is
# clicked; a right-click opens the icon's menu, whose "Open Halvora" is chosen. With a tray the tray
# then goes and comes back, three times, with the window closed: its going brings the window back.
# Every step's outcome is a line "step <way> <cycle> ok|<what went wrong>" in OUT/cycles-KIND.facts.
if [ "${1:-}" = --cycles ]; then
    kind=$2 out=$3 app=$4 python=$5
    facts=$out/cycles-$kind.facts
    bus_log=$out/cycles-$kind.bus
    : >"$facts"
    fact() { echo "$*" >>"$facts"; }
    # The application's window the window manager manages, mapped and viewable.
    main_window() { viewable_window "$first"; }
    no_window() { ! main_window >/dev/null; }
    # Its windows the window manager doesn't manage (the tray icon, the popover, a menu), viewable.
    own_unmanaged() {
        local id managed
        managed=$(xprop -root _NET_CLIENT_LIST 2>/dev/null)
        for id in $(xdotool search --onlyvisible --pid "$first" 2>/dev/null); do
            grep -qi "$(printf '0x%x' "$id")" <<<"$managed" || echo "$id"
        done
    }
    # The XEmbed tray's icon: a 22-point square window of ours inside the tray.
    xembed_icon() { own_unmanaged | while read -r id; do
        xdotool getwindowgeometry "$id" | grep -q 'Geometry: 22x22' && echo "$id" && break
    done; }
    control() { dbus-send --session --type=method_call --dest=test.DesktopControl /control "test.DesktopControl.$1" "${@:2}"; }
    on_bus() { dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.ListNames | grep -q "\"$1"; }
    logged() { grep -qsxF -- "$1" "$bus_log"; }
    # How many times the notification that says where Halvora went was posted.
    said_where() { grep -c "^notify [0-9]* Halvora	Halvora keeps watching" "$bus_log"; }
    # What brings a closed window back while Halvora keeps watching.
    way_back() {
        case $kind in
        sni | late | getonly) [ -n "$(sed -n 's/^item //p' "$bus_log" | tail -n 1)" ] && ! grep -q '^item-gone ' "$bus_log" ;;
        xembed) [ -n "$(xembed_icon)" ] ;;
        none) on_bus com.kestrune.halvora.folder_ ;;
        esac
    }

    stub_args=()
    [ "$kind" = sni ] && stub_args=(--tray)
    [ "$kind" = late ] && stub_args=(--tray-later)
    [ "$kind" = getonly ] && stub_args=(--tray-get-only)
    "$python" "$(dirname "$0")/session_stub.py" "$bus_log" "${stub_args[@]}" 2>"$out/cycles-$kind.stub.err" &
    stub=$!
    wait_for 30 logged ready || fact stub down
    tray=""
    if [ "$kind" = xembed ]; then
        trayer --edge top --align right --widthtype pixel --width 120 --height 24 >"$out/cycles-$kind.trayer" 2>&1 &
        tray=$!
        wait_for 30 eval 'xprop -root _NET_CLIENT_LIST | grep -q .' || true
    fi
    # Keeping watch from the tray, as the first-run card or the settings leave it.
    mkdir -p "$HOME/.config/Halvora"
    printf '{"firstRunDone": true, "showInMenuBar": true, "keepRunningInMenuBar": true}\n' \
        >"$HOME/.config/Halvora/com.kestrune.halvora.automation.json"
    launcher=$out/cycles-$kind.desktop
    printf '[Desktop Entry]\nType=Application\nName=Halvora\nExec="%s"\n' "$app" >"$launcher"
    # Started at login, as its autostart entry starts it: in the tray, or with no tray with the one
    # notification that says where it went, and no window either way until asked for.
    HALVORA_FIXTURE=desktop "$app" --at-login >"$out/cycles-$kind.out" 2>"$out/cycles-$kind.err" &
    first=$!
    if [ "$kind" = none ] || [ "$kind" = late ]; then
        wait_for 60 eval '[ "$(said_where)" -gt 0 ]'
    else
        wait_for 60 way_back
    fi || fact "step login 0 no tray icon and no notification"
    # With a tray from the start, the icon is where Halvora went: nothing says otherwise.
    if [ "$kind" = sni ] || [ "$kind" = getonly ]; then
        [ "$(said_where)" -eq 0 ] || fact "step login 0 said it had no tray to start in"
    fi
    sleep 1  # a window wrongly opened has had time to be mapped
    if main_window >/dev/null; then
        fact "step login 0 the window opened at login"
    else
        timeout 60 "$app" >>"$out/cycles-$kind.second" 2>&1
        if wait_for 60 main_window >/dev/null; then fact "step login 0 ok"; else
            fact "step login 0 a second start didn't bring the window"; fi
    fi

    # The panel's tray comes after Halvora: it gets the icon, which then brings the window back.
    if [ "$kind" = late ]; then
        control TrayBack
        if wait_for 30 way_back; then fact "step late-tray 0 ok"; else fact "step late-tray 0 no icon on the tray"; fi
    fi

    # Each way: the window closed, then brought back, three times.
    reopen() {
        local way=$1 id pop X Y WIDTH HEIGHT SCREEN WINDOW
        case $way in
        icon)
            if [ "$kind" != xembed ]; then control Click; else
                id=$(xembed_icon) && eval "$(xdotool getwindowgeometry --shell "$id")" &&
                    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
            fi
            # The popover: ours, unmanaged, and no tray icon.
            wait_for 10 eval '[ -n "$(own_unmanaged | grep -vxF "$(xembed_icon)")" ]' || return 1
            pop=$(own_unmanaged | grep -vxF "$(xembed_icon)" | head -n 1)
            eval "$(xdotool getwindowgeometry --shell "$pop")"
            # "Open Halvora" is the footer's row, at the popover's bottom left.
            xdotool mousemove $((X + 40)) $((Y + HEIGHT - 26)) click 1
            ;;
        menu)
            if [ "$kind" != xembed ]; then control MenuItem string:"Open Halvora"; else
                id=$(xembed_icon) && eval "$(xdotool getwindowgeometry --shell "$id")" &&
                    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3 &&
                    sleep 0.5 && xdotool key Down Return
            fi
            ;;
        second) timeout 60 "$app" >>"$out/cycles-$kind.second" 2>&1 ;;
        launcher) timeout 60 gio launch "$launcher" >>"$out/cycles-$kind.second" 2>&1 ;;
        notification) control Invoke ;;
        esac
    }
    cycle() {  # cycle WAY N
        local id said went=ok
        id=$(main_window) || { fact "step $1 $2 no window to close"; return; }
        said=$(said_where)
        xdotool windowactivate --sync "$id" key --clearmodifiers alt+F4
        wait_for 30 no_window || { fact "step $1 $2 the window didn't close"; return; }
        kill -0 "$first" 2>/dev/null || { fact "step $1 $2 closing the window ended Halvora"; return; }
        # Without a tray each close says again where Halvora went: the click before took the last
        # notification away, as the desktop's notification servers do. The way back is taken all
        # the same, for the next cycle.
        if [ "$kind" = none ] && ! wait_for 30 eval '[ "$(said_where)" -gt "$said" ]'; then
            fact "step $1 $2 closing the window posted no notification"
            went=""
        fi
        sleep 0.5
        way_back || { fact "step $1 $2 Halvora runs with no window and no way back"; return; }
        reopen "$1" || { fact "step $1 $2 couldn't take that way"; return; }
        wait_for 30 main_window >/dev/null || { fact "step $1 $2 the window didn't come back"; return; }
        [ -z "$went" ] || fact "step $1 $2 ok"
    }
    case $kind in
    sni | xembed) ways=(icon menu second launcher) ;;
    none) ways=(second launcher notification) ;;
    late | getonly) ways=(icon menu) ;;
    esac
    for way in "${ways[@]}"; do
        for n in 1 2 3; do cycle "$way" "$n"; done
    done
    # The tray goes with the window closed: the window comes back. Then the tray comes back with
    # its icon, and the window is closed again.
    if [ "$kind" = sni ]; then
        for n in 1 2 3; do
            id=$(main_window) && xdotool windowactivate --sync "$id" key --clearmodifiers alt+F4
            wait_for 30 no_window || { fact "step tray-gone $n the window didn't close"; continue; }
            control TrayGone
            if wait_for 30 main_window >/dev/null; then fact "step tray-gone $n ok"; else
                fact "step tray-gone $n the window didn't come back"; fi
            items=$(grep -c '^item ' "$bus_log")
            control TrayBack
            if wait_for 30 eval '[ "$(grep -c "^item " "$bus_log")" -gt "$items" ]'; then fact "step tray-back $n ok"; else
                fact "step tray-back $n no icon on the tray"; fi
        done
    elif [ "$kind" = xembed ]; then
        for n in 1 2 3; do
            id=$(main_window) && xdotool windowactivate --sync "$id" key --clearmodifiers alt+F4
            wait_for 30 no_window || { fact "step tray-gone $n the window didn't close"; continue; }
            kill "$tray" 2>/dev/null
            wait "$tray" 2>/dev/null
            if wait_for 30 main_window >/dev/null; then fact "step tray-gone $n ok"; else
                fact "step tray-gone $n the window didn't come back"; fi
            trayer --edge top --align right --widthtype pixel --width 120 --height 24 >>"$out/cycles-$kind.trayer" 2>&1 &
            tray=$!
            if wait_for 30 eval '[ -n "$(xembed_icon)" ]'; then fact "step tray-back $n ok"; else
                fact "step tray-back $n no icon on the tray"; fi
        done
    fi
    kill -0 "$first" 2>/dev/null || fact "step end 0 Halvora ended"
    kill "$first" 2>/dev/null
    wait "$first" 2>/dev/null
    [ -n "$tray" ] && kill "$tray" 2>/dev/null
    kill "$stub" 2>/dev/null
    wait "$stub" 2>/dev/null
    exit 0
fi

# ---- A test's end behind a closed window: run by the test's user inside dbus-run-session, on the
# test's display.
#   desktop_test.sh --background OUT APP PYTHON
# Halvora runs as a person runs it (no automation, so its notifications reach the session's server),
# keeping watch from the tray, with the tests' notifications on, on a fixture of one drive, whose
# tests run as simulations of a few seconds. A read test is started from the keyboard (Ctrl+T, then
# Return on the sheet's Start), the sheet closed (Escape) and the window too (Alt+F4); the test's
# end must then reach the notification server. A test that ended before the window had closed (a
# busy machine) proves nothing: it is tried again, up to three times. Each outcome is a line in
# OUT/background.facts.
if [ "${1:-}" = --background ]; then
    out=$2 app=$3 python=$4
    facts=$out/background.facts
    bus_log=$out/background.bus
    : >"$facts"
    fact() { echo "$*" >>"$facts"; }
    logged() { grep -qsxF -- "$1" "$bus_log"; }
    # How many windows of ours the window manager shows.
    shown() { for id in $(windows_of "$first"); do
        xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && echo "$id"
    done | wc -l; }
    titled() { viewable_window "$first" >/dev/null &&
        xprop -id "$(viewable_window "$first")" _NET_WM_NAME | grep -q 'Halvora Test Disk'; }
    # How many tests Halvora has kept: one more once a test has ended.
    kept() { grep -c '"state":' "$HALVORA_DATA_DIR/tests.json" 2>/dev/null || echo 0; }
    notices() { grep -c "^notify [0-9]* Read test finished: every file readable	Halvora Test Disk · " "$bus_log"; }
    # One try: "closed" once the window closed while the test ran, "early" when the test had ended
    # first; anything else says what failed.
    try_once() {
        local id before
        # The first try's window is the first start's; a later one's comes back with a second start.
        wait_for 60 titled || { [ "$1" -gt 1 ] && timeout 60 "$app" >>"$out/background.second" 2>&1 && wait_for 60 titled; } ||
            { echo "the window didn't show the fixture's drive"; return; }
        id=$(viewable_window "$first")
        before=$(kept)
        if [ "$before" -gt 0 ]; then
            # The last try's run shows first, finished: its Done puts it away.
            xdotool windowactivate --sync "$id" key --clearmodifiers ctrl+t
            wait_for 30 eval '[ "$(shown)" -ge 2 ]' && xdotool key --clearmodifiers Return
            wait_for 30 eval '[ "$(shown)" -eq 1 ]' || { echo "Done didn't put the last run away"; return; }
        fi
        # The window's keys open the tests sheet, whose Start has the focus.
        xdotool windowactivate --sync "$id" key --clearmodifiers ctrl+t
        wait_for 30 eval '[ "$(shown)" -ge 2 ]' || { echo "Ctrl+T opened no sheet"; return; }
        xdotool key --clearmodifiers Return Escape
        wait_for 30 eval '[ "$(shown)" -eq 1 ]' || { echo "Escape didn't close the sheet"; return; }
        xdotool windowactivate --sync "$id" key --clearmodifiers alt+F4
        wait_for 30 eval '[ "$(shown)" -eq 0 ]' || { echo "Alt+F4 didn't close the window"; return; }
        kill -0 "$first" 2>/dev/null || { echo "closing the window ended Halvora"; return; }
        if [ "$(kept)" -eq "$before" ]; then echo closed; else echo early; fi
        # The test's end, notified or not.
        wait_for 60 eval '[ "$(kept)" -gt "$before" ]' || echo "the test never ended"
    }

    "$python" "$(dirname "$0")/session_stub.py" "$bus_log" --tray 2>"$out/background.stub.err" &
    stub=$!
    wait_for 30 logged ready || fact "failed: the session's stand-in services didn't start"
    mkdir -p "$HOME/.config/Halvora"
    printf '{"firstRunDone": true, "showInMenuBar": true, "keepRunningInMenuBar": true, "notify.tests": true}\n' \
        >"$HOME/.config/Halvora/com.kestrune.halvora.automation.json"
    HALVORA_FIXTURE=$out/background-fixture.json "$app" >"$out/background.out" 2>"$out/background.err" &
    first=$!
    for n in 1 2 3; do
        said=$(notices)
        outcome=$(try_once "$n")
        case $outcome in
        closed)
            if wait_for 30 eval '[ "$(notices)" -gt "$said" ]'; then fact notified; else
                fact "failed: no notification of the test's end"; fi
            break
            ;;
        early) fact "try $n: the test ended before the window had closed" ;;
        *)
            fact "failed: ${outcome//$'\n'/; }"
            break
            ;;
        esac
    done
    kill "$first" 2>/dev/null
    wait "$first" 2>/dev/null
    kill "$stub" 2>/dev/null
    wait "$stub" 2>/dev/null
    exit 0
fi

exe=$(realpath "$1")
python=$2
failures=0
started=$SECONDS

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}


# shellcheck source=/dev/null
source "$(dirname "$0")/../main/root_only.sh"
[ "$(id -u)" -eq 0 ] || skip "not root: it creates a user of its own"
for p in Xvfb openbox xprop xwininfo xdotool trayer gio dbus-send dbus-run-session runuser unshare useradd userdel "$python"; do
    command -v "$p" >/dev/null || skip "$p is not installed (./scripts/setup.sh installs it)"
done
"$python" -c 'import dbus, dbus.mainloop.glib, gi.repository.GLib' 2>/dev/null ||
    skip "$python lacks python3-dbus or python3-gi"

# ---- Where everything lives: the work folder, which the test's user may enter, and what that user
# runs (the build's copy in the install's layout, this script and the session's stand-in services)
# staged where it may read it, since the checkout and the build may lie where only root may go.
# What the runs leave in the temporary folders goes with them: each runs with temporary folders of
# its own, which hold only these two.
work=$(mktemp -d /tmp/halvora-desktop.XXXXXX)
chmod 755 "$work"
user="hvdesk$$"
home=/home/$user
pids=()
user_made=""
stage=""
cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    if [ -n "$user_made" ]; then
        # Every process of the test's own user, then the user with its home.
        pkill -KILL -u "$user" 2>/dev/null
        userdel -r "$user" 2>/dev/null
    fi
    [ -n "${DESKTOP_TEST_KEEP:-}" ] && mkdir -p "$DESKTOP_TEST_KEEP" && cp -r "$work/out/." "$DESKTOP_TEST_KEEP/" 2>/dev/null
    rm -rf "$work" "$stage"
}
trap cleanup EXIT
own_temporary() { bash "$here/../helpers/own_temporary_folders.sh" --keep "$work" --keep "$stage" -- "$@"; }

tree=$(cd "$(dirname "$exe")/.." && pwd)
[ "$(basename "$(dirname "$exe")")" = bin ] && [ -d "$tree/lib/halvora" ] ||
    skip "$exe is not in the install's layout (bin, lib/halvora)"

[ -d /home ] || skip "no /home"
getent passwd "$user" >/dev/null && skip "a user $user exists already"
useradd --create-home --home-dir "$home" --shell /bin/bash "$user" || skip "useradd failed"
user_made=1
places=("bin/${exe##*/}" lib/halvora)
for place in libexec/halvora share/icons; do
    [ ! -d "$tree/$place" ] || places+=("$place")
done
stage=$(bash "$here/../helpers/stage_for_user.sh" "$user" "$here/desktop_test.sh" "$here/session_stub.py" \
    -C "$tree" "${places[@]}") || { echo "FAIL: what the test's user runs couldn't be staged"; exit 1; }
app=$stage/bin/${exe##*/}
out=$work/out
# Halvora's own data goes outside the home, so the app data the test cleans is only what it planted.
mkdir -p "$out" "$work/run" "$work/data" "$work/data-background"
chown "$user:" "$out" "$work/run" "$work/data" "$work/data-background"
chmod 700 "$work/run"

# ---- The lived-in home, planted as the user. Each file holds its own path, so a moved file can be
# recognised. Lists of what is planted where, relative to the home:
caches=(.cache/mozilla/firefox/x1y2.default-release/cache2/entries/5F3A .cache/google-chrome/Default/Cache/Cache_Data/data_1
    .cache/thumbnails/large/0b1c.png .cache/pip/http-v2/a/b/c/d/e/0c1d .cache/JetBrains/IntelliJIdea2024.3/caches/names.dat)
# The desktop's own, in the cache and app-data places: never cleanable there (the Trash's items are
# the person's, for the Trash's own clean, which the test never runs).
desktop_own=(.cache/tracker3/files/meta.db .local/share/flatpak/repo/config
    .local/share/flatpak/app/org.gnome.Calculator/current .local/share/keyrings/login.keyring
    .local/share/recently-used.xbel .local/share/gvfs-metadata/home .local/share/applications/mimeapps.list
    .local/share/icons/hicolor/48x48/apps/app.png .local/share/Trash/files/old-notes.txt
    .local/share/Trash/info/old-notes.txt.trashinfo)
# The person's own, which Halvora measures but must leave where they are unless asked.
review=(.local/share/Steam/steamapps/common/Game/game.bin .var/app/org.mozilla.firefox/.mozilla/firefox/profiles.ini
    Downloads/code_1.95.3-1731513102_amd64.deb Downloads/Obsidian-1.7.7.AppImage)
# Never measured as anything to clean.
personal=(Documents/letter.odt projects/site/node_modules/left-pad/index.js projects/site/package.json
    .config/Code/User/settings.json)
plant() {
    local f
    for f in "$@"; do
        mkdir -p "$(dirname "$home/$f")" && printf '%s\n' "$f" >"$home/$f" &&
            head -c 8192 /dev/zero >>"$home/$f"
    done
}
export -f plant
runuser -u "$user" -- env home="$home" bash -c 'plant "$@"' plant \
    "${caches[@]}" "${desktop_own[@]}" "${review[@]}" "${personal[@]}" .xsession-errors ||
    fail "planting the home failed"
# What each planted file is: its path relative to the home, and its size.
fingerprint() { (cd "$1" && find . -type f -printf '%P\t%s\n' | sort); }
fingerprint "$home" >"$work/home.before"
# The system's places read, never changed: their files by path and inode, listed before and after
# each run that could change them (as root, or asked to clean them). Another test run on this
# machine installing a package rewrites apt's logs meanwhile, so each of those runs holds the turn of
# the tests that use this machine's dpkg from its first listing to its last.
source "$here/../package/dpkg_turn.sh"
system_listing() { find /var/log /var/cache/apt -xdev -printf '%p\t%i\n' 2>/dev/null | sort; }
system_before() {
    take_dpkg_turn "$work"
    system_listing >"$work/system.before"
}
system_after() { # RUN
    system_listing >"$work/system.after"
    release_dpkg_turn
    local gone
    gone=$(comm -23 "$work/system.before" "$work/system.after")
    [ -z "$gone" ] || fail "$1: files of the system's went or moved: $(head -n 5 <<<"$gone")"
}

# ---- The display: Xvfb, open to the test's clients (it listens on no network), and openbox.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -ac >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
deadline=$((SECONDS + 30))
until [ -s "$work/display" ] || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.1; done
[ -s "$work/display" ] || { cat "$work/xvfb.log"; skip "Xvfb didn't start"; }
export DISPLAY=:$(head -n 1 "$work/display")
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
deadline=$((SECONDS + 30))
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    [ "$SECONDS" -lt "$deadline" ] || { fail "openbox didn't come up"; cat "$work/openbox.log"; exit 1; }
    sleep 0.1
done

# ---- Parsing what a run printed.
# Each listed item with a path, as "category<tab>cleanable<tab>path", from "storage item" lines;
# the temporary files left out: the person's own in /tmp are theirs to remove, whoever they are.
items() {
    sed -n 's/^automation: storage item \([a-z_]*\) cleanable=\([a-z]*\) path=\(.*\)$/\1\t\2\t\3/p' |
        grep -v '^temporary'$'\t'
}
# The cleanable count of a category's line in the last measurement printed.
cleanable_of() { grep "^automation: storage $2 " "$1" | tail -n 1 | sed -n 's/.* cleanable=\([0-9]*\) .*/\1/p'; }

# ---- As root, with a home of its own holding only the desktop's data: nothing in the logs, the
# downloaded packages or the app data (the system's logs and APT's packages among them) is
# cleanable, and no item outside that home is. Root's home is /root, a tmpfs over it in a mount
# namespace of the run's own: a home in the temporary folder is no home to Halvora.
root_home=/root
mkdir -m 700 "$work/root-run"
printf '%s\n' 'storage open' 'print-storage items' 'quit' >"$out/root.script"
export work out app
system_before
(cd "$work" && own_temporary unshare --mount --propagation private bash -c '
    mount -t tmpfs -o mode=0700 tmpfs /root || exit 90
    home=/root plant "$@" || exit 91
    exec env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root USER=root LANG=C.UTF-8 \
        QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/root-run" HALVORA_DATA_DIR="$work/root-data" \
        HALVORA_AUTOMATION="$out/root.script" timeout 120 dbus-run-session -- "$app"' root-run "${desktop_own[@]}" \
    >"$out/root.out" 2>"$out/root.err")
status=$?
system_after "as root"
[ "$status" -eq 0 ] || fail "as root: exit $status: $(tail -n 3 "$out/root.err")"
grep -q '^automation: storage logs ' "$out/root.out" || fail "as root: no logs category (/var/log) measured"
for category in logs installers app_data; do
    n=$(cleanable_of "$out/root.out" "$category")
    [ "${n:-0}" = 0 ] || fail "as root: $n item(s) of $category cleanable"
done
while IFS=$'\t' read -r category flag path; do
    case $path in "$root_home"/*) continue ;; esac
    [ "$flag" = false ] || fail "as root: $path (the system's, in $category) is cleanable"
done < <(items <"$out/root.out")
grep -q '^automation: storage item ' "$out/root.out" || fail "as root: no item listed by print-storage items"

# ---- As the user, with a tray host: what the measurement offers, the volumes, then the tray.
printf '%s\n' 'print-tray' 'menubar on' 'keep-running on' 'storage open' 'print-storage items' 'print-volumes' 'close-window' \
    'print-tray' 'wait-window 120' 'print-windows' >"$out/tray.script"
chown "$user:" "$out/tray.script"

session() {
    own_temporary runuser -u "$user" -- env -i HOME="$home" USER="$user" LOGNAME="$user" SHELL=/bin/bash \
        PATH=/usr/bin:/bin DISPLAY="$DISPLAY" XDG_RUNTIME_DIR="$work/run" HALVORA_DATA_DIR="$work/data" \
        LANG=C.UTF-8 QT_QPA_PLATFORM=xcb \
        timeout 300 dbus-run-session -- bash "$stage/desktop_test.sh" --session "$1" "$out" "$app" "$python"
}
fact_of() { sed -n "s/^$2=//p" "$out/$1.facts" | tail -n 1; }

# What df says of every volume just before and just after the run that lists them.
df_all() { df -B1 --output=target,used,avail 2>/dev/null | tail -n +2; }
df_all >"$out/df-before"
session tray
df_all >"$out/df-after"
t=$out/tray.out
[ "$(fact_of tray stub)" != down ] || fail "the session's stand-in services didn't start: $(tail -n 3 "$out/tray.stub.err")"
grep -qxF 'automation: tray available=yes offered=yes icon=shown' "$t" ||
    fail "with a tray host: not offered, or no icon: $(grep '^automation: tray ' "$t" | tail -n 1)"
[ "$(fact_of tray alive_after_close)" = yes ] || fail "with a tray host: closing the window ended Halvora"
[ "$(fact_of tray icon_kept)" = yes ] || fail "with a tray host: no icon on the bus after the window closed"
[ "$(fact_of tray windows_after_close)" = 0 ] || fail "with a tray host: the window stayed after close-window"
second=$(fact_of tray second_status)
[ "$second" = 0 ] || fail "with a tray host: the second start exited ${second:-never}: $(head -n 3 "$out/tray.second.out")"
[ "$(fact_of tray windows_after_second)" -gt 0 ] 2>/dev/null ||
    fail "with a tray host: the second start didn't bring the window back"

# The user's measurement: the system's places and the desktop's own entries never cleanable.
grep -q '^automation: storage item ' "$t" || fail "as the user: no item listed"
while IFS=$'\t' read -r category flag path; do
    case $path in
    "$home"/*)
        case $category in app_data | user_caches) ;; *) continue ;; esac
        rel=${path#"$home"/}
        for own in "${desktop_own[@]}"; do
            case $own in "$rel" | "$rel"/*)
                [ "$flag" = false ] || fail "as the user: the desktop's $rel is cleanable" ;;
            esac
        done
        ;;
    *) [ "$flag" = false ] || fail "as the user: $path (the system's, in $category) is cleanable" ;;
    esac
done < <(items <"$t")

# The volumes: each mounted one as df -B1 counts it. Used and free move as the machine writes,
# so each lies within what df said before and after the run (and a little more for writes that
# came and went); used + free, and what is reserved, stay as they are whatever is written.
df_of() { # FILE MOUNT: "used avail" as df said in FILE
    awk -v m="$2" '$1 == m { print $2, $3 }' "$1" | tail -n 1
}
within() { # VALUE A B SLACK: whether VALUE lies between A and B, give or take SLACK
    local lo=$(($2 < $3 ? $2 : $3)) hi=$(($2 > $3 ? $2 : $3))
    [ "$1" -ge $((lo - $4)) ] && [ "$1" -le $((hi + $4)) ]
}
while read -r line; do
    mount=$(sed -n 's/.* mount="\(.*\)" .*/\1/p' <<<"$line")
    [ -n "$mount" ] || continue
    read -r size used avail < <(df -B1 --output=size,used,avail "$mount" | tail -n 1)
    read -r used0 avail0 < <(df_of "$out/df-before" "$mount")
    read -r used1 avail1 < <(df_of "$out/df-after" "$mount")
    slack=$((size / 500 > 67108864 ? size / 500 : 67108864))
    declare -A v=()
    for field in used free reserved; do
        v[$field]=$(sed -n "s/.* $field=\([0-9]*\).*/\1/p" <<<"$line")
    done
    # No reserved figure means none is reserved.
    [ -n "${v[reserved]}" ] || v[reserved]=0
    if [ -z "${v[used]}" ] || [ -z "${v[free]}" ]; then
        fail "$mount: used ${v[used]:-missing}, free ${v[free]:-missing}"
        continue
    fi
    within "${v[used]}" "${used0:-$used}" "${used1:-$used}" "$slack" ||
        fail "$mount: used ${v[used]}, df says ${used0:-?} before and ${used1:-?} after"
    within "${v[free]}" "${avail0:-$avail}" "${avail1:-$avail}" "$slack" ||
        fail "$mount: free ${v[free]}, df says ${avail0:-?} before and ${avail1:-?} after"
    # A block or two of metadata may still come and go with a write.
    within $((v[used] + v[free])) $((used + avail)) $((used + avail)) 1048576 ||
        fail "$mount: used + free $((v[used] + v[free])), df says $((used + avail))"
    within "${v[reserved]}" $((size - used - avail)) $((size - used - avail)) 1048576 ||
        fail "$mount: reserved ${v[reserved]}, df says $((size - used - avail))"
    unset v
done < <(grep '^automation: volume ' "$t")
grep -q '^automation: volume .* mount="/"' "$t" || fail "no volume mounted at / listed by print-volumes"

# ---- As the user, without a tray host: the file-system check of the drive holding /, which runs
# through pkexec and can't without polkit running (as here) or an agent to ask; a clean of the
# caches, and of everything offered in the categories holding the system's and the desktop's own
# places; then the window closed and brought back.
# The numbers to choose in a category: all of a short list; in a long one (APT's packages) the
# first few and those around the planted items, as the first run listed them.
choose_numbers() {
    awk -v c="$2" -v mine=" path=$home/" '
        index($0, "automation: storage item " c " ") == 1 { n++; if (index($0, mine)) at[n] = 1 }
        END {
            for (i = 1; i <= n + 5; i++) {
                near = n <= 60 || i <= 5
                for (j = i - 5; j <= i + 5 && !near; j++) near = (j in at)
                if (near) printf " %d", i
            }
        }' "$1"
}
root_drive=$(sed -n 's/^automation: volume [^ ]* drive=\([^ ]*\) mount="\/" .*/\1/p' "$t" | head -n 1)
{
    [ -n "$root_drive" ] && echo "test $root_drive fs-check"
    echo 'storage open'
    for category in user_caches app_data installers logs package_caches; do
        echo "storage choose $category$(choose_numbers "$t" "$category")"
        echo "storage clean $category"
        echo 'storage confirm files'
    done
    printf '%s\n' 'print-tray' 'menubar on' 'keep-running on' 'close-window' 'print-tray' 'wait-window 120' 'print-windows'
} >"$out/notray.script"
chown "$user:" "$out/notray.script"
system_before
session notray
system_after "as the user, the cleans"
n=$out/notray.out
grep -qxF 'automation: tray available=no offered=no icon=hidden' "$n" ||
    fail "without a tray: $(grep '^automation: tray ' "$n" | head -n 1)"
[ "$(fact_of notray alive_after_close)" = yes ] || fail "without a tray: closing the window ended Halvora"
# A run under automation says it on its output instead of the desktop's notifications.
grep -q '^notify .*Halvora keeps watching your drives' "$out/notray.bus" ||
    grep -q '^automation: notification "Halvora keeps watching your drives' "$n" ||
    fail "without a tray: closing the window said nothing of where Halvora went"
[ "$(fact_of notray windows_after_second)" -gt 0 ] 2>/dev/null ||
    fail "without a tray: a second start didn't bring the window back"
[ "$(fact_of notray active_after_second)" = "$(fact_of notray first_pid)" ] ||
    fail "without a tray: the window came back but isn't the active one"
second=$(fact_of notray second_status)
[ "$second" = 0 ] || fail "without a tray: the second start exited ${second:-never}: $(head -n 3 "$out/notray.second.out")"
if [ -n "$root_drive" ]; then
    line=$(grep '^automation: test fs_check ' "$n")
    grep -q "couldn[’']t run" <<<"$line" || fail "the file-system check without polkit: ${line:-no result}"
fi

# ---- The reopen cycles, with a StatusNotifierItem tray, an XEmbed tray, none, a
# StatusNotifierItem tray that comes after Halvora and one whose properties only Get reads: every
# way back to the window, three times each, and the tray going and coming back. A start says
# nothing on stderr of the bus.
cycles_session() {
    own_temporary runuser -u "$user" -- env -i HOME="$home" USER="$user" LOGNAME="$user" SHELL=/bin/bash \
        PATH=/usr/bin:/bin DISPLAY="$DISPLAY" XDG_RUNTIME_DIR="$work/run" HALVORA_DATA_DIR="$work/data" \
        LANG=C.UTF-8 QT_QPA_PLATFORM=xcb \
        timeout 500 dbus-run-session -- bash "$stage/desktop_test.sh" --cycles "$1" "$out" "$app" "$python"
}
for kind in sni xembed none late getonly; do
    cycles_session "$kind"
    f=$out/cycles-$kind.facts
    case $kind in
    none) want=10 ;;
    late) want=8 ;;
    getonly) want=7 ;;
    *) want=19 ;;
    esac
    ok=$(grep -c '^step .* ok$' "$f" 2>/dev/null)
    while read -r line; do fail "$kind tray: $line"; done < <(grep -v ' ok$' "$f" 2>/dev/null)
    [ "${ok:-0}" -eq "$want" ] || fail "$kind tray: ${ok:-0} of $want ways back to the window went through"
    grep -q 'which does not have a handle' "$out/cycles-$kind.err" &&
        fail "$kind tray: $(grep -m 1 'which does not have a handle' "$out/cycles-$kind.err")"
    grep -qi 'dbus' "$out/cycles-$kind.err" && fail "$kind tray: $(grep -i -m 1 'dbus' "$out/cycles-$kind.err")"
done
# Without a tray the notification said where Halvora went, and its click brought the window back.
grep -q '^notify [0-9]* Halvora	Halvora keeps watching your drives' "$out/cycles-none.bus" ||
    fail "no tray: closing the window posted no notification of where Halvora went"

# ---- A read test that ends while the window is closed to the tray is notified at the session's
# notification server.
cat >"$out/background-fixture.json" <<EOF
{"drives": [{"id": "nvme0n1", "model": "Halvora Test Disk", "serial": "HTD0000001", "firmware": "1.0",
  "capacity": 256060514304, "block_size": 512, "interface": "pcie_internal", "protocol": "nvme", "medium": "ssd",
  "internal": true,
  "volumes": [{"bsd_name": "nvme0n1p1", "kind": "partition", "parent": "nvme0n1", "name": "data",
               "content": "0FC63DAF-8483-4772-8E79-3D69D8477DE4", "filesystem": "ext4", "mount_point": "$work/volume",
               "size": 256060514304, "free": 536870912, "writable": false}],
  "health": {"nvme": {"percentage_used": 1, "temperature_celsius": 35, "available_spare": 100,
                      "available_spare_threshold": 10, "power_on_hours": 10, "power_cycles": 5}}}]}
EOF
mkdir "$work/volume"
chown "$user:" "$out/background-fixture.json"
own_temporary runuser -u "$user" -- env -i HOME="$home" USER="$user" LOGNAME="$user" SHELL=/bin/bash \
    PATH=/usr/bin:/bin DISPLAY="$DISPLAY" XDG_RUNTIME_DIR="$work/run" HALVORA_DATA_DIR="$work/data-background" \
    LANG=C.UTF-8 QT_QPA_PLATFORM=xcb \
    timeout 400 dbus-run-session -- bash "$stage/desktop_test.sh" --background "$out" "$app" "$python"
grep -qx notified "$out/background.facts" 2>/dev/null ||
    fail "a read test ending with the window closed to the tray: $(tr '\n' ';' <"$out/background.facts" 2>/dev/null)"

# What the cleans did to the home: the caches gone, the desktop's own entries and the person's
# files that no category offers where they were.
fingerprint "$home" >"$work/home.after"
for f in "${caches[@]}"; do
    [ -e "$home/$f" ] && fail "the cache $f is still there after its clean"
done
for f in "${desktop_own[@]}" "${personal[@]}"; do
    grep -qxF "$f"$'\t'"$(grep -F "$f"$'\t' "$work/home.before" | cut -f2)" "$work/home.after" ||
        fail "$f changed or went in a clean"
done
# The person's own items the clean was asked for went to the Trash, whole.
for f in "${review[@]}"; do
    if [ -e "$home/$f" ]; then
        fail "$f is still there after its clean"
    else
        grep -rlqxF "$f" "$home/.local/share/Trash/files" 2>/dev/null || fail "$f went, and not to the Trash"
    fi
done

echo "desktop test: $((SECONDS - started)) s, $failures failure(s)"
if [ "$failures" -ne 0 ]; then
    for f in root tray notray cycles-sni cycles-xembed cycles-none cycles-late cycles-getonly background; do
        echo "--- $f output:"
        grep -v '^automation: storage item ' "$out/$f.out" 2>/dev/null | tail -n 40
        echo "--- $f errors:"
        tail -n 15 "$out/$f.err" 2>/dev/null
    done
    exit 1
fi
exit 0
