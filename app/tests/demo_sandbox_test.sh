#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The built-in demos' tests touch nothing of this computer: every kind of test on every volume of
# both demos (the model tests' DemoTests), run under strace, names none of the demos' mount points
# in any file call (no open, list, stat, statfs or write there, the computer's own "/" and "/home"
# included), leaves no test file anywhere, and writes only inside the folders of its own run:
#   demo_sandbox_test.sh MODEL_TESTS_PROGRAM
set -u
program=$1

if ! command -v strace >/dev/null; then
    echo "SKIP: strace isn't installed"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
export XDG_STATE_HOME=$work/state TMPDIR=$work/tmp QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$TMPDIR"

# LeakSanitizer can't run under ptrace; the sanitizers' build checks leaks in the tests' own run.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0

failures=0
if ! strace -f -qq -e trace=%file -o "$work/trace" "$program" --gtest_filter='Demos/DemoTests.*' \
    >"$work/out" 2>&1 || ! grep -q 'PASSED.* 2 tests' "$work/out"; then
    echo "FAIL: the demo tests didn't pass under strace"
    head -n 40 "$work/out"
    failures=1
fi

python3 - "$work" <<'PY'
import re, sys

work = sys.argv[1]
# Both demos' mount points. "/" stands for itself only: every path starts with it.
mounts = ["/boot/efi", "/home", "/mnt/backup", "/media/alex/X9 Pro",
          "/System/Volumes/Data", "/Volumes/Projects", "/Volumes/T7", "/Volumes/STICK", "/Volumes/Archive",
          "/Volumes/Old Media", "/Volumes/Archive SSD"]
writes = re.compile(r"O_WRONLY|O_RDWR|O_CREAT|O_TRUNC")
changing = {"unlink", "unlinkat", "rename", "renameat", "renameat2", "mkdir", "mkdirat", "rmdir", "link",
            "linkat", "symlink", "symlinkat", "truncate", "creat", "chmod", "fchmodat", "chown", "fchownat",
            "utimensat", "setxattr", "lsetxattr", "removexattr", "lremovexattr", "mknod", "mknodat"}
allowed = (work + "/", "/dev/null", "/dev/shm/", "/dev/tty", "/proc/")
problems = []
for line in open(work + "/trace", errors="replace"):
    call = re.match(r"\s*\d+\s+(\w+)\((.*)", line)
    if not call:
        continue
    name, rest = call.groups()
    paths = re.findall(r'"((?:[^"\\]|\\.)*)"', rest)
    for path in paths:
        if path == "/" or any(path == m or path.startswith(m + "/") for m in mounts):
            problems.append("names a demo mount point: " + line.strip())
        if ".zelvar-" in path:
            problems.append("a test file: " + line.strip())
    if not paths or line.rstrip().endswith("= -1 ENOENT (No such file or directory)") and name.startswith("open"):
        continue
    if (name in changing or (name.startswith("open") and writes.search(rest))) and not paths[-1].startswith(allowed):
        if paths[-1].startswith("/"):
            problems.append("writes outside the run's folders: " + line.strip())
for p in problems[:20]:
    print("FAIL:", p)
sys.exit(1 if problems else 0)
PY
[ $? -eq 0 ] && [ $failures -eq 0 ]
