# SPDX-License-Identifier: GPL-3.0-or-later
"""The USB bridges boot's checks, on the host, against what the gadgets and the drives behind them
were given (the boot's variables, in the environment) and what the NVMe controller itself answered
when read directly: never against Halvora's own earlier output.

    check.py RESULTS
Prints each failure and exits 1 when there is one.

GADGETS says what each gadget must give whoever reads it; Halvora's engine reads them, as root and
as the person at the desk through pkexec and the installed helper.
"""

import json
import os
import re

from boot_results import check, failures, finish, load, page, read, self_test_cases, without_times
from prometheus_client.parser import text_string_to_metric_families

env = os.environ
MIB = 1 << 20

# What each gadget of boot.sh's table must give: the family of the tunnel the bridge table gives its
# USB IDs (None: none, so it never receives a vendor command), and what its health read gives:
#   "pages"     the NVMe controller's own pages, as far as the family can carry them;
#   "ata"       no tunnel: the bridge answered SAT, and the drive is read as ATA through it;
#   "unknown"   no tunnel, no SAT: today's sentence for a USB drive whose health can't be read;
#   otherwise   the tunnel failed, of what the word says (the engine's unit tests hold the sentence of
#               each): the cause "bridge", a sentence naming the family, and no verdict.
GADGETS = {
    "jmicron": ("JMicron", "pages"),
    "asmedia": ("ASMedia", "pages"),
    "realtek": ("Realtek", "pages"),
    "sata": (None, "ata"),
    # A JMS581 may carry either: one that refuses ATA PASS-THROUGH carries NVMe; a SATA drive that
    # udev's probe never saw (a removable disk) or saw without SMART gets no NVMe tunnel.
    "jms581": ("JMicron", "pages"),
    "sata-removable": (None, "unknown"),
    "sata-no-smart": (None, "unknown"),
    "unknown": (None, "unknown"),
    "signature": ("JMicron", "signature"),
    "short": ("ASMedia", "short"),
    "illegal": ("Realtek", "refused"),
}
# The vendor command of each family, as the gadget's log names it.
VENDOR_COMMANDS = {"JMicron": "JMICRON NVME", "ASMedia": "ASMEDIA NVME", "Realtek": "REALTEK NVME"}
TODAY = "Linux can't read health data from this drive over USB: the enclosure"
# What the gadget's own self-test (usb-bridge-gadget/self_test.hpp) says and does.
EXTENDED_MINUTES = 5
FAILING_LBA = 98765


def table(name):
    return [line.split("\t") for line in read(name).splitlines() if line]


configured = {line.split()[0]: line.split() for line in env["gadgets"].splitlines()}
check(sorted(configured) == sorted(GADGETS), f"boot.sh's gadgets {sorted(configured)} aren't those judged here")
found = {row[0]: dict(zip(("disk", "ids", "driver", "sat", "ata", "removable"), row[1:])) for row in table("gadgets.tsv")}
names = dict(line.split("=", 1) for line in read("names.env").split())

# ---- The kernel's usb-storage bound each gadget, whose disk sits below a USB device of the IDs it
# was given; udev saw the SATA bridge, and only it, answer SAT.
for name, (family, read_as) in GADGETS.items():
    got = found.get(name, {})
    ids = configured.get(name, [None, None])[1]
    check(got.get("driver") == "usb-storage", f"{name}: the driver bound to its interface is {got.get('driver')}")
    check(got.get("ids") == ids, f"{name}: its disk {got.get('disk')} is below USB IDs {got.get('ids')}, not {ids}")
    sat = "sat" if read_as == "ata" else "no-sat"
    check(got.get("sat") == sat, f"{name}: udev says {got.get('sat')}, not {sat}")
    ata = "ata" if name in ("sata", "sata-no-smart") else "no-ata"
    check(got.get("ata") == ata, f"{name}: udev's ATA probe says {got.get('ata')}, not {ata}")
    removable = "1" if name == "sata-removable" else "0"
    check(got.get("removable") == removable, f"{name}: removable is {got.get('removable')}, not {removable}")

