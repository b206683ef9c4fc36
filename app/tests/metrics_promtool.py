# SPDX-License-Identifier: GPL-3.0-or-later
"""The alert rules and the Grafana dashboard's queries, run by promtool on the demo's own series.

    metrics_promtool.py PROMTOOL DEMO_METRICS RULES_FOLDER DASHBOARD WORK_FOLDER

DEMO_METRICS is what `halvora --metrics` printed for the demo. promtool checks that text and the
rules, runs the rules' own boundary tests (halvora.rules.test.yml beside the rules), then a test
made here: the demo's series as a node exporter on machine "demo:9100" serves them for an hour
(the clock starting at 0, so every timestamp in them is 0), every query of the dashboard with
what it must give, and which alerts the demo fires. Prints what failed and exits 1.
"""

import json
import os
import re
import shutil
import subprocess
import sys

import yaml
from prometheus_client.parser import text_string_to_metric_families

INSTANCE = "demo:9100"
JOB = "node"
# A label of the target's own, as operators route by: every alert must keep it.
TEAM = "storage"
EVAL = "10m"
# The demo's lifetime bytes written grow by this much a minute: an hour's rate is a tenth of it a second.
WRITTEN_A_MINUTE = 3600
# A machine's clock this far ahead of Prometheus': nothing may compare the two.
AHEAD = 7200
# Where the runbooks are published: every alert's runbook_url is this and its section's anchor.
RUNBOOKS = "https://kestrune.com/halvora/docs/fleet.md"
failures = []


def run(arguments, **kw):
    done = subprocess.run(arguments, capture_output=True, text=True, **kw)
    return done.returncode, done.stdout + done.stderr


def series_of(text):
    """[(sample name, labels, value)] of the exposition text."""
    out = []
    for family in text_string_to_metric_families(text):
        for s in family.samples:
            out.append((s.name, dict(s.labels), s.value))
    return out


def selector(name, labels):
    inner = ",".join(f'{k}={json.dumps(v, ensure_ascii=False)}' for k, v in sorted(labels.items()))
    return f"{name}{{{inner}}}"


def number(v):
    return repr(float(v)) if v != int(v) or abs(v) >= 1e15 else str(int(v))


class Demo:
    def __init__(self, text):
        self.series = []
        for name, labels, value in series_of(text):
            if name.endswith("_timestamp_seconds"):
                value = 0
            labels = dict(labels, instance=INSTANCE, job=JOB, team=TEAM)
            self.series.append((name, labels, value))
        self.info = {l["model"]: l for n, l, _ in self.series if n == "halvora_drive_info"}

    def key(self, model):
        return self.info[model]["drive"]

    def name(self, model):
        return self.info[model]["name"]

    def values(self, name):
        """{drive key: value} of one series name."""
        return {l["drive"]: v for n, l, v in self.series if n == name}

    def model_of(self, key):
        return next(m for m, l in self.info.items() if l["drive"] == key)


def drive_labels(demo, model, *extra):
    labels = {"instance": INSTANCE, "drive": demo.key(model)}
    for label in extra:
        labels[label] = demo.info[model][label]
    return labels


def by_model(demo, values, *extra):
    """Expected samples from {model: value}."""
    return [(drive_labels(demo, m, *extra), v) for m, v in values.items()]


def joined(demo, name, change=lambda v: v):
    """A per-drive panel's query: one series a drive that has `name`, named, with its value."""
    return [(drive_labels(demo, demo.model_of(k), "name"), change(v)) for k, v in demo.values(name).items()]


PRO, CRUCIAL, SEAGATE, WD = "Samsung SSD 990 PRO 2TB", "CT4000P3PSSD8", "ST2000DM008-2FR102", "WDC WD40EFRX-68N32N0"
APPLE, T7, ULTRA = "APPLE SSD AP1024R", "PSSD T7", "Ultra Fit"


