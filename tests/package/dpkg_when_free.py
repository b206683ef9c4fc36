#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""dpkg, once dpkg's lock is free: stands first on PATH as "dpkg" for a test's tools (dpkg_turn.sh).

dpkg itself fails at once when another frontend (apt, unattended upgrades) holds the machine's
lock. This waits up to DPKG_LOCK_SECONDS (600) for dpkg's frontend lock, as apt does, and runs
/usr/bin/dpkg holding it (a record lock stays with the process across exec), telling dpkg so through
DPKG_FRONTEND_LOCKED. Run by a frontend that holds the lock already (which sets that), it runs dpkg
at once.
"""

import fcntl
import os
import signal
import sys

DPKG = "/usr/bin/dpkg"


def held_too_long(*_):
    raise TimeoutError


def main():
    if not os.environ.get("DPKG_FRONTEND_LOCKED"):
        path = os.path.join(os.environ.get("DPKG_ADMINDIR", "/var/lib/dpkg"), "lock-frontend")
        seconds = int(os.environ.get("DPKG_LOCK_SECONDS", "600"))
        fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o640)
        try:
            fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            print(f"dpkg: waiting up to {seconds} s for {path}", file=sys.stderr)
            signal.signal(signal.SIGALRM, held_too_long)
            signal.alarm(seconds)
            try:
                fcntl.lockf(fd, fcntl.LOCK_EX)
            except TimeoutError:
                print(f"dpkg: {path} was held for {seconds} s", file=sys.stderr)
                return 2
            signal.alarm(0)
        os.set_inheritable(fd, True)
        os.environ["DPKG_FRONTEND_LOCKED"] = "1"
    os.execv(DPKG, ["dpkg"] + sys.argv[1:])


if __name__ == "__main__":
    sys.exit(main())