# ---- The vendor commands each gadget received, from its own log, read by stage (marks.tsv: the
# log's length at the end of each): only its family's, and none at all where the bridge table gives
# no tunnel. A refusal is the bridge's, not the kernel's. A bridge whose tunnel failed was asked by
# root's engine at the start, never again by that engine, and again by the desk's, a new one.
logs = {name: read(f"gadget-{name}.log").splitlines() for name in GADGETS}
marks = {(stage, name): int(lines) for stage, name, lines in table("marks.tsv")}
STAGES = ("root-start", "root-warned", "desk", "helper-unknown", "self-test-before", "self-test-sata",
          "nvme-self-test-asmedia", "nvme-self-test-jmicron")


def stage_log(name, stage):
    i = STAGES.index(stage)
    start = marks.get((STAGES[i - 1], name), 0) if i else 0
    return logs[name][start:marks.get((stage, name), 0)]


def sent(lines, family):
    return sum(f"] {VENDOR_COMMANDS[family]}" in line for line in lines)


for name, (family, read_as) in GADGETS.items():
    for other in VENDOR_COMMANDS:
        count = sent(logs[name], other)
        if other == family:
            check(count > 0, f"{name}: the gadget received no {VENDOR_COMMANDS[other]} command")
        else:
            check(count == 0, f"{name}: the gadget received {count} {VENDOR_COMMANDS[other]} commands")
    if family:
        failed = read_as != "pages"
        for stage in ("root-start", "root-warned", "desk"):
            count = sent(stage_log(name, stage), family)
            asked = not (failed and stage == "root-warned")
            check((count > 0) == asked, f"{name}: {count} vendor commands at {stage}")
    if name == "illegal":
        check(re.search(r"\] [A-Z]+ NVME -> failed .* sense 05/20/00", "\n".join(logs[name])) is not None,
              f"{name}: the gadget didn't answer ILLEGAL REQUEST itself")
# The helper refused the disks behind the unknown bridge and the removable SATA one, as usb-nvme and
# as ata, without opening them: not a command came (but the kernel's own polling of a removable
# disk, TEST UNIT READY).
for name in ("unknown", "sata-removable"):
    came = [line for line in stage_log(name, "helper-unknown") if "TEST UNIT READY" not in line]
    check(came == [], f"{name}: the helper's refusal reached the gadget: {came[:3]}")
# No JMS581 carrying a SATA drive was sent the NVMe tunnel's blocks, whose first is a hardware
# reset in ATA PASS-THROUGH(12); nor ATA PASS-THROUGH where udev never saw it answered. The JMS581
# carrying NVMe was asked udev's own ATA IDENTIFY, and refused it, before each engine's tunnel.
for name in ("sata", "sata-removable", "sata-no-smart"):
    tunnel = [line for line in logs[name] if "] JMICRON NVME" in line or re.search(r"\[a1 8[0-9a-f] ", line)]
    check(tunnel == [], f"{name}: the gadget received NVMe tunnel blocks: {tunnel[:3]}")
# (udev's own ATA probe, which asks for the registers back, comes to every fixed disk.)
for name in ("sata-removable", "unknown"):
    sat = [line for line in logs[name] if "ATA PASS-THROUGH" in line and "[a1 08 2e " not in line]
    check(sat == [], f"{name}: the gadget received ATA pass-through: {sat[:3]}")
for stage in ("root-start", "desk"):
    lines = stage_log("jms581", stage)
    first = next((i for i, line in enumerate(lines) if "] JMICRON NVME" in line), None)
    asked = [i for i, line in enumerate(lines)
             if "[a1 08 0e 00 01 00 00 00 00 ec 00 00] ATA PASS-THROUGH(12) -> failed" in line and "sense 05/20/00" in line]
    check(first is not None and asked and asked[0] < first,
          f"jms581: at {stage} the tunnel wasn't preceded by a refused ATA IDENTIFY: {lines[:4]}")

# ---- Halvora's engine, as root at the start and once the controller's critical warning was set
# through QEMU's monitor, and as the person at the desk through pkexec and the helper (after it):
# each tunnel carries the controller's own pages, judged as the controller's own; a failed tunnel
# says which bridge and what failed, with no verdict; the SATA bridge's drive is read as ATA, as the
# SATA disk itself; the unknown bridge's drive is unreadable in today's words.
warning = int(env["nvme_running_warning"])
root_start, root_warned, desk = load("root-start.json"), load("root-warned.json"), load("desk.json")
JUDGED = ("nvme", "values", "assessment", "temperature_limits")

