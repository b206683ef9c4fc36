#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the self-test mode as a process, with a clean environment (no display, no Qt platform, no
# HALVORA_ variables) and a temporary directory of its own.
#   selftest_mode_test.sh CASE COMMAND [ARGUMENT...]
#   clean:   exit 0, the summary alone with 0 failed, no folder left behind.
#   planted: the run's folder name is taken by a link to another folder before the process starts;
#            the sections that need the folder fail with their own lines, the run reaches the last
#            section, exit 1, and the link and the folder it points to stay as they were.
#   chroot:  as the clean case, as root and as a plain user, in a chroot whose root is an ordinary
#            folder (what a distribution's build machine makes, whose mount the mount table doesn't
#            list), and in one whose root is an overlay of memory over that folder on the disk (a
#            live session's or a container's, /tmp on it: its folders report the overlay's device,
#            each other file its layer's), each with /proc and without, where the window opens too;
#            root only (it mounts and changes root).
set -u
case_name=$1
shift

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp" "$work/home" "$work/victim"
echo keep >"$work/victim/sentinel"

fail() {
    echo "FAIL: $*"
    echo "--- output:"
    cat "$work/out"
    exit 1
}

run_clean_env() {
    env -i PATH=/usr/bin:/bin HOME="$work/home" TMPDIR="$work/tmp" "$@" >"$work/out" 2>"$work/err"
}

case $case_name in
clean)
    run_clean_env "$@"
    status=$?
    [ "$status" -eq 0 ] || fail "exit status $status"
    [ "$(wc -l <"$work/out")" -eq 1 ] || fail "more than the summary line"
    grep -Eqx 'Self-test: [0-9]+ passed, 0 failed' "$work/out" || fail "no clean summary line"
    [ -z "$(ls -A "$work/tmp")" ] || fail "left behind: $(ls -A "$work/tmp")"
    [ ! -s "$work/err" ] || fail "wrote to standard error: $(cat "$work/err")"
    ;;
