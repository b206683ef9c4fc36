#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A test's wait for a turn with something of the whole machine's, told to the test's time limit.

    machine_turn.py turn FD WHO
        waits for the tests' own turn with this machine's dpkg (dpkg_turn.sh): an exclusive flock on
        FD, the test's descriptor of the turn's lock file, which then holds it; WHO goes into the
        file for those who wait next.
    machine_turn.py share FD WHO
        the same, shared: for a test that reads what this machine's dpkg installed and changes none
        of it (a guest of the machine test). Those share the turn with each other, and a test that
        takes it whole waits for them all, as they wait for it.
    dpkg ARGUMENT... | apt-get ARGUMENT...
        (this file by that name, first on PATH) waits for dpkg's frontend lock, which another
        frontend (apt, unattended upgrades) may hold, and runs /usr/bin/dpkg or /usr/bin/apt-get
        holding it: a record lock stays with the process across exec, and either program takes the
        lock it already has at once. dpkg learns so from DPKG_FRONTEND_LOCKED, which apt sets too
        when it runs dpkg: run so, this runs dpkg at once.

A wait is written to the file HALVORA_TEST_WAITS names (tests/helpers/test_limit.py, which runs the
test, reads it) as a line when it begins and one when it ends, "<time> begin|end <id> <text>": the
limit leaves it out of the test's time and says the text in the test's log. Nothing goes to the
program's own output: autopkgtest takes any standard error of "dpkg --print-architecture" for a
failure. A wait run without that file says its text on standard error, the turn's alone. Each wait
gives up after HALVORA_TURN_SECONDS (3600).
"""

import fcntl
import os
import signal
import struct
import sys
import time

PROGRAMS = {"dpkg": "/usr/bin/dpkg", "apt-get": "/usr/bin/apt-get"}


class TooLong(Exception):
    pass


def held_too_long(*_):
    raise TooLong


def seconds():
    return int(os.environ.get("HALVORA_TURN_SECONDS", "3600"))


def report(event, ident, text, loudly):
    waits = os.environ.get("HALVORA_TEST_WAITS")
    if waits:
        with open(waits, "a", encoding="utf-8") as f:
            f.write(f"{time.time():.3f} {event} {ident} {text}\n")
    elif loudly:
        print(text, file=sys.stderr)


def wait(lock, what, holder, loudly):
    """Takes the lock (a function of blocking), waiting where it is held. Returns False after too long."""
    try:
        lock(False)
        return True
    except OSError:
        pass
    ident = f"{os.getpid()}.{time.monotonic_ns()}"
    held_by = holder()
    began = time.monotonic()
    report("begin", ident, f"waiting for {what}, held by {held_by}", loudly)
    signal.signal(signal.SIGALRM, held_too_long)
    signal.alarm(seconds())
    try:
        lock(True)
    except TooLong:
        report("end", ident, f"FAIL: {what} was held for {seconds()} s (by {held_by} when the wait began)", True)
        return False
    signal.alarm(0)
    report("end", ident, f"waited {time.monotonic() - began:.0f} s for {what} (held by {held_by})", loudly)
    return True


def take_turn(fd, who, shared):
    def lock(blocking):
        fcntl.flock(fd, (fcntl.LOCK_SH if shared else fcntl.LOCK_EX) | (0 if blocking else fcntl.LOCK_NB))

    def holder():
        return os.pread(fd, 1024, 0).decode(errors="replace").strip() or "a test that didn't say"

    if not wait(lock, "this machine's turn of the tests that use its dpkg", holder, True):
        return 1
    os.ftruncate(fd, 0)
    os.pwrite(fd, f"{who}, since {time.strftime('%H:%M:%S')}\n".encode(), 0)
    return 0


def process_holding(fd):
    """The process holding a record lock on fd's file, as fcntl's F_GETLK names it."""
    query = struct.pack("hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0)
    pid = struct.unpack("hhqqi4x", fcntl.fcntl(fd, fcntl.F_GETLK, query))[4]
    if pid <= 0:
        return "another process"
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        command = ""
    return f"process {pid} ({command})" if command else f"process {pid}"


def run_when_free(name, arguments):
    if not os.environ.get("DPKG_FRONTEND_LOCKED"):
        path = os.path.join(os.environ.get("DPKG_ADMINDIR", "/var/lib/dpkg"), "lock-frontend")
        fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o640)

        def lock(blocking):
            fcntl.lockf(fd, fcntl.LOCK_EX | (0 if blocking else fcntl.LOCK_NB))

        if not wait(lock, f"dpkg's lock {path}", lambda: process_holding(fd), False):
            return 2
        os.set_inheritable(fd, True)
        if name == "dpkg":
            os.environ["DPKG_FRONTEND_LOCKED"] = "1"
    os.execv(PROGRAMS[name], [name] + arguments)


def main():
    name = os.path.basename(sys.argv[0])
    if name in PROGRAMS:
        return run_when_free(name, sys.argv[1:])
    if len(sys.argv) == 4 and sys.argv[1] in ("turn", "share"):
        return take_turn(int(sys.argv[2]), sys.argv[3], sys.argv[1] == "share")
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