for who, when, engine in (("root", "start", root_start), ("root", "warned", root_warned),
                          ("the desk", "warned", desk)):
    listed = {d["id"]: d for d in engine["drives"]}
    controller = next((d for d in engine["drives"] if d.get("serial") == env["nvme_serial"]), {})
    own = engine["health"].get(controller.get("id"), {})
    log = page(f"{when}-direct.smart-log") or b""
    check(own.get("raw_hex") == log.hex(), f"{who} {when}: the controller's own log differs from its direct read")
    bits = warning if when == "warned" else 0
    check(own.get("nvme", {}).get("smart", {}).get("critical_warning") == bits,
          f"{who} {when}: the controller's critical warning is {own.get('nvme', {}).get('smart')}, not {bits}")
    check((own.get("assessment", {}).get("verdict") == "replace_soon") == bool(bits),
          f"{who} {when}: the controller's verdict {own.get('assessment')}")
    # QEMU's controller has room for 256 namespaces.
    identify = own.get("nvme", {}).get("identify", {})
    check(identify.get("serial") == env["nvme_serial"] and identify.get("namespaces") == 256,
          f"{who} {when}: the controller's identify {identify}")
    check(own.get("nvme", {}).get("namespace", {}).get("size_blocks") == int(env["nvme_mib"]) * MIB // 512,
          f"{who} {when}: the controller's namespace {own.get('nvme', {}).get('namespace')}")
    sata = next((d for d in engine["drives"] if d.get("interface") == "sata"), {})
    check(sata.get("serial") == env["sata_serial"] and sata.get("model") == env["sata_model"],
          f"{who}: the SATA disk is {sata}")
    direct_ata = engine["health"].get(sata.get("id"), {})
    check(direct_ata.get("source") == "ata", f"{who}: the SATA disk read directly: {direct_ata.get('unavailable')}")

    for name, (family, read_as) in GADGETS.items():
        disk = found.get(name, {}).get("disk")
        drive, report = listed.get(disk, {}), engine["health"].get(disk, {})
        where = f"{name} for {who} {when}"
        check(drive.get("interface") == "usb", f"{where}: the engine lists {drive}")
        support = drive.get("health_support", {})
        if family:
            check(drive.get("protocol") == "nvme" and support.get("kind") == "nvme" and support.get("bridge") == family,
                  f"{where}: the drive is {drive.get('protocol')}, {support}")
        if read_as == "pages":
            check(report.get("source") == "nvme", f"{where}: {report.get('source')}, {report.get('unavailable')}")
            check(report.get("raw_hex") == log.hex(), f"{where}: the log through the tunnel differs from the direct read")
            # Through Realtek only the first 512 bytes of Identify come: the number of namespaces
            # (bytes 519:516) reads 0.
            want = without_times({k: own.get(k) for k in JUDGED})
            if family == "Realtek":
                want["nvme"]["identify"]["namespaces"] = 0
            # The gadget answers the drive's self-test itself, and says so in Identify Controller.
            want["nvme"]["identify"].update(self_test_supported=True, extended_self_test_minutes=EXTENDED_MINUTES)
            got = without_times({k: report.get(k) for k in JUDGED})
            check(got == want, f"{where}: judged otherwise than the controller read directly: {got}")
        elif read_as == "ata":
            check(support.get("kind") == "ata" and "bridge" not in support, f"{where}: {support}")
            check(report.get("source") == "ata", f"{where}: {report.get('source')}, {report.get('unavailable')}")
            check(without_times(report.get("ata")) == without_times(direct_ata.get("ata")),
                  f"{where}: the ATA pages through the bridge differ from the SATA disk's own")
        elif read_as == "unknown":
            reason = report.get("unavailable", {}).get("reason", "")
            check(support.get("kind") == "none" and report.get("source") == "none" and reason.startswith(TODAY),
                  f"{where}: {support}, {report.get('unavailable')}")
        else:
            check(report.get("source") == "none" and "nvme" not in report, f"{where}: {report.get('source')}")
            why = report.get("unavailable", {})
            check(why.get("cause") == "bridge" and f"its {family} bridge " in why.get("reason", "") and
                  not why.get("detail"), f"{where}: {why}")
            check(report.get("assessment", {}).get("verdict") == "unknown", f"{where}: {report.get('assessment')}")

