#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The waits of the tests' turn and of dpkg and apt-get for their locks (scripts/dpkg_when_free.py): a
command waits for each lock it takes that another process holds, naming the holder, and a query
runs at once; by name (the tests' PATH) it says nothing on the program's own output (autopkgtest
fails on any standard error of its dpkg commands), run as setup.sh runs it it says once on standard
error whose lock it waits for; the tests' turn waits for its holder; each wait goes to the time
limit's file naming whose it was. Each holder lets go only once the kernel shows the waiter blocked
on its lock."""

import fcntl
import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "machine_turn.py")
WHEN_FREE = os.path.join(HERE, "..", "..", "scripts", "dpkg_when_free.py")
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

    @staticmethod
    def blocks(waiter):
        """Whether the waiter blocks on a lock (the kernel's list of locks shows it) before it ends."""
        while waiter.poll() is None:
            with open("/proc/locks", encoding="utf-8") as f:
                if any(line.split()[1:2] == ["->"] and line.split()[5:6] == [str(waiter.pid)] for line in f):
                    return True
            time.sleep(0.05)
        return False

    def wait_begun(self, waiter, said=None):
        """Returns once the waiter waits for the lock, which it must have said before (in the limit's
        file, or else `said`)."""
        self.assertTrue(self.blocks(waiter), "it ended without waiting")
        self.assertIn("waiting for", said or self.lines("begin"))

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

    def test_a_command_waits_for_the_locks_it_takes_and_a_query_runs_at_once(self):
        admin, lists, cache = (os.path.join(self.work.name, name) for name in ("admin", "lists", "cache"))
        for folder in (admin, os.path.join(lists, "partial"), os.path.join(cache, "archives", "partial")):
            os.makedirs(folder)
        arch = subprocess.run(["/usr/bin/dpkg", "--print-architecture"], capture_output=True, text=True,
                              check=True).stdout.strip()
        with open(os.path.join(admin, "status"), "w", encoding="utf-8") as f:
            f.write(f"Package: build-essential\nStatus: install ok installed\nArchitecture: {arch}\nVersion: 1\n")
        control = os.path.join(self.work.name, "control")
        with open(control, "w", encoding="utf-8") as f:
            f.write("Source: x\nBuild-Depends: build-essential\n\nPackage: x\nArchitecture: any\n")
        apt = [f"-oDir::State::status={admin}/status", f"-oDir::State::Lists={lists}", f"-oDir::Cache={cache}",
               "-o", "Dir::Etc::sourcelist=/dev/null", "-o", "Dir::Etc::sourceparts=/dev/null"]
        for name in ("dpkg", "apt-get"):
            os.symlink(WHEN_FREE, os.path.join(self.work.name, name))
        frontend, lists_lock = os.path.join(admin, "lock-frontend"), os.path.join(lists, "lock")
        simulating = os.path.join(self.work.name, "simulating.conf")
        with open(simulating, "w", encoding="utf-8") as f:
            f.write('APT::Get::Simulate "true";\n')
        cases = [
            # name, held, command (a name alone: by that name), waits
            ("a query of dpkg", frontend, ["dpkg", "--print-architecture"], False),
            ("a query of dpkg after an option", frontend, ["dpkg", "--admindir", admin, "--print-architecture"], False),
            ("a change of dpkg", frontend, ["dpkg", "--clear-avail"], True),
            ("apt-get's simulation", frontend, ["apt-get", *apt, "--simulate", "install"], False),
            ("apt-get's simulation among short options", frontend, ["apt-get", *apt, "-qs", "install"], False),
            ("apt-get's simulation by its name that reads as taking one back", frontend,
             ["apt-get", *apt, "--no-act", "install"], False),
            ("apt-get's simulation set as an option", frontend, ["apt-get", *apt, "-oapt::get::simulate=yes", "install"],
             False),
            ("apt-get's simulation set by a configuration file", frontend, ["apt-get", *apt, "-c", simulating, "install"],
             False),
            ("apt-get's simulation taken back", frontend, ["apt-get", *apt, "-s", "--no-simulate", "check"], True),
            ("the build's dependencies checked, as package.sh checks them", frontend,
             [WHEN_FREE, "dpkg-checkbuilddeps", f"--admindir={admin}", control], True),
            ("apt-get update, as setup.sh runs it", lists_lock, [WHEN_FREE, "apt-get", *apt, "-q", "update"], True),
        ]
        for name, held, command, waits in cases:
            with self.subTest(name):
                by_name = not command[0].startswith("/")
                if by_name:
                    command = [os.path.join(self.work.name, command[0]), *command[1:]]
                env = dict(self.env, DPKG_ADMINDIR=admin) if by_name else dict(os.environ)
                holder = self.hold(held, "record")
                waiter = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                if not waits:
                    self.assertFalse(self.blocks(waiter), "it waited")
                elif by_name:
                    self.wait_begun(waiter)
                    self.assertIn(f"held by process {holder.pid} ", self.lines("begin"))
                elif waits:
                    said = waiter.stderr.readline()
                    owner = "apt's lock" if held == lists_lock else "dpkg's lock"
                    self.assertTrue(said.startswith(f"waiting for {owner} {held}, held by process "
                                                    f"{holder.pid} ({sys.executable} -c import fcntl, os, sys fd = "),
                                    said)
                    self.assertTrue(said.endswith(")\n"), said)
                    self.wait_begun(waiter, said)
                holder.stdin.close()
                holder.wait()
                out, err = waiter.communicate()
                self.assertEqual((waiter.returncode, err), (0, ""), out)
                self.assertEqual(bool(self.lines("begin")), waits and by_name)
                if command[-1] == "--print-architecture":
                    self.assertEqual(out, subprocess.run(["/usr/bin/dpkg", "--print-architecture"],
                                                         capture_output=True, text=True, check=True).stdout)
                if waits and by_name:
                    self.assertIn("waited", self.lines("end"))
                if os.path.exists(self.waits):
                    os.unlink(self.waits)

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
