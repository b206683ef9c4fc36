# SPDX-License-Identifier: GPL-3.0-or-later
"""Reads the text of `halvora --metrics` back with the Prometheus client's own parser.

    metrics_check.py demo FILE        the demo's families and values
    metrics_check.py parses FILE      any run: every line parses, every drive series well-formed
    metrics_check.py labels DRIVER    hostile label values through metrics_labels_driver
    metrics_check.py selftest DRIVER  the drive's own self-test from engine reports through
                                      metrics_labels_driver --reports
    metrics_check.py samples HISTORY COUNT
                                      the history file holds COUNT samples for every drive in it
    metrics_check.py age FILE SECONDS
                                      moves every sample of the history file, or every time of a
                                      file of times by drive, SECONDS into the past
    metrics_check.py value FILE FAMILY MODEL
                                      prints the value of the drive with that model ("none")
    metrics_check.py info FILE LABEL MODEL
                                      prints a label of the drive's info series (the key: "drive")
    metrics_check.py label FILE FAMILY LABEL MODEL
                                      prints a label of the drive's series in the family ("none")
    metrics_check.py value FILE FAMILY -
                                      prints the value of a series without labels ("none")
Prints what is wrong and exits 1; exits 0 when all holds.
"""

import json
import math
import subprocess
import sys
import tempfile

from prometheus_client.parser import text_string_to_metric_families

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def families_of(text):
    """The families by name, each line parsed; a parse error is a failure of its own."""
    try:
        return {f.name: f for f in text_string_to_metric_families(text)}
    except Exception as e:  # the parser raises ValueError and others on bad lines
        failures.append(f"the text doesn't parse: {e!r}")
        return {}


def values(families, name, label="drive"):
    """{label value: sample value} of one family."""
    family = families.get(name)
    if family is None:
        return {}
    return {s.labels.get(label): s.value for s in family.samples}


def check_well_formed(families, text):
    # Every line is a comment or a series; every series of a drive metric names the drive.
    for line in text.splitlines():
        check(line and not line.isspace(), "an empty line")
    for f in families.values():
        check(f.documentation, f"{f.name} has no HELP")
        check(f.type in ("gauge", "counter"), f"{f.name} is a {f.type}")
        check(f.samples, f"{f.name} has HELP and TYPE but no series")
        for s in f.samples:
            check(math.isfinite(s.value), f"{s.name} {s.labels} is {s.value}")
            if f.name.startswith("halvora_drive_") and f.name != "halvora_drive_key_collisions":
                check(s.labels.get("drive"), f"{s.name} without a drive: {s.labels}")
    # No series twice (a node exporter refuses the whole file then).
    seen = set()
    for f in families.values():
        for s in f.samples:
            key = (s.name, tuple(sorted(s.labels.items())))
            check(key not in seen, f"{key} twice")
            seen.add(key)
    info = families.get("halvora_drive_info")
    drives = {s.labels["drive"] for s in info.samples} if info else set()
    count = values(families, "halvora_metrics_drives", None).get(None)
    check(count == len(drives), f"halvora_metrics_drives is {count}, the info lists {len(drives)}")