# Each of the desk's calls: the user, pkexec's options, the helper, and its requests (the kind and
# the device of each drive of the round): a drive behind a known bridge as usb-nvme, the SATA
# bridge's as ata, the unknown bridge's never.
calls = [line.split() for line in read("pkexec-calls.log").splitlines()]
for name, (family, read_as) in GADGETS.items():
    device = f"/dev/{found.get(name, {}).get('disk')}"
    asked = [c[i - 1] for c in calls if c[0] == "desk" for i, word in enumerate(c) if word == device]
    want = ["usb-nvme"] if family else ["ata"] if read_as == "ata" else []
    check(asked == want, f"{name}: the desk's helper was asked for {device} as {asked}, not {want}")

# ---- The metrics mode as root: a drive read through its bridge as any NVMe drive, with the
# critical warning; every other USB drive unreadable as usb_bridge, a failed tunnel too.
check(read("root-metrics.status").strip() == "0", f"the metrics mode as root: {read('root-metrics.err')}")
try:
    families = {f.name: f for f in text_string_to_metric_families(read("root.prom"))}
except Exception as e:  # the parser raises ValueError and others on bad lines
    failures.append(f"root.prom doesn't parse: {e!r}")
    families = {}


def series(family, key, label=None):
    for s in families.get(family).samples if family in families else []:
        if s.labels.get("drive") == key:
            return s.labels.get(label) if label else s.value
    return None


keys = {d["id"]: d.get("key") for d in root_warned["drives"]}
for name, (family, read_as) in GADGETS.items():
    if name == "sata-no-smart":
        continue  # the SATA bridge's drive, by its key: the metrics show it once, as that one's
    key = keys.get(found.get(name, {}).get("disk"))
    why = series("halvora_drive_health_unreadable_info", key, "reason")
    if read_as in ("pages", "ata"):
        check(why is None and series("halvora_drive_health_readable", key) == 1, f"{name}'s metrics: unreadable {why}")
    else:
        check(why == "usb_bridge", f"{name}'s metrics: unreadable {why}, not usb_bridge")
    if read_as == "pages":
        check(series("halvora_drive_nvme_critical_warning", key) == warning and series("halvora_drive_level", key) == 2,
              f"{name}'s metrics: critical warning {series('halvora_drive_nvme_critical_warning', key)}, "
              f"level {series('halvora_drive_level', key)}")

# ---- The installed helper, as pkexec runs it, asked for disks through their bridges: the family
# its own finding, named in the block's heading; every disk not behind a known bridge refused, and
# ATA pass-through to a USB disk udev never saw answer it.
helper = {row[0]: row[1:] for row in table("helper.tsv")}
warned_log = (page("warned-direct.smart-log") or b"").hex()
for case, gadget, status, ending, said in (
        ("asmedia", "asmedia", "0", "end", ""),
        ("unknown", "unknown", "0", "refused", "is behind a USB bridge with no tunnel (1209:0001)"),
        ("sata-bridge", "sata", "0", "refused", "answered ATA pass-through: its drive is read as ATA"),
        ("sata-removable", "sata-removable", "0", "refused",
         "is behind a bridge that carries SATA or NVMe drives, and nothing shows its drive is NVMe"),
        ("unknown-ata", "unknown", "0", "refused", "is behind a USB bridge that udev hasn't seen answer ATA pass-through"),
        ("sata-removable-ata", "sata-removable", "0", "refused",
         "is behind a USB bridge that udev hasn't seen answer ATA pass-through"),
        ("not-usb", None, "0", "refused", "isn't on USB"),
        ("partition", "asmedia", "64", None, "reads only")):
    got_status, got_said = (helper.get(case, []) + ["", ""])[:2]
    check(got_status == status and said in got_said, f"the helper, {case}: status {got_status} ({got_said})")
    out = read(f"helper-{case}.out").splitlines()
    if ending is None:
        check(out == [], f"the helper, {case}: printed {out[:2]} while refusing")
        continue
    device = f"/dev/{found.get(gadget, {}).get('disk') if gadget else names.get('sata_disk')}"
    kind = "ata" if case.endswith("-ata") else "usb-nvme"
    heading = f"halvora-read-health 5 {kind} {device}" + (" ASMedia" if ending == "end" else "")
    check(out[:1] == [heading] and out[-1:] == [ending], f"the helper, {case}: {out[:1]} … {out[-1:]}")
    if ending == "end":
        check(f"smart-log 00000000 {warned_log} - -" in out, f"the helper, {case}: the log isn't the controller's")