# The per-drive graphs: each reads one series of the drive, named.
PER_DRIVE = {
    ("Level", "A"): "halvora_drive_level",
    ("Temperature", "A"): "halvora_drive_temperature_celsius",
    ("Temperature", "B"): "halvora_drive_temperature_warning_celsius",
    ("Wear and spare", "A"): "halvora_drive_wear_used_ratio",
    ("Wear and spare", "B"): "halvora_drive_available_spare_ratio",
    ("Remaining rated life", "A"): "halvora_drive_projected_life_seconds",
    ("Sectors and errors", "A"): "halvora_drive_media_errors_total",
    ("Sectors and errors", "B"): "halvora_drive_reallocated_sectors_total",
    ("Sectors and errors", "C"): "halvora_drive_pending_sectors",
    ("Sectors and errors", "D"): "halvora_drive_offline_uncorrectable_sectors",
    ("Sectors and errors", "E"): "halvora_drive_reported_uncorrectable_errors_total",
    ("Sectors and errors", "F"): "halvora_drive_crc_errors_total",
    ("Unsafe shutdowns and power cycles", "A"): "halvora_drive_unsafe_shutdowns_total",
    ("Unsafe shutdowns and power cycles", "B"): "halvora_drive_power_cycles_total",
}


def expected_queries(demo):
    """What each query of the dashboard gives on the demo, by panel title and query id: the samples at
    EVAL, or (another time, the samples)."""
    level = {PRO: 1, CRUCIAL: 2, SEAGATE: 2, APPLE: 0, ULTRA: 1, WD: 1}
    read = [m for m in demo.info if m not in (T7, ULTRA)]
    out = {k: joined(demo, name) for k, name in PER_DRIVE.items()}
    out.update({
        ("Drives", "A"): by_model(demo, {m: 1 for m in demo.info}, "name", "model"),
        ("Drives", "B"): by_model(demo, level),
        ("Drives", "C"): [(dict(drive_labels(demo, m), reason="usb_bridge"), 1) for m in (T7, ULTRA)],
        ("Drives", "D"): by_model(demo, {PRO: 0.92, APPLE: 0.05, CRUCIAL: 0.31}),
        # Without a history the demo projects no life.
        ("Drives", "E"): [],
        ("Drives", "F"): by_model(demo, {APPLE: 31, PRO: 44, WD: 33, SEAGATE: 38, CRUCIAL: 47}),
        ("Drives", "G"): by_model(demo, {m: 0 for m in read}),
        ("Reasons", "A"): reasons(demo),
        # Across the fleet, by why: the demo's two USB drives behind bridges.
        ("Drives without health", "A"): [({"reason": "usb_bridge"}, 2)],
        ("Disks asleep", "A"): [({}, 0)],
        # The hour up to 60m, as bytes a day.
        ("Data written per day", "A"): ("60m", joined(demo, "halvora_drive_written_bytes_total",
                                                      lambda v: WRITTEN_A_MINUTE / 60 * 86400)),
        # The alerts of the demo's drives, named.
        ("Alerts", "A"): ("31m", [(dict(drive_labels(demo, demo.model_of(l["drive"]), "name"), alertname=l["alertname"],
                                        severity=l["severity"], alertstate=l["alertstate"]), 1)
                                  for l, _ in expected_alerts(demo)]),
        ("Gone drives", "A"): [],
        # One machine shares no key with another.
        ("Shared keys", "A"): [],
        ("Self-tests", "A"): [(dict(drive_labels(demo, m, "name"), kind=kind, result=result), 1)
                              for m, kind, result in ((WD, "extended", "passed"), (SEAGATE, "short", "failed_read"))],
        ("Self-tests", "B"): joined(demo, "halvora_drive_self_test_last_age_seconds"),
        ("Self-tests", "C"): [],
        # Read at 0, looked at 10 minutes later.
        ("Since the health was last read", "A"): [(drive_labels(demo, m, "name"), 600) for m in read],
    })
    return out


def reasons(demo):
    out = []
    for n, labels, _ in demo.series:
        if n == "halvora_drive_reason_info" and labels["level"] != "info":
            model = demo.model_of(labels["drive"])
            out.append((dict(drive_labels(demo, model, "name"), code=labels["code"], level=labels["level"]), 1))
    return out


