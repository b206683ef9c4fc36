#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# cmake --install of the build into a fresh prefix, in Linux's layout: the program in bin, its
# private libraries in lib/halvora, the helpers in libexec/halvora, the icon files once in the
# theme, the launcher entry, the metrics service and timer and the manual page; an older install's
# bundle and link are replaced; the installed program runs. polkit's
# actions for the helpers (into a folder of the test's own) are left out of an install into a
# temporary folder, with a line saying why; as root, shell_install_prefixes.sh tries the prefixes
# that get them and those that don't, and the install beside a package, which doesn't run beside a
# Halvora dpkg knows: there the test ends skipped (77), saying why in one line.
#   shell_install_test.sh BUILD_FOLDER
set -u
build=$1

work=$(mktemp -d -p /tmp)
# The install below writes the build's install_manifest.txt and install_folders.txt, the lists a
# person uninstalls by: the lists of their own install are put back.
manifest="$build/install_manifest.txt"
mkdir "$work/kept"
for kept in install_manifest.txt install_folders.txt; do
    [ ! -f "$build/$kept" ] || cp -p "$build/$kept" "$work/kept/"
done
trap 'for kept in install_manifest.txt install_folders.txt; do
          if [ -f "$work/kept/$kept" ]; then mv -f "$work/kept/$kept" "$build/"; else rm -f "$build/$kept"; fi
      done
      rm -rf "$work"' EXIT
prefix="$work/my prefix"
# A folder of the prefix that was there before, with someone else's launcher in it.
mkdir -p "$prefix/share/applications"
touch "$prefix/share/applications/other.desktop"
rm -f "$build/install_folders.txt"
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

HALVORA_INSTALL_JUDGED="$work/judged" HALVORA_POLKIT_ACTIONS_DIR="$work/actions" cmake --install "$build" --prefix "$prefix" \
    >"$work/log" 2>&1 || {
    cat "$work/log"
    exit 1
}
[ -f "$prefix/bin/halvora" ] && [ ! -L "$prefix/bin/halvora" ] && [ -x "$prefix/bin/halvora" ] ||
    fail "bin/halvora is no program"
[ -f "$prefix/lib/halvora/libzelvar_ffi.so.0" ] && [ ! -L "$prefix/lib/halvora/libzelvar_ffi.so.0" ] ||
    fail "no engine library in lib/halvora"
[ -f "$prefix/lib/halvora/libhalvora_gui.so" ] || fail "no desktop module in lib/halvora"
for helper in halvora-fsck halvora-read-health halvora-run-self-test; do
    [ -x "$prefix/libexec/halvora/$helper" ] || fail "no $helper in libexec/halvora"
done
layout=$(cd "$prefix" && find . ! -type d ! -path './share/man/*' ! -path './share/icons/*' \
    ! -path './lib/systemd/*' ! -name other.desktop | sort | tr '\n' ' ')
[ "$layout" = "./bin/halvora ./lib/halvora/libhalvora_gui.so ./lib/halvora/libzelvar_ffi.so.0 ./libexec/halvora/halvora-fsck ./libexec/halvora/halvora-read-health ./libexec/halvora/halvora-run-self-test ./share/applications/halvora.desktop ./share/metainfo/com.kestrune.Halvora.metainfo.xml " ] ||
    fail "the layout: $layout"
! grep -rIl 'Halvora\.app\|Info\.plist\|CFBundle' "$prefix" >"$work/bundle-words" ||
    fail "words of a bundle in: $(cat "$work/bundle-words")"
# Not for a temporary folder, which anyone may make again once it is gone, nor for an install by a
# user who isn't root.
[ -z "$(ls -A "$work/actions" 2>/dev/null)" ] || fail "an install into $prefix wrote polkit's actions"
if [ "$(id -u)" -eq 0 ]; then
    why="/tmp can be changed by users other than root"
else
    why="this install is only for you"
fi
grep -qF "Not installing polkit's actions for reading drive health: $why." "$work/log" ||
    fail "the install didn't say why it can't read health: $(grep polkit "$work/log")"
for size in 16 24 32 48 64 128 256 512; do
    [ -s "$prefix/share/icons/hicolor/${size}x${size}/apps/halvora.png" ] || fail "theme icon $size"