# ---- The drive's own self-test through the SATA bridge's SAT, as root: each start reached the SATA
# disk, whose log, read through the bridge and directly, each by the self-test table's own command
# and by Debian's smartctl, gained its entry. The only SMART EXECUTE OFF-LINE IMMEDIATE commands any
# gadget received are those two, in ATA PASS-THROUGH (16) (B0h, feature D4h, the test in LBA low);
self_test_cases((
    ("before", 0, "", None),
    ("bridge-short", 0, "", 1),
    ("bridge-extended", 0, "", 2),
), ["bridge", "direct"])


def self_test_starts(lines):
    """The tests (LBA low) of the SMART EXECUTE OFF-LINE IMMEDIATE commands in a gadget's log lines."""
    started = []
    for line in lines:
        m = re.search(r"\[([0-9a-f ]+)\] ATA PASS-THROUGH\(16\)", line)
        cdb = bytes.fromhex(m.group(1)) if m else b""
        if len(cdb) == 16 and cdb[14] == 0xB0 and cdb[4] == 0xD4:
            started.append(cdb[8])
    return started


for name in GADGETS:
    for stage in STAGES:
        want = [1, 2] if (name, stage) == ("sata", "self-test-sata") else []
        got = self_test_starts(stage_log(name, stage))
        check(got == want, f"{name}: self-tests started at {stage}: {got}, not {want}")

# ---- The NVMe drive's own self-test through the JMicron tunnel, as root, answered by the gadget
# itself (no real NVMe drive is behind it): the ASMedia bridge's disk refused without a command to
# its gadget; each start and stop reached the gadget as a Device Self-test of the whole controller
# through JMicron's non-data phase; the readings show the short test running with its percent,
# then passed, then stopped, then the extended one running and failed at the gadget's block, with
# its segment and status; the history's self-tests and the metrics the same.
nvme_cases = {row[0]: row[1:] for row in table("nvme-self-test.tsv")}
for case, status, said in (("asmedia", "1", "can't be sent a self-test: its ASMedia bridge can't pass one"),
                           ("cli-short", "0", ""), ("cli-short-again", "0", ""), ("cli-abort", "0", "")):
    got_status, got_said = (nvme_cases.get(case, []) + ["", ""])[:2]
    check(got_status == status and said in got_said, f"the NVMe self-test, {case}: status {got_status} ({got_said})")
check(stage_log("asmedia", "nvme-self-test-asmedia") == [],
      f"asmedia: the self-test helper's refusal reached the gadget: {stage_log('asmedia', 'nvme-self-test-asmedia')[:3]}")
jm_log = stage_log("jmicron", "nvme-self-test-jmicron")
started = [m.group(1) for m in (re.search(r"nvme 14 nsid ffffffff cdw10 0000000(\w) len 0 -> the gadget's self-test "
                                          r"status 0000", line) for line in jm_log) if m]
check(started == ["1", "1", "f", "2"], f"jmicron: the gadget was sent the self-test codes {started}")
check(sum("JMICRON NVME phase 3" in line for line in jm_log) == 4,
      "jmicron: the Device Self-test commands didn't come in JMicron's non-data phase")
for name in GADGETS:
    if name != "jmicron":
        check(not any("nvme 14 " in line for line in logs[name]), f"{name}: its gadget was sent a Device Self-test")

jm = found.get("jmicron", {}).get("disk")
answers = [json.loads(line) for line in read("nvme-self-test.jsonl").splitlines() if line]
readings = [a["health"].get(jm, {}).get("drive_self_test", {}) for a in answers if "health" in a]
started_answer = next((a for a in answers if "done" in a or "refused" in a or "missing" in a), {})
check(started_answer == {"done": True}, f"jmicron: zv_drive_self_test answered {started_answer}")
history = answers[-1] if answers and isinstance(answers[-1], list) else []