def expected_alerts(demo):
    """The alerts firing on the demo after 31 minutes: Replace soon and Watch by level, and a failed
    self-test, each with the target's labels and the drive's key, and no other label of the drive."""
    out = []
    levels = demo.values("halvora_drive_level")
    for key, value in levels.items():
        model = demo.model_of(key)
        name = {1: "HalvoraDriveWatch", 2: "HalvoraDriveReplaceSoon"}.get(int(value))
        if name:
            severity = "critical" if value == 2 else "warning"
            out.append((dict(drive_labels(demo, model), __name__="ALERTS", alertname=name,
                             alertstate="firing", severity=severity, job=JOB, team=TEAM), 1))
    # A drive whose self-test failed (the verdict's reason), once for the drive, at Watch's
    # severity; a drive at Replace soon has that alert alone.
    failed = {l["drive"] for n, l, v in demo.series
              if n == "halvora_drive_reason_info" and l["code"] == "self_test_failed" and v == 1}
    for key in sorted(failed):
        if levels.get(key) == 2:
            continue
        out.append((dict(drive_labels(demo, demo.model_of(key)), __name__="ALERTS",
                         alertname="HalvoraDriveSelfTestFailed", alertstate="firing", severity="warning", job=JOB,
                         team=TEAM), 1))
    return out


def check_handover(rules):
    """Every drive alert keeps firing at least as long as HalvoraMetricsAbsent waits, so a missing
    file never resolves it before that alert takes over: by keep_firing_for, by reading its series'
    last value over as long (last_over_time, every one of them), or by reading a recording rule that
    does."""
    alerts = {r["alert"]: r for g in rules["groups"] for r in g["rules"] if "alert" in r}
    recorded = {r["record"]: r for g in rules["groups"] for r in g["rules"] if "record" in r}

    def held_by(rule, seen=()):
        held = seconds(rule.get("keep_firing_for", "0s"))
        ranges = re.findall(r"last_over_time\([^\[]*\[(\d+[smhd])\]", rule["expr"])
        if ranges:
            held = max(held, min(seconds(r) for r in ranges))
        for name, record in recorded.items():
            if name not in seen and re.search(re.escape(name) + r"(?![\w:])", rule["expr"]):
                held = max(held, held_by(record, seen + (name,)))
        return held

    absent = seconds(alerts["HalvoraMetricsAbsent"]["for"])
    for rule in (r for g in rules["groups"] for r in g["rules"] if r.get("alert", "").startswith("HalvoraDrive")):
        held = held_by(rule)
        check(held >= absent, f"{rule['alert']} keeps firing for {held} s, HalvoraMetricsAbsent waits {absent} s")


def check_runbooks(rules, guide):
    """Every alert's runbook_url is absolute, on the one published base, and names a section of the
    fleet's guide (its anchor as the guide's headings give them)."""
    anchors = set()
    for line in guide.splitlines():
        heading = re.match(r"#{1,6} (.+)", line)
        if heading:
            anchors.add(re.sub(r"[^\w\- ]", "", heading.group(1).strip().lower()).replace(" ", "-"))
    for group in rules["groups"]:
        for rule in group["rules"]:
            if "alert" not in rule:
                continue
            url = rule.get("annotations", {}).get("runbook_url", "")
            base, _, anchor = url.partition("#")
            check(base == RUNBOOKS and anchor in anchors,
                  f"{rule['alert']}: runbook_url {url!r} isn't {RUNBOOKS}#<a section of the fleet's guide>")


def seconds(duration):
    """A Prometheus duration of one unit ("15m") in seconds."""
    return int(duration[:-1]) * {"s": 1, "m": 60, "h": 3600, "d": 86400}[duration[-1]]


def queries_of(dashboard):
    """{(panel title, query id): expression} with the dashboard's variables at "All" and its interval at
    the query's least (a minute where it sets none)."""
    out = {}
    variables = [v for v in dashboard["templating"]["list"] if v.get("type") == "query"]
    for panel in dashboard["panels"]:
        for target in panel.get("targets", []):
            interval = target.get("interval") or panel.get("interval") or "1m"
            expr = target["expr"].replace("$__rate_interval", interval).replace("$__interval", interval)
            for variable in variables:
                expr = expr.replace("$" + variable["name"], variable["allValue"])
            check("$" not in expr.replace("$1", ""), f"a variable left in {expr}")
            out[(panel["title"], target["refId"])] = expr
    return out


def check(condition, message):
    if not condition:
        failures.append(message)


def samples_yaml(samples):
    lines = []
    for labels, value in sorted(samples, key=lambda s: sorted(s[0].items())):
        name = labels.pop("__name__", "")
        lines.append(f"          - labels: '{selector(name, labels)}'")
        lines.append(f"            value: {number(value)}")
    return "\n".join(lines) if lines else None


