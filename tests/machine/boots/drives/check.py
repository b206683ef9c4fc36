# SPDX-License-Identifier: GPL-3.0-or-later
"""The drives boot's checks, on the host, against what the emulated drives were given (the boot's
variables, in the environment) and what QEMU documents its devices report: never against
Halvora's own earlier output.

    check.py RESULTS
Prints each failure and exits 1 when there is one.
"""

import json
import os
import re
import subprocess

from boot_results import (check, failures, finish, load, page, read, results, self_test_cases, smartctl_self_tests,
                          without_times)
from prometheus_client.parser import text_string_to_metric_families

env = os.environ
MIB = 1 << 20
# A return code as the platform writes it: never shown to a person.
HEX = re.compile(r"0x[0-9a-fA-F]+|\b[0-9a-f]{8}\b")


def number(name):
    return int(read(name).strip())


names = dict(line.split("=", 1) for line in read("names.env").split())
root, running, desk, visitor = (load(f) for f in ("root.json", "running.json", "desk.json", "visitor.json"))

# QEMU's NVMe controller reports QEMU's own version as its firmware revision.
qemu_version = re.search(r"version (\S+)", subprocess.run(
    ["qemu-system-x86_64", "--version"], capture_output=True, text=True).stdout).group(1)
kelvin = int(env["nvme_temperature_k"])
warning_c = int(env["nvme_warning_k"]) - 273
critical_c = int(env["nvme_critical_k"]) - 273

# ---- Every drive listed, as it was given to QEMU.
drives = {
    "nvme_a": dict(id=names["nvme_a_disk"], serial=env["nvme_a_serial"], interface="pcie_internal",
                   protocol="nvme", model="QEMU NVMe Ctrl", firmware=qemu_version,
                   capacity=int(env["nvme_a_mib"]) * MIB, medium="ssd"),
    "nvme_b": dict(id=names["nvme_b_disk"], serial=env["nvme_b_serial"], interface="pcie_internal",
                   protocol="nvme", model="QEMU NVMe Ctrl", firmware=qemu_version,
                   capacity=int(env["nvme_b_mib"]) * MIB, medium="ssd"),
    "sata": dict(id=names["sata_disk"], serial=env["sata_serial"], interface="sata", interface_label="SATA",
                 protocol="ata", model=env["sata_model"], firmware=env["sata_firmware"],
                 capacity=int(env["sata_mib"]) * MIB, medium="rotational"),
    # QEMU's SCSI disk behind the USB bridge answers INQUIRY with its fixed product and version.
    "usb": dict(id=names["usb_disk"], serial=env["usb_serial"], interface="usb", interface_label="USB",
                protocol="scsi", model="QEMU HARDDISK", firmware="2.5+", capacity=int(env["usb_mib"]) * MIB),
    "virtio": dict(id=names["virtio_disk"], serial=env["virtio_serial"], interface="other",
                   model="VirtIO Block Device", capacity=int(env["virtio_mib"]) * MIB),
}
listed = {d["serial"]: d for d in root["drives"]}
check(sorted(listed) == sorted(d["serial"] for d in drives.values()), f"the drives listed: {sorted(listed)}")
for name, want in drives.items():
    got = listed.get(want["serial"], {})
    for field, value in want.items():
        check(got.get(field) == value, f"{name}: {field} is {got.get(field)!r}, not {value!r}")

# ---- Each drive's place is one of the by-path names udev gives its disk: where it is attached,
# which a drive put in its stead takes.
by_path = {}
for line in read("by-path.txt").splitlines():
    link, _, disk = line.rpartition(" ")
    by_path.setdefault(disk, set()).add(link)
for name, want in drives.items():
    place = listed.get(want["serial"], {}).get("place")
    check(place in by_path.get(want["id"], set()),
          f"{name}: place {place!r}, not one of udev's by-path names {sorted(by_path.get(want['id'], []))}")

# ---- Without udev's records the SATA disk keeps its whole name (longer than the SCSI layer's 16
# characters), its firmware and its key, taken from the IDENTIFY data the kernel keeps.
bare = {d.get("serial"): d for d in load("no-udev.json").get("drives", [])}
sata_bare = bare.get(env["sata_serial"], {})
for field in ("model", "firmware", "key"):
    check(sata_bare.get(field) == listed.get(env["sata_serial"], {}).get(field),
          f"sata without udev: {field} is {sata_bare.get(field)!r}, with udev "
          f"{listed.get(env['sata_serial'], {}).get(field)!r}")

