#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""machine_turn.py's waits: "dpkg" waits for a held frontend lock and then runs dpkg, saying nothing on
dpkg's own output (autopkgtest fails on any standard error of "dpkg --print-architecture"); the
tests' turn waits for its holder; each wait goes to the time limit's file naming whose it was.
Each holder lets go only once the kernel shows the waiter blocked on its lock."""

import fcntl
import os
import subprocess
import sys
import tempfile
import time
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "machine_turn.py")
HOLDER = """
import fcntl, os, sys
fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o644)
if sys.argv[2] == "record":
    fcntl.lockf(fd, fcntl.LOCK_EX)
elif sys.argv[2] == "shared":
    fcntl.flock(fd, fcntl.LOCK_SH)
else:
    fcntl.flock(fd, fcntl.LOCK_EX)
    os.write(fd, b"the holder's own words")
print("held", flush=True)
sys.stdin.read()
"""


class Waits(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.waits = os.path.join(self.work.name, "waits")
        self.env = dict(os.environ, HALVORA_TEST_WAITS=self.waits)

    def tearDown(self):
        self.work.cleanup()

    def hold(self, path, kind):
        holder = subprocess.Popen([sys.executable, "-c", HOLDER, path, kind], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.stdin.close)
        self.assertEqual(holder.stdout.readline(), "held\n")
        return holder

    def wait_begun(self, waiter):
        """Returns once the waiter waits for the lock (the kernel's list of locks shows it blocked),
        which it must have written before."""
        while True:
            self.assertIsNone(waiter.poll(), "it ended without waiting")
            with open("/proc/locks", encoding="utf-8") as f:
                blocked = any(line.split()[1:2] == ["->"] and line.split()[5:6] == [str(waiter.pid)] for line in f)
            if blocked:
                self.assertIn("waiting for", self.lines("begin"))
                return
            time.sleep(0.05)

    def turn(self, lock, kind, who):
        """The tool taking the turn, whole ("turn") or shared ("share"), on a descriptor of `lock` that
        this test holds too."""
        fd = os.open(lock, os.O_RDWR)
        return fd, subprocess.Popen([sys.executable, TOOL, kind, str(fd), who], env=self.env, pass_fds=[fd],
                                    stderr=subprocess.PIPE, text=True)

    def lines(self, event):
        try:
            with open(self.waits, encoding="utf-8") as f:
                return " ".join(line for line in f if line.split(" ")[1:2] == [event])
        except FileNotFoundError:
            return ""

    def test_dpkg_waits_for_the_frontend_lock_and_says_so_only_to_the_limit(self):
        admin = os.path.join(self.work.name, "admin")
        os.mkdir(admin)
        holder = self.hold(os.path.join(admin, "lock-frontend"), "record")
        shim = os.path.join(self.work.name, "dpkg")
        os.symlink(TOOL, shim)
        waiter = subprocess.Popen([shim, "--print-architecture"], env=dict(self.env, DPKG_ADMINDIR=admin),
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.wait_begun(waiter)
        self.assertIn(f"held by process {holder.pid} ", self.lines("begin"))
        holder.stdin.close()
        out, err = waiter.communicate()
        self.assertEqual(waiter.returncode, 0)
        self.assertEqual(out, subprocess.run(["/usr/bin/dpkg", "--print-architecture"], capture_output=True,
                                             text=True, check=True).stdout)
        self.assertEqual(err, "")
        self.assertIn("waited", self.lines("end"))

    def test_the_turn_names_its_holder_and_passes_to_the_waiter(self):
        lock = os.path.join(self.work.name, "turn.lock")
        holder = self.hold(lock, "file")
        fd, waiter = self.turn(lock, "turn", "the waiter")
        self.addCleanup(os.close, fd)
        self.wait_begun(waiter)
        self.assertIn("held by the holder's own words", self.lines("begin"))
        holder.stdin.close()
        _, err = waiter.communicate()
        self.assertEqual((waiter.returncode, err), (0, ""))
        with open(lock, encoding="utf-8") as f:
            self.assertTrue(f.read().startswith("the waiter, since "))
        # The turn is the waiter's descriptor's, which this test shares: held after the waiter ended.
        other = os.open(lock, os.O_RDONLY)
        self.addCleanup(os.close, other)
        with self.assertRaises(BlockingIOError):
            fcntl.flock(other, fcntl.LOCK_EX | fcntl.LOCK_NB)

    def test_guests_share_the_turn_and_a_whole_turn_waits_for_them(self):
        lock = os.path.join(self.work.name, "turn.lock")
        holder = self.hold(lock, "shared")
        fd, share = self.turn(lock, "share", "a guest")
        _, err = share.communicate()
        self.assertEqual((share.returncode, err, self.lines("begin")), (0, "", ""))
        holder.stdin.close()
        holder.wait()
        other, waiter = self.turn(lock, "turn", "a whole turn")
        self.addCleanup(os.close, other)
        self.wait_begun(waiter)
        self.assertIn("held by a guest", self.lines("begin"))
        os.close(fd)
        _, err = waiter.communicate()
        self.assertEqual((waiter.returncode, err), (0, ""))


if __name__ == "__main__":
    unittest.main()