done
[ "$(find "$prefix" -name halvora.png | wc -l)" -eq 8 ] || fail "the icon files are installed more than once"
desktop="$prefix/share/applications/halvora.desktop"
grep -qx "Exec=\"$prefix/bin/halvora\"" "$desktop" || fail "launcher Exec: $(grep Exec "$desktop")"
grep -qx 'Icon=halvora' "$desktop" || fail "launcher icon"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "launcher entry does not validate"
fi

# The metrics service and its timer, not enabled; the service runs the installed program, its
# path quoted as a unit file wants it.
units="$prefix/lib/systemd/system"
[ -f "$units/halvora-metrics.service" ] && [ -f "$units/halvora-metrics.timer" ] || fail "no metrics service or timer"
# The settings systemd 245 doesn't know come as drop-ins of their own, which verify reads with it.
for dropin in systemd-247.conf systemd-248.conf; do
    [ -f "$units/halvora-metrics.service.d/$dropin" ] || fail "no drop-in $dropin for the metrics service"
done
grep -qxF "ExecStart=\"$prefix/bin/halvora\" --metrics --record --output /var/lib/prometheus/node-exporter/halvora.prom" \
    "$units/halvora-metrics.service" || fail "service ExecStart: $(grep ExecStart "$units/halvora-metrics.service")"
[ ! -e "$prefix/lib/systemd/system/timers.target.wants" ] || fail "the timer was enabled"
if command -v systemd-analyze >/dev/null; then
    # Checked offline, against the installed units and the system's own.
    (cd "$units" && SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --man=no \
        halvora-metrics.service halvora-metrics.timer) >"$work/verify" 2>&1 ||
        fail "the units don't verify: $(cat "$work/verify")"
    [ ! -s "$work/verify" ] || fail "the units verify with warnings: $(cat "$work/verify")"
fi

# The manual page, where man looks for the pages of <prefix>/bin's commands, rendered without a
# complaint, with the help's modes, environment and exit statuses and its files.
page="$prefix/share/man/man1/halvora.1"
if [ ! -s "$page" ]; then
    fail "no manual page at $page (help2man makes it at build time)"
elif ! command -v man >/dev/null; then
    echo "SKIP: man is not installed; the manual page was not rendered"
else
    found=$(env -i PATH="$prefix/bin:/usr/bin:/bin" HOME="$work" man -w halvora 2>&1)
    [ "$found" = "$page" ] || fail "man -w halvora: $found"
    env -i PATH=/usr/bin:/bin HOME="$work" LANG=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" \
        >"$work/man.txt" 2>"$work/man.err" || fail "man -l: exit $?"
    [ ! -s "$work/man.err" ] || fail "man -l complained: $(head -n 5 "$work/man.err")"
    for heading in NAME SYNOPSIS DESCRIPTION ENVIRONMENT FILES "EXIT STATUS"; do
        grep -qx "$heading" "$work/man.txt" || fail "the manual page has no $heading section"
    done
    grep -q "halvora - watch the health" "$work/man.txt" || fail "the manual page's name line"
    for word in --self-test --metrics HALVORA_DATA_DIR HALVORA_FIXTURE halvora.prom; do
        grep -q -- "$word" "$work/man.txt" || fail "the manual page doesn't mention $word"
    done
    awk 'length > 80' "$work/man.txt" | grep -q . && fail "the manual page runs past 80 columns"
fi

# The service's exposure as systemd rates it offline: at most 2.0 (no network, the system calls,
# kernel, namespaces, personality and devices held back).
if command -v systemd-analyze >/dev/null; then
    systemd-analyze security --offline=true --threshold=20 "$units/halvora-metrics.service" >"$work/security" 2>&1 ||
        fail "the service's exposure is above 2.0: $(grep -i 'overall exposure' "$work/security")"
    grep -q "Overall exposure level for halvora-metrics.service" "$work/security" ||
        fail "no exposure rating: $(tail -n 3 "$work/security")"
else
    echo "skip: no systemd-analyze here, so the service's exposure is not rated"
fi

# The service's system-call filter lets the installed program do what a run does: each call of a
# recording run on the demo, traced, is one the filter allows (a refused call would fail with
# EPERM in the service, not here).
# LeakSanitizer gives up under ptrace, so a sanitizer build leaves this to the plain build.
if grep -qx 'ZV_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
    echo "skip: a sanitizer build can't run under strace, so the plain build tries the system-call filter"