def newest(reading):
    return comparable((reading.get("log") or [{}])[0])


def comparable(entry):
    return {k: entry.get(k) for k in ("kind", "result", "power_on_hours", "failing_lba")}


first = readings[0] if readings else {}
check(first.get("offered") == ["short", "extended"] and first.get("short_minutes") == 2 and
      first.get("extended_minutes") == EXTENDED_MINUTES and "why_not" not in first, f"jmicron: offered {first}")
runs = [r["running"] for r in readings if "running" in r]
check([r.get("kind") for r in runs][:1] == ["short"] and "extended" in [r.get("kind") for r in runs] and
      all(0 < r.get("percent_remaining", 0) <= 100 for r in runs), f"jmicron: the tests running {runs}")
entries = readings[-1].get("log", []) if readings else []
hours = entries[0].get("power_on_hours") if entries else None
want = [
    {"kind": "extended", "result": "failed_segment", "power_on_hours": hours, "failing_lba": FAILING_LBA},
    {"kind": "short", "result": "aborted_by_host", "power_on_hours": hours, "failing_lba": None},
    {"kind": "short", "result": "passed", "power_on_hours": hours, "failing_lba": None},
]
check([comparable(e) for e in entries] == want and "running" not in readings[-1],
      f"jmicron: the last reading's self-test log {entries}")
failed = entries[0] if entries else {}
check(failed.get("segment") == 2 and failed.get("namespace_id") == 1 and failed.get("status_code_type") == 2 and
      failed.get("status_code") == 0x81, f"jmicron: the failed test's entry {failed}")
check(any(newest(r) == want[2] and "running" not in r for r in readings), "jmicron: no reading showed the short test passed")
check([comparable(e) for e in history] == want[::-1], f"jmicron: the history's self-tests {history}")
# The failed test is a verdict: a Watch reason naming the block, where the passed short test before
# it gave none. The drive's level stays Replace soon: its controller's critical warning, set above,
# outranks it.
judged = [(a["health"].get(jm, {}).get("drive_self_test", {}), a["health"].get(jm, {}).get("assessment", {}))
          for a in answers if "health" in a]


def self_test_reasons(assessment):
    return [(r.get("level"), r.get("message")) for r in assessment.get("reasons", []) if r.get("code") == "self_test_failed"]


last_verdict = judged[-1][1] if judged else {}
check(last_verdict.get("verdict") in ("watch", "replace_soon") and
      self_test_reasons(last_verdict) == [("watch", f"The drive's own self-test failed at block {FAILING_LBA:,}.")],
      f"jmicron: the failed self-test's verdict {last_verdict}")
check(all(not self_test_reasons(a) for r, a in judged if newest(r) == want[2]),
      "jmicron: a reading whose newest test passed gave a failed self-test")
try:
    jm_families = {f.name: f for f in text_string_to_metric_families(read("nvme-self-test.prom"))}
except Exception as e:  # the parser raises ValueError and others on bad lines
    failures.append(f"nvme-self-test.prom doesn't parse: {e!r}")
    jm_families = {}
jm_key = next((d.get("key") for d in root_warned["drives"] if d["id"] == jm), None)
jm_last = [s.labels for s in jm_families["halvora_drive_self_test_last_result"].samples
           if s.labels.get("drive") == jm_key] if "halvora_drive_self_test_last_result" in jm_families else []
check([(x.get("kind"), x.get("result")) for x in jm_last] == [("extended", "failed_segment")],
      f"jmicron: halvora_drive_self_test_last_result {jm_last}")
for metric, value in (("halvora_drive_self_test_last_power_on_hour_stamp", hours), ("halvora_drive_self_test_in_progress", 0)):
    got = [s.value for s in jm_families[metric].samples if s.labels.get("drive") == jm_key] if metric in jm_families else []
    check(got == [value], f"jmicron: {metric} {got}, not {value}")

jm_reasons = [(s.labels.get("code"), s.labels.get("level")) for s in jm_families["halvora_drive_reason_info"].samples
              if s.labels.get("drive") == jm_key] if "halvora_drive_reason_info" in jm_families else []
check(("self_test_failed", "watch") in jm_reasons, f"jmicron: halvora_drive_reason_info {jm_reasons}")

finish()
