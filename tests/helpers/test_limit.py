#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Runs a test under a time limit of its own, out of which its waits for a machine-wide turn are
left, and releases the loop and mapped devices it leaves attached, however it ends.

    test_limit.py SECONDS COMMAND [ARGUMENT...]
    test_limit.py --check LEDGER...

The test may use SECONDS of the wall clock for its own work; the time it spends waiting for a turn
with something of the whole machine's (dpkg's lock, the turn of the tests that use it: the waits
tests/package/machine_turn.py writes to the file HALVORA_TEST_WAITS names) isn't counted, and each
wait is said in its log with whose turn it waited for. Its waits together may take WAIT_SECONDS
(3600) more. Past either, the test's processes (its process group) are asked to stop (SIGTERM, on
which the test scripts' traps release what they made), and killed GRACE_SECONDS later. CTest's own
TIMEOUT for such a test is SECONDS + WAIT_SECONDS + GRACE_SECONDS and a little more
(zv_limited_test), so that it never cuts a wait or a test's cleanup short.

Loop and mapped devices are the machine's, not a test's mount namespace's: a test notes each one it
makes in the ledger HALVORA_TEST_ATTACHED names (tests/helpers/attached.sh). Once the test has
ended, any still attached to the file it was made over, or still there, is released and named, and
the test fails. The ledger lies in the test's build folder, so that where this runner was killed
with it (CTest's timeout, a run stopped), ./scripts/test.sh finds it after the run and checks it
(--check).

Asked to stop (SIGTERM, SIGINT, or SIGHUP where it isn't ignored), it stops the test and checks the
ledger as at a limit. Its output is only the test's log: with nobody reading it any more (CTest
gone, its pipe closed), it does its work all the same, stopping the test before it says why and
checking the ledger before it says what it released.
"""

import os
import signal
import subprocess
import sys
import time

WAIT_SECONDS = 3600
GRACE_SECONDS = 120


def waited(lines, now):
    """The seconds the waits in `lines` took, those still under way until `now`, overlaps once."""
    spans = {}
    for line in lines:
        parts = line.split(" ", 3)
        if len(parts) < 3:
            continue
        stamp, event, ident = float(parts[0]), parts[1], parts[2]
        begin, end = spans.get(ident, (None, None))
        if event == "begin":
            spans[ident] = (stamp, end)
        elif event == "end":
            spans[ident] = (begin if begin is not None else stamp, stamp)
    total = 0.0
    reached = None
    for begin, end in sorted((b, e if e is not None else now) for b, e in spans.values()):
        if reached is not None and begin < reached:
            begin = reached
        if end > begin:
            total += end - begin
        reached = end if reached is None else max(reached, end)
    return total


def say(text):
    try:
        print(text, flush=True)
    except OSError:
        # Nobody reads the log any more: what is still to say, and the buffer's flush at the
        # interpreter's exit, go nowhere.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        os.close(devnull)


def losetup_backing(device):
    result = subprocess.run(["losetup", "--noheadings", "--output", "BACK-MAJ:MIN,BACK-INO", "--list", device],
                            capture_output=True, text=True, check=False)
    return result.stdout.split() if result.returncode == 0 else []


def released_soon(device):
    """Whether a loop device the kernel detaches once nothing holds it (autoclear) goes: a mount in a
    mount namespace that has just ended holds it a moment longer."""
    flag = f"/sys/class/block/{os.path.basename(device)}/loop/autoclear"
    for _ in range(600):
        try:
            with open(flag, encoding="utf-8") as f:
                if f.read().strip() != "1":
                    return False
        except OSError:
            return True
        time.sleep(0.1)
    return False


def check(ledger):
    """Releases what the ledger names that is still attached; returns what it released, in words."""
    left = []
    try:
        with open(ledger, encoding="utf-8") as f:
            entries = [line.split(None, 4) for line in f]
    except FileNotFoundError:
        return left
    # Mapped devices first: one holds the loop device under it.
    for entry in sorted(entries, key=lambda e: e[0] != "dm"):
        if entry[:1] == ["dm"] and len(entry) == 2 and os.path.exists(f"/dev/mapper/{entry[1]}"):
            subprocess.run(["dmsetup", "remove", "--deferred", entry[1]], check=False)
            left.append(f"the mapped device {entry[1]}")
        elif (entry[:1] == ["loop"] and len(entry) == 5 and losetup_backing(entry[1]) == entry[2:4]
              and not (released_soon(entry[1]) and losetup_backing(entry[1]) != entry[2:4])):
            # A device still in use goes once it is released (the kernel's autoclear).
            subprocess.run(["losetup", "--detach", entry[1]], check=False)
            left.append(f"the loop device {entry[1]} over {entry[4].strip()}")
    os.unlink(ledger)
    return left


def stop(process, signal_number):
    try:
        os.killpg(process.pid, signal_number)
    except ProcessLookupError:
        pass


def running_in_group(group):
    """The processes of a process group still running (one that has ended but isn't yet reaped by its
    parent, which may be init, is a zombie)."""
    running = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
                state, _, pgrp = f.read().rpartition(")")[2].split()[:3]
        except OSError:
            continue
        if int(pgrp) == group and state not in "ZX":
            running.append(int(pid))
    return running


def run(limit, command):
    tag = f"{os.getpid()}"
    waits = os.path.abspath(f".waits.{tag}")
    ledger = os.path.abspath(f".attached.{tag}")
    open(waits, "w", encoding="utf-8").close()
    env = dict(os.environ, HALVORA_TEST_WAITS=waits, HALVORA_TEST_ATTACHED=ledger)
    process = subprocess.Popen(command, env=env, process_group=0)
    asked_to_stop = []
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        # nohup's wish is kept: a closed terminal then stops nothing.
        if signal.getsignal(number) != signal.SIG_IGN:
            signal.signal(number, lambda *_: asked_to_stop.append(True))
    start = time.time()
    said = 0
    stopped_at = None
    why = None

    def read_waits():
        nonlocal said
        with open(waits, encoding="utf-8") as f:
            lines = f.read().splitlines()
        for line in lines[said:]:
            parts = line.split(" ", 3)
            if len(parts) == 4:
                say(f"{time.strftime('%H:%M:%S')} {parts[3]}")
        said = len(lines)
        return lines

    while process.poll() is None:
        now = time.time()
        lines = read_waits()
        if stopped_at is None:
            spent = waited(lines, now)
            if now - start - spent > limit:
                why = f"FAIL: the test ran past its time limit of {limit} s (not counting {spent:.0f} s of waiting for turns)"
            elif spent > WAIT_SECONDS:
                why = f"FAIL: the test waited for turns with the whole machine for more than {WAIT_SECONDS} s"
            elif asked_to_stop:
                why = "the test was stopped"
            if why:
                stop(process, signal.SIGTERM)
                stopped_at = now
                say(why)
        elif now - stopped_at > GRACE_SECONDS:
            stop(process, signal.SIGKILL)
            stopped_at = float("inf")
            say(f"the test didn't end within {GRACE_SECONDS} s of being asked to: killed")
        time.sleep(0.2)
    # What the test started in its process group and left running goes with it; a killed process
    # ends only when it next runs, and the ledger is read once none is left to note another device.
    stop(process, signal.SIGKILL)
    ending = time.monotonic()
    while running_in_group(process.pid) and time.monotonic() - ending < GRACE_SECONDS:
        time.sleep(0.05)
    left = check(ledger)
    read_waits()
    os.unlink(waits)
    status = process.returncode
    for what in left:
        say(f"FAIL: the test left {what} attached: released now")
    if why or left:
        return 1
    return status if status >= 0 else 128 - status


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "--check":
        left = [f"{ledger}: {what}" for ledger in sys.argv[2:] for what in check(ledger)]
        for what in left:
            say(f"FAIL: a test left {what} attached: released now")
        return 1 if left else 0
    if len(sys.argv) < 3 or not sys.argv[1].isdigit():
        print(__doc__.strip(), file=sys.stderr)
        return 2
    return run(int(sys.argv[1]), sys.argv[2:])


if __name__ == "__main__":
    sys.exit(main())