elif command -v systemd-analyze >/dev/null && command -v strace >/dev/null; then
    mkdir -p "$work/traced"
    env -i PATH=/usr/bin:/bin HOME="$work" HALVORA_FIXTURE=demo HALVORA_DATA_DIR="$work/traced/data" \
        QT_QPA_PLATFORM=none-such strace -f -qq -o "$work/strace" \
        "$prefix/bin/halvora" --metrics --record --output "$work/traced/halvora.prom" >"$work/traced.log" 2>&1 ||
        fail "the traced run: $(tail -n 3 "$work/traced.log")"
    python3 "$(dirname "$0")/metrics_syscalls.py" "$units/halvora-metrics.service" "$work/strace" ||
        fail "the service's filter refuses what the program does"
else
    echo "skip: no strace or systemd-analyze here, so the service's system-call filter is not tried"
fi

# A prefix the service's unit can't name the program in is refused before anything is installed,
# with a line saying why.
for bad in 'cost$HOME' 'say "hi"' "it's" 'back\slash'; do
    refused="$work/$bad"
    if cmake --install "$build" --prefix "$refused" >"$work/log" 2>&1; then
        fail "the prefix $refused was taken"
    else
        grep -q "can't be installed under the prefix" "$work/log" || fail "the prefix $refused: $(tail -n 3 "$work/log")"
    fi
    [ ! -e "$refused" ] || fail "the refused prefix $refused got files"
done

# Where dpkg's database is, an install or uninstall whose look at it fails writes and removes
# nothing, and says in one sentence what it couldn't check, and nothing else: no dpkg-query on PATH,
# one that fails or leaves a question unanswered, and (as root, in a mount namespace of its own) no
# /proc, or a folder where the kernel's mount table is read. A staged install whose dpkg-query lists
# the packages without their files writes nothing either.
if [ ! -e /var/lib/dpkg/status ]; then
    echo "skip: no dpkg database here, so no check that can't look was tried"
