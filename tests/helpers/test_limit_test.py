#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""test_limit.py: the time its waits took is counted once however they overlap; a test that waits for
a turn longer than its limit passes; one past its limit is asked to stop, its cleanup runs, and it
fails; a loop device it left attached is released and named (as root); asked to stop with its pipes
closed, it still stops the test and checks the ledger."""

import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import test_limit  # noqa: E402

RUNNER = os.path.join(HERE, "test_limit.py")
ATTACHED = os.path.join(HERE, "attached.sh")
TURN = os.path.join(HERE, "..", "package", "machine_turn.py")


class Waited(unittest.TestCase):
    def test_table(self):
        cases = [
            ("none", [], 0),
            ("one", ["10 begin a x", "15 end a x"], 5),
            ("one under way", ["10 begin a x"], 10),
            ("nested", ["10 begin a x", "11 begin b x", "12 end b x", "15 end a x"], 5),
            ("overlapping", ["10 begin a x", "12 begin b x", "14 end a x", "17 end b x"], 7),
            ("apart", ["10 begin a x", "11 end a x", "13 begin b x", "15 end b x"], 3),
            ("an end without its beginning", ["12 end a x"], 0),
        ]
        for name, lines, seconds in cases:
            with self.subTest(name):
                self.assertAlmostEqual(test_limit.waited(lines, now=20.0), seconds)


class Runs(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.addCleanup(self.work.cleanup)

    def run_limited(self, seconds, script, *arguments):
        return subprocess.run([sys.executable, RUNNER, str(seconds), "bash", "-c", script, "test", *arguments],
                              cwd=self.work.name, capture_output=True, text=True)

    def test_past_its_limit_it_cleans_up_and_fails(self):
        cleaned = os.path.join(self.work.name, "cleaned")
        result = self.run_limited(1, 'trap "touch $1" EXIT; sleep infinity', cleaned)
        self.assertEqual(result.returncode, 1)
        self.assertIn("FAIL: the test ran past its time limit of 1 s", result.stdout)
        self.assertTrue(os.path.exists(cleaned))
        self.assertEqual(os.listdir(self.work.name), ["cleaned"])

    def test_a_wait_for_its_turn_is_not_its_time(self):
        lock = os.path.join(self.work.name, "turn.lock")
        # flock's command holds the lock too, until its input ends.
        holder = subprocess.Popen(["flock", lock, "cat"], stdin=subprocess.PIPE)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.stdin.close)
        while subprocess.run(["flock", "-n", lock, "true"]).returncode == 0:
            time.sleep(0.05)
        started = time.monotonic()
        runner = subprocess.Popen([sys.executable, RUNNER, "10", "bash", "-c",
                                   f'exec {{fd}}<>"$1" && "{sys.executable}" "$2" turn "$fd" "the test"',
                                   "test", lock, TURN], cwd=self.work.name, stdout=subprocess.PIPE, text=True)
        self.assertIn("waiting for this machine's turn", runner.stdout.readline())
        # Let go only well after the limit would have ended a test that counted its wait.
        time.sleep(max(0.0, 12 - (time.monotonic() - started)))
        holder.stdin.close()
        out = runner.communicate()[0]
        self.assertEqual(runner.returncode, 0, out)
        self.assertIn("waited", out)

    def detach_if_over(self, device, image):
        listed = subprocess.run(["losetup", "--noheadings", "--output", "BACK-FILE", "--list", device],
                                capture_output=True, text=True).stdout.strip()
        if listed == image:
            subprocess.run(["losetup", "--detach", device], check=False)
        return listed

    def test_asked_to_stop_with_nobody_reading_it_stops_the_test_and_checks_the_ledger(self):
        """CTest gone: the runner's output and error pipes are closed when the signal comes. As root the
        ledger notes a loop device really attached, which must be released; else one never attached."""
        image = os.path.join(self.work.name, "disk.img")
        with open(image, "wb") as f:
            f.truncate(8 << 20)
        note = f'source "{ATTACHED}" && attach_loop "$2"' if os.geteuid() == 0 else \
            'echo "loop /dev/loop-none 0:0 0 $2" >>"$HALVORA_TEST_ATTACHED"; loop_device=/dev/loop-none'
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal.Signals(number).name):
                cleaned = os.path.join(self.work.name, "cleaned")
                script = f'trap "touch $1" EXIT; {note} && echo "$$ $loop_device $HALVORA_TEST_ATTACHED" && sleep infinity'
                # A terminal's hang-up comes to a run without nohup's.
                runner = subprocess.Popen(["env", "--default-signal=HUP", sys.executable, RUNNER, "600", "bash", "-c",
                                           script, "test", cleaned, image],
                                          cwd=self.work.name, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                group, device, ledger = runner.stdout.readline().split()
                # Where the runner failed its duty, the test's processes and device go here.
                self.addCleanup(subprocess.run, ["kill", "-KILL", "--", f"-{group}"], capture_output=True)
                self.addCleanup(self.detach_if_over, device, image)
                runner.stdout.close()
                runner.stderr.close()
                runner.send_signal(number)
                self.assertEqual(runner.wait(), 1)
                self.assertTrue(os.path.exists(cleaned), "the test wasn't asked to stop")
                self.assertEqual(test_limit.running_in_group(int(group)), [])
                self.assertFalse(os.path.exists(ledger), "the ledger wasn't checked")
                self.assertNotEqual(self.detach_if_over(device, image), image)
                self.assertEqual(sorted(os.listdir(self.work.name)), ["cleaned", "disk.img"])
                os.unlink(cleaned)

    @unittest.skipUnless(os.geteuid() == 0, "not root: no loop device can be attached")
    def test_a_loop_device_left_attached_is_released(self):
        image = os.path.join(self.work.name, "disk.img")
        with open(image, "wb") as f:
            f.truncate(8 << 20)
        result = self.run_limited(60, f'source "{ATTACHED}" && attach_loop "$1" && echo "$loop_device"', image)
        self.assertEqual(result.returncode, 1)
        device = result.stdout.splitlines()[0]
        self.assertIn(f"FAIL: the test left the loop device {device} over {image} attached", result.stdout)
        listed = subprocess.run(["losetup", "--noheadings", "--output", "BACK-FILE", "--list", device],
                                capture_output=True, text=True).stdout.strip()
        self.assertNotEqual(listed, image)
        self.assertEqual(os.listdir(self.work.name), ["disk.img"])


if __name__ == "__main__":
    unittest.main()