def check_demo(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    families = families_of(text)
    check_well_formed(families, text)

    info = {s.labels["model"]: s.labels for s in families["halvora_drive_info"].samples}
    check("Disk Image" not in info, "the disk image is listed")
    check(len(info) == 7, f"{len(info)} drives listed, not the demo's seven physical ones")
    key = {model: labels["drive"] for model, labels in info.items()}

    pro = info["Samsung SSD 990 PRO 2TB"]
    check(pro["interface"] == "Thunderbolt or USB4", f"990 PRO interface {pro['interface']}")
    check(pro["protocol"] == "nvme", f"990 PRO protocol {pro['protocol']}")
    check(pro["internal"] == "false", f"990 PRO internal {pro['internal']}")
    check(pro["serial"] == "S7DNNJ0W000000A", f"990 PRO serial {pro['serial']}")
    check(pro["name"] != "", "990 PRO without a name")
    check(info["APPLE SSD AP1024R"]["internal"] == "true", "the internal drive isn't internal")
    # The kernel's name and the firmware, to join node_exporter's disk series.
    check(pro["device"] == "disk4", f"990 PRO device {pro['device']}")
    check(pro["firmware"] == "4B2QJXD7", f"990 PRO firmware {pro['firmware']}")
    check(info["ST2000DM008-2FR102"]["firmware"] == "0001", "Seagate firmware")

    level = values(families, "halvora_drive_level")
    readable = values(families, "halvora_drive_health_readable")
    check(level.get(key["Samsung SSD 990 PRO 2TB"]) == 1, f"990 PRO level {level.get(key['Samsung SSD 990 PRO 2TB'])}")
    check(level.get(key["CT4000P3PSSD8"]) == 2, f"Crucial level {level.get(key['CT4000P3PSSD8'])}")
    check(level.get(key["ST2000DM008-2FR102"]) == 2, f"Seagate level {level.get(key['ST2000DM008-2FR102'])}")
    check(level.get(key["APPLE SSD AP1024R"]) == 0, f"internal level {level.get(key['APPLE SSD AP1024R'])}")

    wear = values(families, "halvora_drive_wear_used_ratio")
    check(wear.get(key["Samsung SSD 990 PRO 2TB"]) == 0.92, f"990 PRO wear {wear.get(key['Samsung SSD 990 PRO 2TB'])}")
    spare = values(families, "halvora_drive_available_spare_ratio")
    threshold = values(families, "halvora_drive_available_spare_threshold_ratio")
    check(spare.get(key["Samsung SSD 990 PRO 2TB"]) == 1.0, "990 PRO spare")
    check(threshold.get(key["Samsung SSD 990 PRO 2TB"]) == 0.1, "990 PRO spare threshold")
    temperature = values(families, "halvora_drive_temperature_celsius")
    warning = values(families, "halvora_drive_temperature_warning_celsius")
    check(temperature.get(key["Samsung SSD 990 PRO 2TB"]) == 44, "990 PRO temperature")
    check(warning.get(key["Samsung SSD 990 PRO 2TB"]) == 82, "990 PRO warning temperature")
    power = values(families, "halvora_drive_power_on_seconds")  # counters lose "_total" in the family
    check(power.get(key["Samsung SSD 990 PRO 2TB"]) == 14230 * 3600, "990 PRO power-on seconds")
    written = values(families, "halvora_drive_written_bytes")
    check(written.get(key["Samsung SSD 990 PRO 2TB"]) == 1171875000 * 512000, "990 PRO bytes written")
    media = values(families, "halvora_drive_media_errors")
    check(media.get(key["CT4000P3PSSD8"]) == 12, "Crucial media errors")
    unsafe = values(families, "halvora_drive_unsafe_shutdowns")
    check(unsafe.get(key["CT4000P3PSSD8"]) == 23, "Crucial unsafe shutdowns")
    reallocated = values(families, "halvora_drive_reallocated_sectors")
    pending = values(families, "halvora_drive_pending_sectors")
    offline = values(families, "halvora_drive_offline_uncorrectable_sectors")
    check(reallocated.get(key["ST2000DM008-2FR102"]) == 3816, "Seagate reallocated sectors")
    check(pending.get(key["ST2000DM008-2FR102"]) == 64, "Seagate pending sectors")
    check(offline.get(key["ST2000DM008-2FR102"]) == 64, "Seagate offline uncorrectable sectors")
    check(pending.get(key["WDC WD40EFRX-68N32N0"]) == 8, "WD pending sectors")
    # The raw counters, in base units; the temperature limits of every readable drive (the engine's
    # own for ATA: 55 °C for a hard disk).
    check(values(families, "halvora_drive_power_cycles").get(key["CT4000P3PSSD8"]) == 1203, "Crucial power cycles")
    check(values(families, "halvora_drive_error_log_entries").get(key["CT4000P3PSSD8"]) == 37, "Crucial error log")
    check(values(families, "halvora_drive_nvme_critical_warning").get(key["CT4000P3PSSD8"]) == 0, "Crucial warning bits")
    uncorrectable = values(families, "halvora_drive_reported_uncorrectable_errors")
    check(uncorrectable.get(key["ST2000DM008-2FR102"]) == 412, "Seagate reported uncorrectable")
    check(values(families, "halvora_drive_crc_errors").get(key["WDC WD40EFRX-68N32N0"]) == 0, "WD CRC errors")
    check(key["ST2000DM008-2FR102"] in values(families, "halvora_drive_self_test_status"), "Seagate self-test")
    check(warning.get(key["ST2000DM008-2FR102"]) == 55, f"Seagate warning {warning.get(key['ST2000DM008-2FR102'])}")
    for model in ("Samsung SSD 990 PRO 2TB", "CT4000P3PSSD8", "ST2000DM008-2FR102", "WDC WD40EFRX-68N32N0",
                  "APPLE SSD AP1024R"):
        check(key[model] in warning, f"{model} without a warning temperature")
    check(families["halvora_drive_power_cycles"].type == "counter", "power cycles not a counter")
    check(families["halvora_drive_nvme_critical_warning"].type == "gauge", "warning bits not a gauge")

    # The verdict's reasons by code, one series each.
    reason_codes = {}
    for s in families["halvora_drive_reason_info"].samples:
        reason_codes.setdefault(s.labels["drive"], {})[s.labels["code"]] = s.labels["level"]
    check(reason_codes.get(key["CT4000P3PSSD8"], {}).get("media_errors_rising") == "replace",
          f"Crucial reasons {reason_codes.get(key['CT4000P3PSSD8'])}")
    check(reason_codes.get(key["Samsung SSD 990 PRO 2TB"], {}).get("life_mostly_used") == "watch",
          f"990 PRO reasons {reason_codes.get(key['Samsung SSD 990 PRO 2TB'])}")
    check(key["APPLE SSD AP1024R"] not in reason_codes or
          set(reason_codes[key["APPLE SSD AP1024R"]].values()) == {"info"}, "the Good drive has a reason above info")

    # When each drive was last read: this run, for every drive read; none for one never read.
    last_read = values(families, "halvora_drive_health_last_read_timestamp_seconds")
    stamp = values(families, "halvora_metrics_last_run_timestamp_seconds", None).get(None, 0)
    for model in ("Samsung SSD 990 PRO 2TB", "CT4000P3PSSD8", "ST2000DM008-2FR102", "APPLE SSD AP1024R"):
        check(0 <= stamp - last_read.get(key[model], 0) < 60, f"{model} last read {last_read.get(key[model])}")
    check(key["PSSD T7"] not in last_read, "a drive never read has a last read")
    check("halvora_history_readable" not in families, "a history's state without a data folder")
    build = families["halvora_build_info"].samples
    check(len(build) == 1 and build[0].labels.get("version") and build[0].labels.get("build"), f"build info {build}")

    # Values a drive doesn't have are left out, not zero.
    check(key["ST2000DM008-2FR102"] not in spare, "an ATA drive with a spare ratio")
    check(key["ST2000DM008-2FR102"] not in wear, "a hard disk with a wear ratio")

    # The USB drives without health data: listed, unreadable, with the engine's reason; a level
    # only where the engine still gives a verdict (the Ultra Fit's read errors since it came).
    reason_of = {s.labels["drive"]: s.labels["reason"] for s in families["halvora_drive_health_unreadable_info"].samples}
    for model in ("PSSD T7", "Ultra Fit"):
        check(readable.get(key[model]) == 0, f"{model} readable {readable.get(key[model])}")
        check(key[model] not in temperature, f"{model} has a temperature")
        check(reason_of.get(key[model]) == "usb_bridge", f"{model}'s reason: {reason_of.get(key[model])}")
    check(key["PSSD T7"] not in level, "PSSD T7 has a level")
    check(level.get(key["Ultra Fit"]) == 1, f"Ultra Fit level {level.get(key['Ultra Fit'])}")
    check(len(reason_of) == 2, f"unreadable drives {sorted(reason_of)}")
    for model in ("Samsung SSD 990 PRO 2TB", "CT4000P3PSSD8", "ST2000DM008-2FR102", "APPLE SSD AP1024R"):
        check(readable.get(key[model]) == 1, f"{model} unreadable")

    for name in ("halvora_metrics_last_run_timestamp_seconds", "halvora_metrics_duration_seconds"):
        check(name in families, f"no {name}")
    stamp = values(families, "halvora_metrics_last_run_timestamp_seconds", None).get(None, 0)
    check(stamp > 1.7e9, f"last run {stamp}")


def check_parses(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    check_well_formed(families_of(text), text)


def printable(raw):
    """What a label value must read back as: the bytes as UTF-8, each stretch that isn't replaced,
    and every control character but the line feed replaced."""
    text = raw.decode("utf-8", errors="replace")
    return "".join("\ufffd" if (ord(c) < 0x20 and c != "\n") or 0x7F <= ord(c) <= 0x9F else c for c in text)


# Model (and serial) and name of each drive, as bytes.
HOSTILE = [
    (b'quote " and "', b'"Backup" drive'),
    (b"back\\slash \\n \\", b"C:\\Users\\me\\"),
    (b"line\nfeed\n", b"two\nlines"),
    (b"tab\tcr\rnul\x00bell\x07esc\x1bdel\x7f", b"c1 \xc2\x85 \xc2\x9f end"),
    (b"cut short \xe6\x9d", b"invalid \xff\xfe bytes"),
    (b"overlong \xc0\xaf surrogate \xed\xa0\x80", b"beyond \xf4\x90\x80\x80 max"),
    (b'}{ drive="x"} 1', b"# HELP halvora_drive_info spoof"),
    ("Grüße – 東芝 🙂".encode(), "¡Ñandú! ✓".encode()),
    (b"", b""),
]


def check_labels(driver):
    arguments = []
    for model, name in HOSTILE:
        arguments += [model.hex() or "", name.hex() or ""]
    text = subprocess.run([driver, *arguments], check=True, capture_output=True).stdout.decode("utf-8")
    families = families_of(text)
    check_well_formed(families, text)
    info = {s.labels["drive"]: s.labels for s in families["halvora_drive_info"].samples}
    reasons = {s.labels["drive"]: s.labels["reason"] for s in families["halvora_drive_health_unreadable_info"].samples}
    check(len(info) == len(HOSTILE), f"{len(info)} drives read back, not {len(HOSTILE)}")
    for i, (model, name) in enumerate(HOSTILE, start=1):
        labels = info.get(f"drive-{i}", {})
        for label, raw in (("model", model), ("serial", model), ("name", name)):
            check(labels.get(label) == printable(raw), f"drive-{i} {label}: {labels.get(label)!r} for {raw!r}")
        check(reasons.get(f"drive-{i}") == "read_failed", f"drive-{i} reason: {reasons.get(f'drive-{i}')!r}")


# Engine reports with a drive_self_test member, as the driver lays them over an empty report, and
# what each drive's self-test series read back as: (in progress, {(kind, result)}, hours).
SELF_TESTS = [
    ({"drive_key": "running", "drive_self_test": {
        "offered": ["short", "extended"], "short_minutes": 2, "extended_minutes": 95,
        "running": {"kind": "short", "percent_remaining": 70},
        "log": [{"kind": "short", "result": "passed", "code": 0, "power_on_hours": 1234}]}},
     (1, {("short", "passed")}, 1234)),
    ({"drive_key": "failed", "drive_self_test": {
        "offered": ["short", "extended", "conveyance"],
        "log": [{"kind": "unknown", "result": "in_progress", "code": 15, "power_on_hours": 70001,
                 "percent_remaining": 40},
                {"kind": "extended", "result": "failed_read", "code": 7, "power_on_hours": 70000,
                 "failing_lba": 123456789, "percent_remaining": 30}]}},
     (0, {("extended", "failed_read")}, 70000)),
    ({"drive_key": "bridge", "drive_self_test": {
        "offered": [], "why_not": "The ASMedia ASM2362 bridge can't pass a self-test to its drive."}},
     (0, set(), None)),
    ({"drive_key": "none"}, (None, set(), None)),
]


def check_self_test(driver, work):
    reports = f"{work}/self-test-reports.json"
    with open(reports, "w", encoding="utf-8") as f:
        json.dump([report for report, _ in SELF_TESTS], f)
    text = subprocess.run([driver, "--reports", reports], check=True, capture_output=True).stdout.decode("utf-8")
    families = families_of(text)
    check_well_formed(families, text)
    running = values(families, "halvora_drive_self_test_in_progress")
    hours = values(families, "halvora_drive_self_test_last_power_on_hour_stamp")
    results = {}
    for s in getattr(families.get("halvora_drive_self_test_last_result"), "samples", []):
        check(s.value == 1, f"{s.labels} is {s.value}")
        results.setdefault(s.labels["drive"], set()).add((s.labels["kind"], s.labels["result"]))
    for family in ("halvora_drive_self_test_in_progress", "halvora_drive_self_test_last_result",
                   "halvora_drive_self_test_last_power_on_hour_stamp"):
        check(families[family].type == "gauge", f"{family} is a {families[family].type}")
    for report, (in_progress, result, hour) in SELF_TESTS:
        key = report["drive_key"]
        check(running.get(key) == in_progress, f"{key} in progress: {running.get(key)}, not {in_progress}")
        check(results.get(key, set()) == result, f"{key} last result: {results.get(key)}, not {result}")
        check(hours.get(key) == hour, f"{key} last power-on hours: {hours.get(key)}, not {hour}")


def check_samples(path, count):
    with open(path, encoding="utf-8") as f:
        history = json.load(f)
    drives = history.get("drives", {})
    check(drives, "no drive in the history")
    for key, entry in drives.items():
        samples = len(entry.get("samples", []))
        check(samples == count, f"{key}: {samples} samples, not {count}")


def drive_of(families, model):
    for s in families["halvora_drive_info"].samples:
        if s.labels["model"] == model:
            return s.labels
    sys.exit(f"no drive {model}")


def show(path, family, label, model):
    with open(path, encoding="utf-8") as f:
        families = families_of(f.read())
    if model == "-":
        print(values(families, family, None).get(None, "none"))
        return
    labels = drive_of(families, model)
    if family is not None and label is not None:
        found = [s.labels.get(label) for s in families.get(family, None).samples
                 if s.labels.get("drive") == labels["drive"]] if family in families else []
        print(found[0] if found else "none")
        return
    if family is None:
        print(labels[label])
    else:
        print(values(families, family).get(labels["drive"], "none"))


TIMES = {"last_seen", "last_read", "restored", "listed_since", "gone_since", "back_at", "watch_since",
         "replace_soon_ended", "hot_since"}


def age(path, seconds):
    with open(path, encoding="utf-8") as f:
        kept = json.load(f)
    if "drives" in kept:
        for entry in kept["drives"].values():
            for sample in entry["samples"]:
                sample["time"] -= seconds
    elif all(isinstance(member, dict) for member in kept.values()):
        # The drives the exporter remembers: each of their times.
        for drive in kept.values():
            for name in TIMES & drive.keys():
                drive[name] -= seconds
    else:
        kept = {key: time - seconds for key, time in kept.items()}
    with open(path, "w", encoding="utf-8") as f:
        json.dump(kept, f)


def main():
    what = sys.argv[1]
    if what in ("value", "info"):
        path, name, model = sys.argv[2:5]
        show(path, name if what == "value" else None, name if what == "info" else None, model)
        sys.exit(1 if failures else 0)
    if what == "label":
        path, family, label, model = sys.argv[2:6]
        show(path, family, label, model)
        sys.exit(1 if failures else 0)
    if what == "demo":
        check_demo(sys.argv[2])
    elif what == "parses":
        check_parses(sys.argv[2])
    elif what == "labels":
        check_labels(sys.argv[2])
    elif what == "selftest":
        with tempfile.TemporaryDirectory() as work:
            check_self_test(sys.argv[2], work)
    elif what == "samples":
        check_samples(sys.argv[2], int(sys.argv[3]))
    elif what == "age":
        age(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit(f"unknown check {what}")
    for failure in failures:
        print(f"FAIL: {failure}")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