def test_file(demo, queries, rules):
    lines = ["rule_files:", f"  - {rules}", "evaluation_interval: 1m", "tests:", "  - interval: 1m",
             "    input_series:"]
    for name, labels, value in demo.series:
        grows = f"+{WRITTEN_A_MINUTE}" if name == "halvora_drive_written_bytes_total" else ""
        lines.append(f"      - series: {json.dumps(selector(name, labels), ensure_ascii=False)}")
        lines.append(f"        values: '{number(value)}{grows}x60'")
    # The machine's clock, as its node exporter gives it, moves on from the run (at 0) a minute a minute.
    lines.append(f"      - series: {json.dumps(selector('node_time_seconds', dict(instance=INSTANCE, job=JOB, team=TEAM)))}")
    lines.append("        values: '0+60x60'")
    lines.append("    promql_expr_test:")
    expected = expected_queries(demo)
    check(set(expected) == set(queries), f"queries without an expectation: {sorted(set(queries) - set(expected))}; "
                                         f"expectations without a query: {sorted(set(expected) - set(queries))}")
    tests = [(queries[k], *(expected[k] if isinstance(expected[k], tuple) else (EVAL, expected[k])))
             for k in sorted(queries) if k in expected]
    tests.append(('ALERTS{alertstate="firing"}', "31m", expected_alerts(demo)))
    lines += expr_tests(tests)
    lines += fleet_test(queries)
    return "\n".join(lines) + "\n"


def expr_tests(tests):
    lines = []
    for expr, at, samples in tests:
        lines.append(f"      - expr: {json.dumps(expr)}")
        lines.append(f"        eval_time: {at}")
        body = samples_yaml([(dict(l), v) for l, v in samples])
        lines.append("        exp_samples:" + ("\n" + body if body else " []"))
    return lines


def fleet_test(queries):
    """What the demo lacks, on more machines: quiet:9100 reports no Halvora metrics, b:9100 has a disk
    asleep, a drive gone at Replace soon, and a drive with two info series (a restart across a rename,
    federated data), and b:9100 and c:9100 both list one key (cloned virtual machines' disks). b's
    clock is two hours ahead of Prometheus': its exporter ran and read the drive at 0 by Prometheus'
    clock. The fleet's panels count the disk asleep apart from the drives without health, list the
    gone drive as it was last listed, list a machine's alert beside a drive's, give the drive with two
    info series one series, named, in each panel, show the key shared, on each machine, by two, and
    measure the time since the drive was read by b's own clock."""
    b = {"instance": "b:9100", "job": JOB}
    gone = dict(b, drive="old")
    last_seen = dict(gone, name="Old disk", model="Model X", device="sdb", internal="true", level="replace_soon")
    twice = dict(b, drive="d1")
    named = {"instance": "b:9100", "drive": "d1", "name": "Disk"}
    # Each per-drive series at 0 but the temperature at which it runs hot, so no alert fires.
    values = {name: 70 if name == "halvora_drive_temperature_warning_celsius" else 0 for name in PER_DRIVE.values()}
    series = [(name, twice, v) for name, v in values.items()] + [
        ("halvora_drive_info", dict(twice, name="Disk", device="sda"), 1),
        ("halvora_drive_info", dict(twice, name="Disk", device="sdg"), 1),
        ("halvora_drive_written_bytes_total", twice, 0),
        ("halvora_drive_health_last_read_timestamp_seconds", twice, AHEAD),
        ("halvora_drive_reason_info", dict(twice, code="pending", level="watch"), 1),
        ("halvora_drive_self_test_last_result", dict(twice, kind="short", result="passed"), 1),
        ("halvora_drive_self_test_last_age_seconds", twice, 0),
        ("up", {"instance": "quiet:9100", "job": JOB, "halvora": "expected"}, 1),
        ("halvora_metrics_last_run_timestamp_seconds", b, AHEAD),
        ("halvora_metrics_series_version", b, 2),
        ("halvora_metrics_duration_series", b, 1),
        ("halvora_drive_health_unreadable_info", dict(b, drive="zz", reason="asleep"), 1),
        ("halvora_drive_standby", dict(b, drive="zz"), 1),
        ("halvora_drive_present", gone, 0),
        ("halvora_drive_last_seen_timestamp_seconds", gone, 1800),
        ("halvora_drive_gone_seconds", gone, 600),
        ("halvora_drive_last_seen_info", last_seen, 1),
    ]
    shared = [dict(b, drive="q1"), {"instance": "c:9100", "job": JOB, "drive": "q1"}]
    for labels in shared:
        series += [("halvora_drive_present", labels, 1),
                   ("halvora_drive_info", dict(labels, name="QEMU HARDDISK", device="sda"), 1)]
    lines = ["  - interval: 1m", "    input_series:"]
    for name, labels, value in series:
        lines.append(f"      - series: {json.dumps(selector(name, labels))}")
        lines.append(f"        values: '{value}x60'")
    # b's clock, as its node exporter gives it, moves on from the run a minute a minute.
    lines.append(f"      - series: {json.dumps(selector('node_time_seconds', b))}")
    lines.append(f"        values: '{AHEAD}+60x60'")
    lines.append("    promql_expr_test:")
    return lines + expr_tests([
        (queries[("Drives without health", "A")], "50m", []),
        (queries[("Disks asleep", "A")], "50m", [({}, 1)]),
        (queries[("Gone drives", "A")], "50m",
         [({k: v for k, v in last_seen.items() if k != "job"}, 1800 * 1000)]),
        (queries[("Shared keys", "A")], "50m",
         [({"instance": labels["instance"], "drive": "q1", "name": "QEMU HARDDISK"}, 2) for labels in shared]),
        (queries[("Alerts", "A")], "50m", [
            ({"instance": "b:9100", "drive": "old", "name": "Old disk", "alertname": "HalvoraDriveGone",
              "severity": "critical", "alertstate": "firing"}, 1),
            ({"instance": "quiet:9100", "alertname": "HalvoraMetricsAbsent", "severity": "warning",
              "alertstate": "firing"}, 1)]),
        (queries[("Data written per day", "A")], "50m", [(named, 0)]),
        (queries[("Since the health was last read", "A")], "50m", [(named, 3000)]),
        (queries[("Reasons", "A")], "50m", [(dict(named, code="pending", level="watch"), 1)]),
        (queries[("Self-tests", "A")], "50m", [(dict(named, kind="short", result="passed"), 1)]),
        (queries[("Self-tests", "B")], "50m", [(named, 0)]),
    ] + [(queries[k], "50m", [(named, values[name])]) for k, name in PER_DRIVE.items()])


