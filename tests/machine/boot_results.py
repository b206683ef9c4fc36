# SPDX-License-Identifier: GPL-3.0-or-later
"""What the boots' checks share (machine_test.sh puts this folder on their PYTHONPATH): the results
share named on their command line, read; the failures gathered, and reported at the end.
"""

import json
import os
import sys

results = sys.argv[1]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def read(name):
    with open(os.path.join(results, name), encoding="utf-8") as f:
        return f.read()


def load(name):
    """The engine's answer the machine driver wrote: {"drives": […], "health": {id: report}}."""
    try:
        return json.loads(read(name))
    except (OSError, ValueError) as e:
        failures.append(f"{name}: {e}")
        return {"drives": [], "health": {}}


def without_times(value):
    """A report without the times it was read at, to compare two reads of the same drive."""
    if isinstance(value, dict):
        return {k: without_times(v) for k, v in value.items() if k != "time"}
    if isinstance(value, list):
        return [without_times(v) for v in value]
    return value


def finish():
    """Prints each failure; exits 1 when there is one."""
    for f in failures:
        print(f"FAIL: {f}")
    sys.exit(1 if failures else 0)


def page(name):
    """A page the guest wrote, as bytes; None when it isn't there."""
    try:
        with open(os.path.join(results, name), "rb") as f:
            return f.read()
    except OSError:
        return None


def ata_self_test_log(log):
    """The entries of an ATA SMART self-test log (log address 06h, one sector), decoded here from
    the standard's layout, newest first: the revision in bytes 1:0, 21 entries of 24 bytes from
    byte 2 (the test's LBA low, the execution status byte, the power-on hours in bytes 3:2, the
    checkpoint, the failing LBA in bytes 8:5), the index of the newest entry (1 to 21) in byte 508
    and the checksum in byte 511, which makes the sector's bytes add up to 0. None for a sector that
    isn't one."""
    if log is None or len(log) != 512 or sum(log) % 256 != 0:
        return None
    newest = log[508]
    entries = []
    for i in range(21) if newest else ():
        at = 2 + 24 * ((newest - 1 - i) % 21)
        e = log[at:at + 24]
        if not any(e):
            break
        entries.append({"test": e[0], "status": e[1], "power_on_hours": int.from_bytes(e[2:4], "little"),
                        "failing_lba": int.from_bytes(e[5:9], "little")})
    return entries


def smartctl_self_tests(name):
    """The ATA self-test log as Debian's smartctl read it (its -j -l selftest output in the file
    NAME), newest first, in ata_self_test_log's shape; None when it read none."""
    try:
        table = json.loads(read(name))["ata_smart_self_test_log"]["standard"].get("table", [])
    except (OSError, ValueError, KeyError, TypeError):
        return None
    return [{"test": t["type"]["value"], "status": t["status"]["value"], "power_on_hours": t["lifetime_hours"],
             "failing_lba": t.get("lba", 0)} for t in table]


def self_test_cases(cases, labels):
    """Judges the cases of guest_lib.sh's self_test_case: each one's exit status and sentence, and
    after it each disk's log (labels), its bytes decoded here equal to smartctl's reading and to
    the log before it with the case's entry added."""
    ran = {row[0]: row[1:] for row in (line.split("\t") for line in read("self-test.tsv").splitlines())}
    check(list(ran) == [c[0] for c in cases], f"the self-test cases ran: {list(ran)}")
    before = {}
    for name, status, words, added in cases:
        got_status, said = (ran.get(name, []) + ["", ""])[:2]
        check(got_status == str(status) and words in said, f"self-test {name}: status {got_status} ({said})")
        for label in labels:
            entries = ata_self_test_log(page(f"self-test-{name}.{label}.log"))
            smartctl = smartctl_self_tests(f"self-test-{name}.{label}.smartctl.json")
            check(entries is not None, f"self-test {name}: no whole self-test log from {label}")
            check(entries == smartctl, f"self-test {name}: {label}'s log {entries}, smartctl read {smartctl}")
            if name != cases[0][0] and entries is not None:
                previous = before.get(label) or []
                new = entries[:1] if added else []
                check(entries[len(new):] == previous[:len(entries) - len(new)],
                      f"self-test {name}: {label}'s log {entries} doesn't follow {previous}")
                check(not added or (new and new[0]["test"] == added and new[0]["status"] == 0 and
                                    new[0]["failing_lba"] == 0),
                      f"self-test {name}: {label}'s newest entry {new}, not test {added} completed without error")
            before[label] = entries or []