else
    stubs=$work/stubs
    cmake_tool=$(command -v cmake)
    mkdir -p "$stubs/none" "$stubs/failing" "$stubs/silent" "$work/ours"
    # Every command but dpkg-query (cp leaves out the folders, such as X11).
    cp -s -n /usr/bin/* "$stubs/none/" 2>/dev/null
    [ -L /bin ] || cp -s -n /bin/* "$stubs/none/" 2>/dev/null
    rm -f "$stubs/none/dpkg-query"
    printf '#!/bin/sh\necho "dpkg-query: error: the test broke its database" >&2\nexit 2\n' >"$stubs/failing/dpkg-query"
    printf '#!/bin/sh\nexit 0\n' >"$stubs/silent/dpkg-query"
    # One that lists the packages by name alone, whatever it is asked to list of them.
    mkdir -p "$stubs/names"
    cat >"$stubs/names/dpkg-query" <<'EOF'
#!/bin/sh
case " $* " in *" -W "*) exec /usr/bin/dpkg-query -W -f '${binary:Package}\n' ;; esac
exec /usr/bin/dpkg-query "$@"
EOF
    chmod +x "$stubs/failing/dpkg-query" "$stubs/silent/dpkg-query" "$stubs/names/dpkg-query"
    echo ours >"$work/ours/file"
    printf '%s\n' "$work/ours/file" >"$work/ours/install_manifest.txt"
    cases="none|$stubs/none|dpkg-query isn't on PATH
failing|$stubs/failing:$PATH|dpkg-query -S failed (exit 2: dpkg-query: error: the test broke its database)
silent|$stubs/silent:$PATH|dpkg-query -S gave no answer about "
    if [ "$(id -u)" -eq 0 ] && unshare --mount true 2>/dev/null; then
        cases+=$'\n'"no-proc|$PATH|the kernel's mount table (/proc/self/mountinfo) can't be read (No such file or directory)"
        cases+=$'\n'"table-a-folder|$PATH|the kernel's mount table (/proc/self/mountinfo) can't be read (Is a directory)"
    fi
    while IFS='|' read -r name path says; do
        wrap=()
        case $name in
            no-proc) wrap=(unshare --mount -- sh -c 'mount -t tmpfs halvora-test /proc && exec "$@"' sh) ;;
            table-a-folder)
                wrap=(unshare --mount -- sh -c 'mount -t tmpfs halvora-test /proc && mkdir -p /proc/self/mountinfo &&
                    exec "$@"' sh) ;;
        esac
        refused=$work/refused-$name
        if env PATH="$path" ${wrap[@]+"${wrap[@]}"} "$cmake_tool" --install "$build" --prefix "$refused" >"$work/log" 2>&1; then
            fail "$name: installed though dpkg couldn't be asked"
        else
            said=$(tr -s ' \n' '  ' <"$work/log")
            [[ $said == *"whether a Debian package holds what it would write can't be told: $says"* ]] &&
                ! grep -q "dpkg-holders.sh: line" "$work/log" || fail "$name: the install didn't say why ($says) alone: $said"
        fi
        [ ! -e "$refused" ] || fail "$name: the refused install wrote $(find "$refused" | head -n 3)"
        if env PATH="$path" ${wrap[@]+"${wrap[@]}"} bash "$(dirname "$0")/../../scripts/uninstall.sh" "$work/ours" \
            >"$work/log" 2>&1; then
            fail "$name: uninstalled though dpkg couldn't be asked"
        else
            [ "$(wc -l <"$work/log")" -eq 1 ] &&
                grep -qF "uninstall.sh: nothing was removed: whether a Debian package holds what $work/ours/install_manifest.txt lists can't be told: $says" \
                    "$work/log" || fail "$name: the uninstall didn't say why ($says) in one line: $(cat "$work/log")"
        fi
        [ -f "$work/ours/file" ] || fail "$name: the refused uninstall removed a file"
    done <<<"$cases"
    mkdir "$work/staged-names"
    if env PATH="$stubs/names:$PATH" DESTDIR="$work/staged-names" "$cmake_tool" --install "$build" --prefix /usr \
        >"$work/log" 2>&1; then
        fail "names-only: a staged install went ahead though dpkg-query listed no files"
    else
        said=$(tr -s ' \n' '  ' <"$work/log")
        [[ $said == *"can't be told: dpkg-query -W listed the package "*" without the files it holds."* ]] ||
            fail "names-only: the install didn't say why: $said"
    fi
    [ -z "$(ls -A "$work/staged-names")" ] || fail "names-only: the refused install wrote into its staging folder"
fi

# The installed program finds its engine in lib/halvora.
out=$(env -i PATH=/usr/bin:/bin HOME="$work" HALVORA_DATA_DIR="$work/data" QT_QPA_PLATFORM=none-such \
    "$prefix/bin/halvora" --paths)
[ "$out" = "data: $work/data" ] || fail "installed --paths: $out"
ldd "$prefix/bin/halvora" | grep -qF "libzelvar_ffi.so.0 => $prefix/bin/../lib/halvora/libzelvar_ffi.so.0 " ||
    fail "the engine library does not come from lib/halvora: $(ldd "$prefix/bin/halvora" | grep zelvar)"
ldd "$prefix/lib/halvora/libhalvora_gui.so" | grep -qF "libzelvar_ffi.so.0 => $prefix/lib/halvora/libzelvar_ffi.so.0 " ||
    fail "the desktop module's engine library: $(ldd "$prefix/lib/halvora/libhalvora_gui.so" | grep zelvar)"


# The install's manifest lists every file it put in place, and the uninstall script the README
# names removes them and every folder the install made, leaving what was there before.
find "$prefix" ! -type d ! -name other.desktop 2>/dev/null | sort >"$work/installed"
sort -u "$manifest" >"$work/manifest"
diff "$work/manifest" "$work/installed" >"$work/unlisted" || fail "install_manifest.txt: $(cat "$work/unlisted")"
# Each file it wrote was judged before anything was written, by where it goes.
! grep -vxF -f "$work/judged" "$work/manifest" >"$work/unjudged" || fail "written without being judged: $(cat "$work/unjudged")"
# What a self-update put in place since goes too, as its list in share/halvora says; a line that
# leads outside the places an update replaces, directly or through a link, is left alone.
mkdir -p "$prefix/share/halvora" "$work/elsewhere"
echo new >"$prefix/lib/halvora/libnew.so.1"
echo keep >"$work/elsewhere/file"
ln -s "$work/elsewhere" "$prefix/share/halvora/link"
printf '%s\n' "$prefix/lib/halvora/libnew.so.1" "$prefix/share/halvora/link/file" "$work/elsewhere/file" \
    "$prefix/share/halvora/installed-files.txt" >"$prefix/share/halvora/installed-files.txt"
bash "$(dirname "$0")/../../scripts/uninstall.sh" "$build" >"$work/uninstall.log" 2>&1 ||
    fail "uninstall.sh: $(cat "$work/uninstall.log")"
[ "$(cat "$work/elsewhere/file" 2>/dev/null)" = keep ] || fail "uninstall.sh followed an update's list out of the install"
rm -f "$prefix/share/halvora/link"
rmdir "$prefix/share/halvora" 2>/dev/null
left=$(cd "$prefix" && find . | sort | tr '\n' ' ')
[ "$left" = ". ./share ./share/applications ./share/applications/other.desktop " ] ||
    fail "left after the uninstall: $left"
tail -n 1 "$work/uninstall.log" | grep -qx "Halvora is uninstalled. Your data and settings stay in your home folder." ||
    fail "the uninstall didn't say it uninstalled: $(cat "$work/uninstall.log")"
# Run again, it removes nothing, and says so.
bash "$(dirname "$0")/../../scripts/uninstall.sh" "$build" >"$work/uninstall.log" 2>&1 &&
    [ "$(cat "$work/uninstall.log")" = "Nothing was removed: nothing $build/install_manifest.txt lists is here any more." ] ||
    fail "uninstall.sh again: $(cat "$work/uninstall.log")"

# An older install's bundle and the link into it give way to the new layout, and nothing is
# written through the link; so does an older install's engine library without a version in its name.
old="$work/old prefix"
mkdir -p "$old/lib/halvora/Halvora.app/Contents/MacOS" "$old/bin"
echo old >"$old/lib/halvora/Halvora.app/Contents/MacOS/Halvora"
echo old >"$old/lib/halvora/libzelvar_ffi.so"
ln -s ../lib/halvora/Halvora.app/Contents/MacOS/Halvora "$old/bin/halvora"
HALVORA_POLKIT_ACTIONS_DIR="$work/actions" cmake --install "$build" --prefix "$old" >"$work/old.log" 2>&1 ||
    fail "the install over an older one: $(tail -n 3 "$work/old.log")"
[ ! -e "$old/lib/halvora/Halvora.app" ] || fail "the older install's bundle is left"
[ -f "$old/bin/halvora" ] && [ ! -L "$old/bin/halvora" ] || fail "bin/halvora over an older install"
[ ! -e "$old/lib/halvora/libzelvar_ffi.so" ] || fail "the older install's unversioned engine library is left"
bash "$(dirname "$0")/../../scripts/uninstall.sh" "$build" >/dev/null 2>&1 || fail "uninstall of the install over an older one"
rm -f "$build/install_folders.txt"

# A machine without dpkg's database has no package to protect: there, an install without dpkg-query
# goes ahead (as root, with a memory of the namespace's own over /var/lib).
if [ -n "${stubs-}" ] && [ "$(id -u)" -eq 0 ] && unshare --mount true 2>/dev/null; then
    env PATH="$stubs/none" unshare --mount -- sh -c 'mount -t tmpfs halvora-test /var/lib && exec "$@"' sh \
        "$cmake_tool" --install "$build" --prefix "$work/no-dpkg" >"$work/log" 2>&1 && [ -x "$work/no-dpkg/bin/halvora" ] ||
        fail "an install on a machine without dpkg's database: $(tail -n 3 "$work/log")"
    rm -f "$build/install_folders.txt"
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "skip: not root, so no prefix that gets polkit's actions was tried"
elif ! unshare --mount true 2>/dev/null; then
    echo "skip: no mount namespace can be made here, so no prefix that gets polkit's actions was tried"
else
    # It says itself, in one line, why the cases beside a package couldn't run here (77).
    unshare --mount -- bash "$(dirname "$0")/shell_install_prefixes.sh" "$build" "$work"
    case $? in
        0) ;;
        77) skipped=1 ;;
        *) fail "the prefixes polkit's actions are written for" ;;
    esac
fi

[ "$failures" -eq 0 ] || exit 1
[ -z "${skipped-}" ] || exit 77
echo "ok"