def main():
    promtool, metrics, rules_folder, dashboard_path, work = sys.argv[1:6]
    with open(metrics, encoding="utf-8") as f:
        text = f.read()
    status, said = run([promtool, "check", "metrics"], input=text)
    check(status == 0 and not said.strip(), f"promtool check metrics: {said}")
    rules = os.path.join(rules_folder, "halvora.rules.yml")
    status, said = run([promtool, "check", "rules", rules])
    check(status == 0, f"promtool check rules: {said}")
    status, said = run([promtool, "test", "rules", "halvora.rules.test.yml"], cwd=rules_folder)
    check(status == 0, f"the rules' boundary tests: {said}")
    with open(rules, encoding="utf-8") as f:
        loaded = yaml.safe_load(f)
    check_handover(loaded)
    with open(os.path.join(rules_folder, "..", "..", "docs", "fleet.md"), encoding="utf-8") as f:
        check_runbooks(loaded, f.read())

    with open(dashboard_path, encoding="utf-8") as f:
        dashboard = json.load(f)
    variables = {v["name"]: v for v in dashboard["templating"]["list"]}
    check(variables.get("datasource", {}).get("type") == "datasource"
          and variables["datasource"].get("query") == "prometheus", "no Prometheus data-source variable")
    for panel in dashboard["panels"]:
        check(panel.get("datasource", {}).get("uid") == "${datasource}", f"{panel['title']} has its own data source")

    demo = Demo(text)
    shutil.copy(rules, os.path.join(work, "halvora.rules.yml"))
    generated = os.path.join(work, "demo.test.yml")
    with open(generated, "w", encoding="utf-8") as f:
        f.write(test_file(demo, queries_of(dashboard), "halvora.rules.yml"))
    status, said = run([promtool, "test", "rules", "demo.test.yml"], cwd=work)
    check(status == 0, f"the dashboard's queries and the alerts on the demo ({generated}): {said}")
    for failure in failures:
        print(f"FAIL: {failure}")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
