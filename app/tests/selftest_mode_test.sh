#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the self-test mode as a process, with a clean environment (no display, no Qt platform, no
# HALVORA_ variables) and a temporary directory of its own.
#   selftest_mode_test.sh CASE COMMAND [ARGUMENT...]
#   clean:   exit 0, the summary alone with 0 failed, no folder left behind.
#   planted: the run's folder name is taken by a link to another folder before the process starts;
#            the sections that need the folder fail with their own lines, the run reaches the last
#            section, exit 1, and the link and the folder it points to stay as they were.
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