by_name = {name: want["id"] for name, want in drives.items()}


def report(of, name):
    return of["health"].get(by_name[name], {})


def reasons(r):
    return {(x["code"], x["level"]) for x in r.get("assessment", {}).get("reasons", [])}


# ---- No I/O error count that nothing counted: Linux keeps none of a disk's (a SCSI disk's
# ioerr_cnt also counts every pass-through answer that carries the drive's registers, the health
# read's own among them, on a healthy disk), so no report claims one, 0 or any other.
for name in drives:
    io = report(root, name).get("io_since_boot")
    claimed = sorted(k for k in ("read_errors", "write_errors", "read_retries", "write_retries") if k in (io or {}))
    seen = read(f"ioerr-{name}.txt").strip() if os.path.exists(os.path.join(results, f"ioerr-{name}.txt")) else None
    check(io is not None and "bytes_read" in io and not claimed,
          f"{name}: I/O counters {io} (the kernel's ioerr_cnt: {seen})")

# ---- The NVMe health log and identify data, and the warnings set at boot and while running.
check(names.get("nvme_b_nsid") == "2", f"controller B's disk isn't on namespace 2: {names.get('nvme_b_nsid')}")
for name in ("nvme_a", "nvme_b"):
    r = report(root, name)
    nvme = r.get("nvme", {})
    check(r.get("source") == "nvme", f"{name}: source {r.get('source')}, unavailable {r.get('unavailable')}")
    check(nvme.get("smart", {}).get("temperature_kelvin") == kelvin, f"{name}: temperature {nvme.get('smart')}")
    identify = nvme.get("identify", {})
    for field, value in (("model", "QEMU NVMe Ctrl"), ("serial", drives[name]["serial"]),
                         ("firmware", qemu_version), ("warning_temp_celsius", warning_c),
                         ("critical_temp_celsius", critical_c), ("pci_vendor_id", 0x1B36),
                         ("nvme_version", "1.4")):
        check(identify.get(field) == value, f"{name}: identify {field} is {identify.get(field)!r}, not {value!r}")
    # The disk's own namespace, whichever it is: its size in 512-byte blocks.
    blocks = drives[name]["capacity"] // 512
    namespace = nvme.get("namespace", {})
    check(namespace.get("size_blocks") == blocks and namespace.get("block_size") == 512,
          f"{name}: namespace {namespace}, not {blocks} blocks of 512 bytes")
    check(r.get("temperature_limits") == {"warning_celsius": warning_c, "critical_celsius": critical_c},
          f"{name}: temperature limits {r.get('temperature_limits')}")

warnings = (
    # report, drive, critical warning, reasons it must give (with the verdict Replace soon when one is)
    (root, "nvme_a", 0, set()),
    (root, "nvme_b", int(env["nvme_b_warning"]), {("read_only", "replace")}),
    (running, "nvme_a", int(env["nvme_a_running_warning"]), {("reliability_degraded", "replace")}),
    (running, "nvme_b", int(env["nvme_b_warning"]) | 2, {("read_only", "replace"), ("temperature", "watch")}),
)
for of, name, bits, wanted in warnings:
    r = report(of, name)
    when = "at boot" if of is root else "while running"
    got = r.get("nvme", {}).get("smart", {}).get("critical_warning")
    check(got == bits, f"{name} {when}: critical warning {got}, not {bits}")
    check(wanted <= reasons(r), f"{name} {when}: reasons {sorted(reasons(r))}, not all of {sorted(wanted)}")
    replace = any(level == "replace" for _, level in reasons(r))
    check(replace == any(level == "replace" for _, level in wanted), f"{name} {when}: reasons {sorted(reasons(r))}")
    check((r.get("assessment", {}).get("verdict") == "replace_soon") == replace, f"{name} {when}: {r.get('assessment')}")
# The temperature bit set by a threshold below the drive's temperature, which is below the limit in
# its identify data: the reason says the drive reports a warning, not numbers that contradict it.
temperature = [x["message"] for x in report(running, "nvme_b").get("assessment", {}).get("reasons", [])
               if x["code"] == "temperature"]
check(temperature == ["The drive reports a temperature warning."], f"nvme_b's temperature reason: {temperature}")

