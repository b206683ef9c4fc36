#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A test's wait for its turn with this machine's dpkg, told to the test's time limit.

    machine_turn.py turn FD WHO
        waits for the tests' own turn with this machine's dpkg (dpkg_turn.sh): an exclusive flock on
        FD, the test's descriptor of the turn's lock file, which then holds it; WHO goes into the
        file for those who wait next.
    machine_turn.py share FD WHO
        the same, shared: for a test that reads what this machine's dpkg installed and changes none
        of it (a guest of the machine test). Those share the turn with each other, and a test that
        takes it whole waits for them all, as they wait for it.

The wait is told as scripts/dpkg_when_free.py tells its waits for dpkg's own lock, which the test's
dpkg and apt-get run through (dpkg_turn.sh): a line when it begins and one when it ends in the file
HALVORA_TEST_WAITS names (tests/helpers/test_limit.py, which leaves it out of the test's time and
says it in the test's log), or without that file on standard error. It gives up after
HALVORA_TURN_SECONDS (3600).
"""

import fcntl
import os
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "scripts"))
from dpkg_when_free import wait  # noqa: E402


def take_turn(fd, who, shared):
    def lock(blocking):
        fcntl.flock(fd, (fcntl.LOCK_SH if shared else fcntl.LOCK_EX) | (0 if blocking else fcntl.LOCK_NB))

    def holder():
        return os.pread(fd, 1024, 0).decode(errors="replace").strip() or "a test that didn't say"

    if not wait(lock, "this machine's turn of the tests that use its dpkg", holder, ("begin", "end")):
        return 1
    os.ftruncate(fd, 0)
    os.pwrite(fd, f"{who}, since {time.strftime('%H:%M:%S')}\n".encode(), 0)
    return 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] in ("turn", "share"):
        return take_turn(int(sys.argv[2]), sys.argv[3], sys.argv[1] == "share")
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
