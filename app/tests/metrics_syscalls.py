# SPDX-License-Identifier: GPL-3.0-or-later
"""The system calls a run of the metrics mode made that its service's filter would refuse.

    metrics_syscalls.py UNIT STRACE_LOG

UNIT is the installed halvora-metrics.service; STRACE_LOG what `strace -f -qq -o STRACE_LOG` wrote
for a run of `halvora --metrics`. The unit's SystemCallFilter lines are read as systemd reads them
(the first list allows, a list starting with ~ refuses) and their groups expanded by
`systemd-analyze syscall-filter`. Prints each refused call and exits 1; exits 0 when every call
passes.
"""

import re
import subprocess
import sys


def group(name, seen=None):
    """The calls of a group, its nested groups expanded."""
    seen = seen if seen is not None else set()
    if name in seen:
        return set()
    seen.add(name)
    listed = subprocess.run(["systemd-analyze", "syscall-filter", name], capture_output=True, text=True,
                            check=True).stdout.split("\n")[1:]
    calls = set()
    for line in listed:
        word = line.strip()
        if not word or word.startswith("#"):
            continue
        calls |= group(word, seen) if word.startswith("@") else {word}
    return calls


def allowed(unit):
    allow, deny = None, set()
    with open(unit, encoding="utf-8") as f:
        for line in f:
            if not line.startswith("SystemCallFilter="):
                continue
            words = line.strip().split("=", 1)[1]
            refuse = words.startswith("~")
            calls = set()
            for word in words.lstrip("~").split():
                calls |= group(word) if word.startswith("@") else {word}
            if refuse:
                deny |= calls
            else:
                allow = calls if allow is None else allow | calls
    return (allow or set()) - deny


def made(log):
    calls = set()
    with open(log, encoding="utf-8", errors="replace") as f:
        for line in f:
            found = re.match(r"^(?:\d+\s+)?([a-z0-9_]+)\(", line)
            if found:
                calls.add(found.group(1))
    return calls


def main():
    unit, log = sys.argv[1:3]
    calls = made(log)
    if not calls:
        print(f"FAIL: no system call in {log}")
        sys.exit(1)
    refused = sorted(calls - allowed(unit))
    for call in refused:
        print(f"FAIL: the service's filter refuses {call}, which the run made")
    sys.exit(1 if refused else 0)


if __name__ == "__main__":
    main()