# ---- The ATA disk: QEMU's IDE SMART attribute table (id, flags, value, worst, raw, threshold),
# the return status, the self-test state and IDENTIFY.
qemu_attributes = [(1, 0x03, 100, 100, 0, 6), (3, 0x03, 100, 100, 16, 0), (4, 0x02, 100, 100, 100, 20),
                   (5, 0x03, 100, 100, 0, 36), (9, 0x03, 100, 100, 1, 0), (12, 0x03, 100, 100, 0, 0),
                   (190, 0x03, 69, 69, 0x1F1F001F, 50)]
sata = report(root, "sata")
ata = sata.get("ata", {})
check(sata.get("source") == "ata", f"sata: source {sata.get('source')}, unavailable {sata.get('unavailable')}")
got = [(a["id"], a["flags"], a["value"], a["worst"], a["raw"], a["threshold"]) for a in ata.get("attributes", [])]
check(got == qemu_attributes, f"sata: attributes {got}")
check(ata.get("threshold_exceeded") is False and ata.get("checksum_ok") is True, f"sata: status {ata}")
check(ata.get("self_test_code") == 0, f"sata: self-test {ata.get('self_test_code')} {ata.get('self_test')}")
identify = ata.get("identify", {})
for field, value in (("model", env["sata_model"]), ("serial", env["sata_serial"]), ("firmware", env["sata_firmware"]),
                     ("rotation_rate", int(env["sata_rpm"])), ("sectors", int(env["sata_mib"]) * MIB // 512)):
    check(identify.get(field) == value, f"sata: IDENTIFY {field} is {identify.get(field)!r}, not {value!r}")
# The airflow temperature's raw value holds 31 °C; the power-on hours' raw value 1.
values = sata.get("values", {})
check(values.get("temperature_celsius") == 31 and values.get("power_on_hours") == 1, f"sata: values {values}")
check(sata.get("assessment", {}).get("verdict") == "good", f"sata: {sata.get('assessment')}")

# ---- The disks whose connection passes no health requests say why, in Linux words, naming the
# connection as the drive list does.
for name, bus in (("usb", "USB"), ("virtio", None)):
    r = report(root, name)
    reason = r.get("unavailable", {}).get("reason", "")
    # The virtio disk's reason names its bus as its interface label does.
    bus = bus or "(" + listed.get(drives[name]["serial"], {}).get("interface_label", "") + ")"
    check(r.get("source") == "none" and bus in reason, f"{name}: {r.get('unavailable')} doesn't name {bus}")
    check(not re.search(r"\bMac|macOS", reason), f"{name}: the reason names the Mac: {reason}")


# ---- The person at the desk, through pkexec and the installed helper: the same report as root's,
# apart from the times.
calls = read("pkexec-calls.log").splitlines()
check(any(c.startswith("desk ") for c in calls), "the person at the desk never went through pkexec")
check(desk["drives"] == running["drives"], "the person at the desk lists other drives than root")
for name, drive in by_name.items():
    mine, roots = without_times(desk["health"].get(drive)), without_times(running["health"].get(drive))
    check(mine == roots, f"{name}: the report through the helper differs from root's: {json.dumps(mine)[:400]}")

# ---- A user without the rule: the Linux sentence for every drive the helper would read, asked at
# most once by the engine and once by the metrics mode, which says needs_permission at once.
# The sentences themselves are the unit tests' to check: here the cause, and that no code is shown.
for name in ("nvme_a", "nvme_b", "sata"):
    why = visitor["health"].get(by_name[name], {}).get("unavailable", {})
    check(why.get("cause") == "permission" and why.get("detail") and not HEX.search(why.get("detail", "")),
          f"{name} for a user without the rule: {why}")
check(number("visitor-engine.calls") <= 1, f"the engine asked {number('visitor-engine.calls')} times")
check(number("visitor-metrics.calls") <= 1, f"the metrics mode asked {number('visitor-metrics.calls')} times")
check(number("visitor-metrics.status") == 0, f"the metrics mode for a user without the rule: {read('visitor-metrics.err')}")
# pkexec's route may take 120 s: a run that waited for it didn't answer at once.
check(number("visitor-metrics.ms") < 60000, f"the metrics mode waited {number('visitor-metrics.ms')} ms")


def metric_families(name):
    try:
        return {f.name: f for f in text_string_to_metric_families(read(name))}
    except Exception as e:  # the parser raises ValueError and others on bad lines
        failures.append(f"{name} doesn't parse: {e!r}")
        return {}


def samples(families, family, key):
    # The parser names a counter's family without its "_total".
    f = families.get(family) or families.get(family.removesuffix("_total"))
    return [s for s in (f.samples if f else []) if s.labels.get("drive") == key]


def series(families, family, key, label=None):
    """The value (or a label's value) of the drive's series in the family; None when there is none."""
    for s in samples(families, family, key):
        return s.labels.get(label) if label else s.value
    return None


keys = {name: listed.get(want["serial"], {}).get("key") for name, want in drives.items()}
refused = metric_families("visitor.prom")
for name in ("nvme_a", "nvme_b", "sata"):
    reason = series(refused, "halvora_drive_health_unreadable_info", keys[name], "reason")
    check(reason == "needs_permission", f"{name}'s metrics for a user without the rule: {reason}")

# ---- The metrics mode as root: its text parses with the Prometheus client's parser, and its values
# are the C interface's report of each drive (read just before it).
check(number("root-metrics.status") == 0, f"the metrics mode as root: {read('root-metrics.err')}")
families = metric_families("root.prom")
unreadable = {"usb": "usb_bridge", "virtio": "no_health_interface"}
levels = {"good": 0, "watch": 1, "replace_soon": 2}


def ratio(percent):
    return None if percent is None else percent / 100


for name, want in drives.items():
    key, r, d = keys[name], report(running, name), listed.get(want["serial"], {})
    v, nvme, limits = r.get("values", {}), r.get("nvme", {}), r.get("temperature_limits", {})
    info = {label: series(families, "halvora_drive_info", key, label)
            for label in ("model", "serial", "firmware", "device", "interface", "protocol")}
    check(info == {"model": d.get("model"), "serial": d.get("serial"), "firmware": d.get("firmware", ""),
                   "device": d.get("id"), "interface": d.get("interface_label"), "protocol": d.get("protocol")},
          f"{name}: halvora_drive_info {info}")
    readable = "unavailable" not in r
    expected = {
        "halvora_drive_health_readable": 1 if readable else 0,
        "halvora_drive_level": levels.get(r.get("assessment", {}).get("verdict")),
        "halvora_drive_temperature_celsius": v.get("temperature_celsius"),
        "halvora_drive_temperature_warning_celsius": limits.get("warning_celsius"),
        "halvora_drive_temperature_critical_celsius": limits.get("critical_celsius"),
        "halvora_drive_wear_used_ratio": ratio(v.get("percentage_used")),
        "halvora_drive_available_spare_ratio": ratio(v.get("available_spare")),
        "halvora_drive_available_spare_threshold_ratio": ratio(nvme.get("smart", {}).get("available_spare_threshold")),
        "halvora_drive_power_on_seconds_total": None if v.get("power_on_hours") is None else v["power_on_hours"] * 3600,
        "halvora_drive_read_bytes_total": v.get("bytes_read"),
        "halvora_drive_written_bytes_total": v.get("bytes_written"),
        "halvora_drive_media_errors_total": v.get("media_errors"),
        "halvora_drive_unsafe_shutdowns_total": v.get("unsafe_shutdowns"),
        "halvora_drive_power_cycles_total": v.get("power_cycles"),
        "halvora_drive_error_log_entries_total": v.get("error_log_entries"),
        "halvora_drive_nvme_critical_warning": nvme.get("smart", {}).get("critical_warning"),
        "halvora_drive_reallocated_sectors_total": v.get("reallocated"),
        "halvora_drive_pending_sectors": v.get("pending"),
        "halvora_drive_offline_uncorrectable_sectors": v.get("offline_uncorrectable"),
        "halvora_drive_reported_uncorrectable_errors_total": v.get("reported_uncorrectable"),
        "halvora_drive_crc_errors_total": v.get("crc_errors"),
        "halvora_drive_self_test_status": r.get("ata", {}).get("self_test_code"),
    }
    for family, value in expected.items():
        got = series(families, family, key)
        check(got == value, f"{name}: {family} is {got}, the C interface says {value}")
    codes = {(s.labels["code"], s.labels["level"]) for s in samples(families, "halvora_drive_reason_info", key)}
    check(codes == reasons(r), f"{name}: reasons {sorted(codes)} in the metrics, {sorted(reasons(r))} in the report")
    why = series(families, "halvora_drive_health_unreadable_info", key, "reason")
    check(why == unreadable.get(name), f"{name}: unreadable reason {why}, not {unreadable.get(name)}")

# ---- The installed helper on the real nodes: the whole disks read, one block for each drive
# asked for; everything else refused untouched (a "refused" block, or nothing at all for
# arguments outside its shapes) and a missing disk "gone".
for line in read("helper.tsv").splitlines():
    case, expected, status, words, said = (line.split("\t") + [""] * 5)[:5]
    out = read(f"helper-{case}.out")
    lines = out.splitlines()
    heads = [l for l in lines if l.startswith("halvora-read-health ")]
    if expected == "usage":
        check(status == "64" and words in said, f"the helper, {case}: status {status} ({said}), not 64")
        check(out == "", f"the helper, {case}: printed {out[:120]!r} while refusing")
        continue
    check(status == "0" and words in said, f"the helper, {case}: status {status} ({said}), not 0")
    if expected == "read":
        asked = 3 if case == "round" else 1
        ends = [l for l in lines if l == "end"]
        check(len(heads) == asked and len(ends) == asked and lines and lines[0] in heads and lines[-1] == "end",
              f"the helper, {case}: printed {out[:120]!r}, not {asked} whole block(s)")
    else:
        check(len(heads) == 1 and lines[1:] == [expected], f"the helper, {case}: printed {out!r}, not one {expected} block")

# ---- The drive's own self-test on the SATA disk. QEMU's AHCI disk runs a short or an extended
# test at once and logs it as completed without error; it takes no abort (nothing runs to stop).
# Each case in order: its exit status, words its first line must hold, and the test (the LBA low
# it was started with) whose entry it adds at the top of the disk's log; None: the log stays as it
# was. pkexec refuses a user no rule grants the self-test's action, the person at the desk too
# while only the read-health action is granted, with its own sentence and status 127.
NOT_AUTHORIZED = "Not authorized"
SELF_TESTS = (
    ("before", 0, "", None),
    ("root-short", 0, "", 1),
    ("root-extended", 0, "", 2),
    ("root-abort", 1, "didn't take the abort self-test command", None),
    ("desk-without-rule", 127, NOT_AUTHORIZED, None),
    ("visitor", 127, NOT_AUTHORIZED, None),
    ("desk-short", 0, "", 1),
    ("desk-extended", 0, "", 2),
)


# ---- Hooks for Halvora's own self-test (cases.sh's, each once the installed build has its part).
# The engine's: its starts reached the disk, its refusal says why in words; the reading's
# drive_self_test log and the history's self-tests equal what smartctl read of the same log last;
# QEMU's NVMe controller is offered none, and the reading says why. The command line's: its start
# reached the disk, its refusal says why in words, and the metrics give smartctl's newest entry.
ENGINE_SELF_TESTS = (
    ("engine-root-short", 0, "", 1),
    ("engine-desk-extended", 0, "", 2),
    ("engine-visitor", 0, "", None),
)
CLI_SELF_TESTS = (
    ("cli-root-short", 0, "", 1),
    ("cli-visitor", 1, "", None),
)
ATA_KINDS = {0: "offline", 1: "short", 2: "extended", 3: "conveyance", 4: "selective"}
ATA_RESULTS = ("passed", "aborted_by_host", "interrupted_by_reset", "fatal_error", "failed", "failed_electrical",
               "failed_servo", "failed_read", "failed_handling_damage")


def smartctl_last(name):
    """smartctl's reading after the case NAME, in the words of Halvora's readings, newest first."""
    def words(entry):
        code = entry["status"] >> 4
        return {"kind": ATA_KINDS.get(entry["test"] & 0x7F, "vendor_specific"),
                "result": ATA_RESULTS[code] if code < len(ATA_RESULTS) else "in_progress" if code == 15 else "unknown",
                "power_on_hours": entry["power_on_hours"], "failing_lba": entry["failing_lba"] or None}
    return [words(e) for e in smartctl_self_tests(f"self-test-{name}.sata.smartctl.json") or []]


def comparable(entry):
    return {k: entry.get(k) for k in ("kind", "result", "power_on_hours", "failing_lba")}


def engine_self_test_checks():
    for name, done in (("engine-root-short", True), ("engine-desk-extended", True), ("engine-visitor", False)):
        answer = json.loads(read(f"self-test-{name}.out") or "{}")
        refused = answer.get("refused", "")
        check(answer.get("done") is done and bool(refused) != done and not HEX.search(refused),
              f"the engine's self-test, {name}: {answer}")
    lines = read("engine-self-test-health.json").splitlines() + ["{}", "[]"]
    reading = json.loads(lines[0])
    smartctl = smartctl_last("engine-visitor")
    sata_test = reading.get("health", {}).get(names["sata_disk"], {}).get("drive_self_test", {})
    check([comparable(e) for e in sata_test.get("log", [])] == smartctl,
          f"sata: the reading's self-test log {sata_test.get('log')}, smartctl read {smartctl}")
    check({"short", "extended"} <= set(sata_test.get("offered", [])), f"sata: self-tests offered {sata_test}")
    if os.path.exists(os.path.join(results, "history-self-test.ran")):
        # History keeps an entry once; QEMU's disk logs every test with the same power-on hours.
        history = json.loads(lines[1])
        check(sorted(map(json.dumps, map(comparable, history))) == sorted(set(map(json.dumps, smartctl))),
              f"sata: the history's self-tests {history}, smartctl read {smartctl}")
    nvme_test = reading.get("health", {}).get(names["nvme_a_disk"], {}).get("drive_self_test", {})
    check(nvme_test.get("offered") == [] and "QEMU NVMe Ctrl" in nvme_test.get("why_not", ""),
          f"nvme_a: self-tests {nvme_test}")


def cli_self_test_checks():
    said = read("self-test-cli-visitor.err").strip()
    check(said and not HEX.search(said), f"--drive-self-test for a user without the rule said {said!r}")
    families = metric_families("self-test.prom")
    smartctl = smartctl_last("cli-visitor")
    key, newest = keys["sata"], smartctl[0] if smartctl else {}
    last = [s.labels for s in samples(families, "halvora_drive_self_test_last_result", key)]
    check([(x.get("kind"), x.get("result")) for x in last] == [(newest.get("kind"), newest.get("result"))],
          f"sata: halvora_drive_self_test_last_result {last}, smartctl's newest {newest}")
    hours = series(families, "halvora_drive_self_test_last_power_on_hour_stamp", key)
    check(hours == newest.get("power_on_hours"), f"sata: halvora_drive_self_test_last_power_on_hour_stamp {hours}")
    running = series(families, "halvora_drive_self_test_in_progress", key)
    check(running == 0, f"sata: halvora_drive_self_test_in_progress {running}")


# ---- A file system the kernel made read-only after an error (cases.sh's, once the engine has its
# self-test): the mount table and ext4's count show what the kernel did; the reading offers no
# self-test and says why, naming the mount, and a start is refused with that sentence, by the engine
# and the command line, with nothing sent to the disk; an abort isn't refused for it; once the file
# system is unmounted, a start reaches the disk.
READ_ONLY = (f"The system mounted /mnt/halvora-data on \u201c{env['sata_model']}\u201d read-only after an error; "
             "check the drive's file system before running a self-test.")


def read_only_checks():
    fields = read("read-only.mountinfo").split()
    dash = fields.index("-") if "-" in fields else len(fields)
    mount_options = fields[5].split(",") if len(fields) > 5 else []
    super_options = fields[dash + 3].split(",") if len(fields) > dash + 3 else []
    # Debian's kernel keeps the file system writable underneath and shows no sign of the state in the
    # mount table: errors=remount-ro, mounted so, stands for it.
    check(fields[dash + 1:dash + 2] == ["ext4"] and "rw" in mount_options and
          {"ro", "emergency_ro", "errors=remount-ro"} & set(super_options),
          f"the mount after the error: {' '.join(fields)}")
    check(number("read-only.errors_count") > 0, "ext4 counted no error")
    check("Read-only file system" in read("read-only.touch"), f"a write after the error: {read('read-only.touch')!r}")

    def answers(name):
        return [json.loads(line) for line in read(f"self-test-{name}.out").splitlines()] + [{}, {}]

    reading, answer = answers("engine-read-only")[:2]
    sata_test = reading.get("health", {}).get(names["sata_disk"], {}).get("drive_self_test", {})
    check(sata_test.get("offered") == [] and sata_test.get("why_not") == READ_ONLY,
          f"sata, read-only after an error: self-tests {sata_test}")
    check(answer == {"done": False, "refused": READ_ONLY}, f"sata, read-only after an error: the start {answer}")
    stop = answers("engine-read-only-abort")[0]
    check(stop == {"done": False, "refused": f"\u201c{env['sata_model']}\u201d isn't running a self-test."},
          f"sata, read-only after an error: the abort {stop}")
    if os.path.exists(os.path.join(results, "self-test-cli-read-only.err")):
        said = read("self-test-cli-read-only.err")
        check(READ_ONLY in said, f"--drive-self-test, read-only after an error, said {said!r}")
    reading, answer = answers("engine-unmounted")[:2]
    sata_test = reading.get("health", {}).get(names["sata_disk"], {}).get("drive_self_test", {})
    check("short" in sata_test.get("offered", []) and "why_not" not in sata_test,
          f"sata, unmounted: self-tests {sata_test}")
    check(answer == {"done": True}, f"sata, unmounted: the start {answer}")


if os.path.exists(os.path.join(results, "engine-self-test.ran")):
    SELF_TESTS += ENGINE_SELF_TESTS
    engine_self_test_checks()
if os.path.exists(os.path.join(results, "cli-self-test.ran")):
    SELF_TESTS += CLI_SELF_TESTS
    cli_self_test_checks()
if os.path.exists(os.path.join(results, "engine-self-test.ran")):
    check(not os.path.exists(os.path.join(results, "read-only.failed")),
          "no ext4 file system could be made and mounted on the SATA disk's partition")
if os.path.exists(os.path.join(results, "read-only-self-test.ran")):
    SELF_TESTS += (("engine-read-only", 0, "", None), ("engine-read-only-abort", 0, "", None))
    if os.path.exists(os.path.join(results, "cli-self-test.ran")):
        SELF_TESTS += (("cli-read-only", 1, "", None),)
    SELF_TESTS += (("engine-unmounted", 0, "", 1),)
    read_only_checks()
self_test_cases(SELF_TESTS, ["sata"])

# QEMU's NVMe controller offers no Device Self-test: bit 4 of Optional Admin Command Support
# (Identify Controller bytes 257:256) is clear, as smartctl reads it too.
identify = page("nvme-a.identify-controller") or b""
oacs = int.from_bytes(identify[256:258], "little") if len(identify) == 4096 else None
check(oacs is not None and not oacs & 0x10, f"controller A's OACS is {oacs}: it offers a Device Self-test")
smartctl_oacs = re.search(r"Optional Admin Commands \((0x[0-9a-fA-F]+)\)", read("nvme-a-capabilities.smartctl.txt"))
check(smartctl_oacs and int(smartctl_oacs.group(1), 16) == oacs, f"controller A's OACS, as smartctl reads it: "
      f"{smartctl_oacs and smartctl_oacs.group(1)}, read directly: {oacs}")

# ---- The disk plugged in while the watch ran: its first report, from the watch's first scan after
# udev's events, has its model and serial, its file system's label and each partition's type from
# its entry in the table (udev's facts, which a scan before udev's events would miss; a partition's
# name comes in the same record of udev's, though a drive's report doesn't carry it), and then the
# disk went.
if os.path.exists(os.path.join(results, "hotplug.failed")):
    check(False, f"hot-plug: {read('hotplug.failed').strip()}")
else:
    try:
        plugged = json.loads(read("hotplug.json"))["drive"]
        removed = json.loads(read("hotplug-removed.json"))
    except (OSError, ValueError, KeyError) as e:
        plugged, removed = {}, {}
        check(False, f"hot-plug: {e}")
    check((plugged.get("model"), plugged.get("serial")) == (env["hotplug_model"], env["hotplug_serial"]),
          f"the plugged disk's model and serial: {plugged.get('model')}, {plugged.get('serial')}")
    volumes = sorted(plugged.get("volumes", []), key=lambda v: v.get("bsd_name", ""))
    seen = [(v.get("name"), v.get("filesystem"), v.get("content")) for v in volumes]
    expected = [(env["hotplug_label"], "ext4", "Linux Filesystem"), (None, None, "Linux Filesystem")]
    check(seen == expected, f"the plugged disk's partitions: {seen}, not {expected}")
    check(removed.get("id") == plugged.get("id"), f"removed {removed.get('id')}, plugged {plugged.get('id')}")

# ---- The package, when the build's package was the install: purged, nothing of it left.
if os.path.exists(os.path.join(results, "purge-left.txt")):
    left = read("purge-left.txt").strip()
    check(left == "", f"left after dpkg --purge: {left}")

finish()