chroot)
    source "$(dirname "$0")/../../tests/main/root_only.sh"
    [ "$(id -u)" -eq 0 ] || skip "needs to mount and change root"
    command -v unshare >/dev/null || skip "unshare missing"
    program=$(realpath "$1")
    shift
    # The program with its libraries and helpers, as the build lays them out, copied into the chroot
    # where every account may read them: the build's own folder may be its owner's alone.
    build=$(dirname "$(dirname "$program")")
    root=$work/root
    mkdir -p "$root/usr" "$root/etc" "$root/dev" "$root/proc" "$root/tmp" "$root/opt/halvora/bin"
    cp "$program" "$root/opt/halvora/bin/"
    for d in lib libexec share; do
        [ ! -d "$build/$d" ] || cp -r "$build/$d" "$root/opt/halvora/"
    done
    chmod -R a+rX "$root/opt"
    # A sanitizer's runtime reads /proc/self/maps before the program starts, so a sanitizers'
    # build runs only where there is a /proc.
    worlds="with-proc without-proc overlay-with-proc overlay-without-proc"
    ! ldd "$program" | grep -Eq 'lib[at]san' || worlds="with-proc overlay-with-proc"
    program=/opt/halvora/bin/$(basename "$program")
    chmod 0755 "$work" "$root"
    chmod 1777 "$root/tmp"
    for link in bin sbin lib lib32 lib64 libx32; do
        [ -L "/$link" ] && ln -s "$(readlink "/$link")" "$root/$link"
    done
    for world in $worlds; do
        for user in root plain; do
            rm -rf "${root:?}/tmp/"* "$work/left"
            # Mounts of its own, gone with the namespace: the system's files read-only; the root
            # itself stays a plain folder, or is an overlay of a tmpfs over it, named from the work
            # folder so that no comma or colon of where the test runs reaches the options.
            unshare --mount --propagation private -- sh -c '
                root=$1 world=$2 user=$3
                shift 3
                case $world in overlay-*)
                    work=${root%/*}
                    mkdir -p "$work/upper" && mount -t tmpfs -o mode=0755 halvora-test "$work/upper" &&
                        mkdir "$work/upper/data" "$work/upper/work" &&
                        (cd "$work" && mount -t overlay -o lowerdir=root,upperdir=upper/data,workdir=upper/work,xino=off \
                            halvora-test "$root") || exit 3
                    ;;
                esac
                for d in /usr /etc; do mount --bind "$d" "$root$d" && mount -o remount,bind,ro "$root$d" || exit 3; done
                mount --rbind /dev "$root/dev" || exit 3
                case $world in *without-proc) ;; *) mount -t proc proc "$root/proc" || exit 3 ;; esac
                spec=0:0
                [ "$user" = root ] || spec=65534:65534
                # Without /proc the dynamic loader reads the program'"'"'s folder, where its private
                # libraries are found, from LD_ORIGIN_PATH.
                chroot --userspec="$spec" "$root" env -i PATH=/usr/bin:/bin HOME=/tmp TMPDIR=/tmp \
                    LD_ORIGIN_PATH="$(dirname "$1")" "$@"
                status=$?
                # Without /proc the window opens too: its module is found as the program'"'"'s
                # libraries are.
                case $world/$user in *without-proc/plain)
                    mkdir -m 1777 "$root/tmp/window" && echo quit >"$root/tmp/window/script"
                    chroot --userspec="$spec" "$root" env -i PATH=/usr/bin:/bin HOME=/tmp/window TMPDIR=/tmp/window \
                        XDG_RUNTIME_DIR=/tmp/window QT_QPA_PLATFORM=offscreen HALVORA_AUTOMATION=/tmp/window/script \
                        LD_ORIGIN_PATH="$(dirname "$1")" "$1" >"$root/tmp/window/out" 2>&1 ||
                        { echo "FAILED: the window as $user $world: $(grep -v "^automation:" "$root/tmp/window/out")"; status=1; }
                    rm -rf "$root/tmp/window"
                    ;;
                esac
                # What the run left, seen where it was left (an overlay'"'"'s upper layer goes with the
                # namespace).
                ls -A "$root/tmp" >"${root%/*}/left"
                exit "$status"
            ' sh "$root" "$world" "$user" "$program" "$@" >"$work/out" 2>"$work/err"
            status=$?
            [ "$status" -ne 3 ] || skip "no mounts of its own"
            case $world in *without-proc)
                # The updater's check reads the running program through /proc/self/exe: the one
                # check that can't pass without /proc. Every other, the storage section's above
                # all, must.
                others=$(grep '^FAILED: ' "$work/out" | grep -vx "FAILED: this machine's executables are recognised")
                [ -z "$others" ] || fail "failures as $user $world: $others"
                grep -Eqx 'Self-test: [0-9]+ passed, [01] failed' "$work/out" || fail "no summary line as $user $world"
                ;;
            *)
                [ "$status" -eq 0 ] || fail "exit status $status as $user $world"
                grep -Eqx 'Self-test: [0-9]+ passed, 0 failed' "$work/out" || fail "no clean summary line as $user $world"
                ;;
            esac
            [ -f "$work/left" ] && [ ! -s "$work/left" ] || fail "left behind as $user $world: $(cat "$work/left" 2>/dev/null)"
        done
    done
    ;;
planted)
    # exec keeps the shell's process id, so the link takes the very name the run will want.
    run_clean_env sh -c 'ln -s "$1" "$TMPDIR/halvora-selftest-$$" && shift && exec "$@"' sh "$work/victim" "$@"
    status=$?
    [ "$status" -eq 1 ] || fail "exit status $status"
    grep -q '^FAILED: history file (The temporary folder “.*/halvora-selftest-[0-9]*” already exists)$' "$work/out" ||
        fail "no history set-up line"
    grep -q '^FAILED: jobs (The temporary folder .* already exists)$' "$work/out" || fail "no jobs set-up line"
    # The storage section runs last: its line shows the run went on to the end.
    grep -q '^FAILED: storage temp home (The temporary folder .* already exists)$' "$work/out" ||
        fail "no storage set-up line"
    [ "$(grep -c '^FAILED: ' "$work/out")" -eq 3 ] || fail "other failures"
    [ "$(tail -n 1 "$work/out" | grep -Ec '^Self-test: [0-9]+ passed, 3 failed$')" -eq 1 ] || fail "summary"
    link=$(ls "$work/tmp")
    [ -L "$work/tmp/$link" ] || fail "the planted link is gone"
    [ "$(ls -A "$work/victim")" = sentinel ] || fail "the linked folder was written to: $(ls -A "$work/victim")"
    [ "$(cat "$work/victim/sentinel")" = keep ] || fail "the linked folder's file changed"
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
echo "ok: $case_name"
