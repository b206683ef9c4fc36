#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""What each alert and recording rule of contrib/prometheus/halvora.rules.yml costs to evaluate on
a fleet: DAYS of a fleet's Halvora series in a local Prometheus that evaluates the rules itself.

    bench/prometheus_rules_bench.py [--machines 500] [--drives 10] [--scrape 15] [--days 7]
                                    [--faulty 10] [--runs 5] [--minutes 6] [--workers 5]
                                    [--compare] [--keep]

It writes DAYS days of what the node exporters of MACHINES machines with DRIVES drives each serve
(scraped every SCRAPE seconds; the series of each drive as `halvora --metrics` writes them for
an NVMe drive, an ATA disk or a USB stick behind a bridge, with halvora:drive_hot, halvora:drive_info
and halvora:drive_reasons as the recording rules give them every minute), two hours at a time,
WORKERS at a time, and turns it into blocks with `promtool tsdb create-blocks-from openmetrics`;
the data runs on past the measurement (the block the clock is in is written with the rest), so
that Debian's `prometheus` (127.0.0.1 only, in a temporary folder, the blocks left uncompacted,
logging errors only) loads the rules and evaluates them every minute on data at its own clock. For MINUTES it reads each
rule's and each group's evaluation time from the rules API and the groups'
prometheus_rule_group_last_duration_seconds from its own metrics (an alert's time includes its
texts' lookups); then it times each rule's expression alone with the query API's `stats`, RUNS
times. Among the drives of every FAULTY-th machine (every tenth unless set: 1 in 10 of the fleet's
drives at Watch, 1 in 10 hot…; --faulty 1 puts them on every machine, a fleet where most drives
alert at once): one gone two hours before the last full block, one at Replace soon gone an hour
before, one whose kernel device changes at midday, a USB stick unplugged, one at Watch, one hot on
every other run, one whose self-test failed. The other machines' drives are well, and every tenth
machine's target asks for its removable drives (halvora_removable="alert"). The exporter's own memory of the drives is
there too (halvora_drive_present, halvora_drive_last_seen_*). --compare also times the day-long
subquery the gone alert used before it read the exporter's memory. Prints a table (each rule's
slowest and median evaluation by Prometheus, then of its query alone, the samples the query read
and the series it gave) and exits 1 when a rule took LIMIT (0.25 s) or more. At 500 x 10 every
15 s, each two hours is about 49 million samples, a 6 GB text file while it is turned into a
block (keep 6 GB free a worker), and about 3 minutes of a core, most of it promtool's: a week,
85 windows, takes about an hour with 5 workers on idle cores, and hours on a busy machine.
"""

import argparse
import json
import multiprocessing
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
RULES = os.path.join(HERE, "..", "contrib", "prometheus", "halvora.rules.yml")
DAY = 86400
SPAN = DAY  # set from --days
BLOCK = 7200  # promtool's blocks span two hours
EVALUATION = 60  # the rule groups' interval
FOREVER = float("inf")
# Seconds of data past the start of the last windows, beside the measurement's minutes: enough for
# a kept folder (--keep) to be measured again by hand for a few hours.
AHEAD = 3 * 3600
RUN = 600  # the timer reads every 10 minutes
LIMIT = 0.25

# The gone alert before it read a recorded series, for --compare.
OLD_GONE = (
    "bottomk by (instance, job, drive) (1, min without (serial, firmware, interface, protocol, internal) ("
    "time() - max_over_time(timestamp(halvora_drive_info)[1d:1m]))) unless on(instance, job, drive) "
    "halvora_drive_info and on(instance, job) halvora_metrics_last_run_timestamp_seconds"
)

NVME_ONLY = ["temperature_critical_celsius", "wear_used_ratio", "available_spare_ratio",
             "available_spare_threshold_ratio", "media_errors_total", "error_log_entries_total",
             "nvme_critical_warning", "projected_life_seconds"]
ATA_ONLY = ["reallocated_sectors_total", "pending_sectors", "offline_uncorrectable_sectors",
            "reported_uncorrectable_errors_total", "crc_errors_total", "self_test_status"]
READ = ["health_readable", "health_last_read_timestamp_seconds", "level", "standby", "temperature_celsius",
        "temperature_warning_celsius", "power_on_seconds_total", "read_bytes_total", "written_bytes_total",
        "unsafe_shutdowns_total", "power_cycles_total"]


class Drive:
    def __init__(self, machine, index, drives):
        self.machine, self.index = machine, index
        self.key = f"k{machine:02d}{index:02d}"
        self.usb = index >= drives - 4
        self.nvme = not self.usb and index < drives // 5
        self.kind = "usb" if self.usb else "nvme" if self.nvme else "ata"
        self.device = f"nvme{index}n1" if self.nvme else "sd" + chr(ord("a") + index % 26) * (1 + index // 26)
        self.gone_at = None  # seconds into the day
        self.renamed_at = None
        self.level = 0
        self.alternating = False
        self.self_test_failed = False

    def device_at(self, t):
        return "sdz" if self.renamed_at is not None and t >= self.renamed_at else self.device

    def info(self, t):
        device = self.device_at(t)
        interface = "USB" if self.usb else "PCIe" if self.nvme else "SATA"
        return (f'drive="{self.key}",name="Disk {self.index}",model="Model {self.kind.upper()}",serial="S{self.key}",'
                f'firmware="1",device="{device}",interface="{interface}",'
                f'protocol="{"nvme" if self.nvme else "ata"}",internal="{"false" if self.usb else "true"}"')

    def families(self, start):
        """{family: value at (seconds into the day, run number)} of the drive's series but its info."""
        if self.usb:
            return {"health_readable": lambda t, r: 0, "standby": lambda t, r: 0}
        names = READ + (NVME_ONLY if self.nvme else ATA_ONLY)
        out = {f: (lambda t, r, h=len(f) * 37: h + r) for f in names}
        out["health_readable"] = lambda t, r: 1
        out["standby"] = lambda t, r: 0
        out["level"] = lambda t, r: self.level
        out["health_last_read_timestamp_seconds"] = lambda t, r: start + r * RUN
        out["temperature_warning_celsius"] = lambda t, r: 70 if self.nvme else 55
        hot = (80 if self.nvme else 60) if self.alternating else 40
        out["temperature_celsius"] = lambda t, r: hot if r % 2 == 0 else 40
        out["self_test_last_power_on_hour_stamp"] = lambda t, r: 1000
        out["self_test_last_age_seconds"] = lambda t, r: r * RUN
        out["self_test_in_progress"] = lambda t, r: 0
        return out

    def reasons(self):
        out = [("unsafe_shutdowns", "info")]
        if self.level >= 1:
            out.append(("pending", "watch"))
        if self.level == 2:
            out.append(("reallocated_rising", "replace"))
        if self.self_test_failed:
            out.append(("self_test_failed", "watch"))
        return out


def fleet(machines, drives, faulty):
    out = []
    for m in range(1, machines + 1):
        row = [Drive(m, i, drives) for i in range(drives)]
        out.append(row)
        if m % faulty:
            continue
        row[0].gone_at = SPAN - 2 * 3600
        row[1].renamed_at = SPAN // 2
        row[2].level = 1
        row[3].level = 2
        row[3].gone_at = SPAN - 3600  # at Replace soon
        row[4].alternating = True
        row[-1].gone_at = SPAN - 4 * 3600  # an unplugged USB stick
        if not row[5].usb:
            row[5].level = 1
            row[5].self_test_failed = True
    return out


def target(m):
    removable = ',halvora_removable="alert"' if m % 10 == 0 else ""
    return f'instance="m{m:02d}:9100",job="node",halvora="expected"{removable}'


def write_window(path, rows, start, first, last, scrape):
    """The series of [first, last) seconds into the day, as OpenMetrics, each family's series
    together and each series' samples in order."""
    times = {step: list(range(first - first % step, last, step)) for step in (scrape, EVALUATION)}
    families = {}  # name: [(labels, value function or None for 1, since, until)]
    for row in rows:
        m = row[0].machine
        for d in row:
            until = d.gone_at if d.gone_at is not None else FOREVER
            base = f'{target(m)},drive="{d.key}"'
            if d.renamed_at is None:
                families.setdefault("halvora_drive_info", []).append((f"{target(m)},{d.info(0)}", None, 0, until))
            else:
                families.setdefault("halvora_drive_info", []).append(
                    (f"{target(m)},{d.info(0)}", None, 0, d.renamed_at))
                families.setdefault("halvora_drive_info", []).append(
                    (f"{target(m)},{d.info(d.renamed_at)}", None, d.renamed_at, until))
            for name, value in d.families(start).items():
                families.setdefault("halvora_drive_" + name, []).append((base, value, 0, until))
            # What the recording rules give at each evaluation, as they would have recorded it.
            if not d.usb:
                families.setdefault("halvora:drive_hot", []).append(
                    (base, lambda s, r, a=d.alternating: 1 if a and r % 2 == 0 else 0, 0, until, EVALUATION))
            short = f'instance="m{m:02d}:9100",job="node",drive="{d.key}"'
            for since, upto in ((0, until),) if d.renamed_at is None else ((0, d.renamed_at), (d.renamed_at, until)):
                named = f'{short},name="Disk {d.index}",model="Model {d.kind.upper()}",device="{d.device_at(since)}"'
                families.setdefault("halvora:drive_info", []).append((named, None, since, upto, EVALUATION))
            above = [code for code, level in d.reasons() if level != "info"]
            if above:
                label = f'code="{above[0]}"' if len(above) == 1 else f'reasons="{len(above)}"'
                families.setdefault("halvora:drive_reasons", []).append(
                    (f"{short},{label}", None, 0, until, EVALUATION))
            if d.usb:
                families.setdefault("halvora_drive_health_unreadable_info", []).append(
                    (base + ',reason="usb_bridge"', None, 0, until))
            if d.self_test_failed:
                families.setdefault("halvora_drive_self_test_last_result", []).append(
                    (base + ',kind="short",result="failed_read"', None, 0, until))
            elif not d.usb:
                families.setdefault("halvora_drive_self_test_last_result", []).append(
                    (base + ',kind="short",result="passed"', None, 0, until))
            # What the exporter remembers: listed until it leaves, then not, to the end.
            families.setdefault("halvora_drive_present", []).append(
                (base, lambda s, r, u=until: 1 if s < u else 0, 0, FOREVER))
            families.setdefault("halvora_drive_last_seen_timestamp_seconds", []).append(
                (base, lambda s, r, u=until: start + min(s, u - RUN) // RUN * RUN, 0, FOREVER))
            level = ["good", "watch", "replace_soon"][d.level]
            families.setdefault("halvora_drive_last_seen_info", []).append(
                (base + f',name="Disk {d.index}",model="Model {d.kind.upper()}",device="{d.device}",'
                        f'internal="{"false" if d.usb else "true"}",level="{level}"', None, 0, FOREVER))
            for code, level in d.reasons():
                families.setdefault("halvora_drive_reason_info", []).append(
                    (base + f',code="{code}",level="{level}"', None, 0, until))
        t = target(m)
        families.setdefault("up", []).append((t, None, 0, FOREVER))
        families.setdefault("halvora_metrics_last_run_timestamp_seconds", []).append(
            (t, lambda s, r: start + r * RUN, 0, FOREVER))
        families.setdefault("halvora_metrics_duration_seconds", []).append((t, lambda s, r: 2.5, 0, FOREVER))
        families.setdefault("halvora_metrics_drives", []).append((t, lambda s, r, n=len(row): n, 0, FOREVER))
        families.setdefault("halvora_history_readable", []).append((t, None, 0, FOREVER))
        families.setdefault("halvora_build_info", []).append((t + ',version="1.0",build="1"', None, 0, FOREVER))
    samples = 0
    with open(path, "w", encoding="utf-8") as out:
        for name, series in families.items():
            out.write(f"# TYPE {name} gauge\n")
            for labels, value, since, until, *step in series:
                lines = []
                for s in times[step[0] if step else scrape]:
                    if first <= s and since <= s < until:
                        v = 1 if value is None else value(s, s // RUN)
                        lines.append(f"{name}{{{labels}}} {v} {start + s}\n")
                out.write("".join(lines))
                samples += len(lines)
        out.write("# EOF\n")
    return samples


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(url, timeout=600):
    with urllib.request.urlopen(url, timeout=timeout) as r:
        return json.load(r)


class Prometheus:
    def __init__(self, folder, data, rules):
        self.port = free_port()
        self.url = f"http://127.0.0.1:{self.port}"
        config = os.path.join(folder, "prometheus.yml")
        with open(config, "w", encoding="utf-8") as f:
            f.write(f"global:\n  scrape_interval: 1m\n  evaluation_interval: 1m\nrule_files:\n  - {rules}\n")
        self.log = open(os.path.join(folder, "prometheus.log"), "a", encoding="utf-8")
        # The 2-hour blocks stay as written: no compaction runs beside the measurement. The rules'
        # results are refused (the blocks run past the clock), and Prometheus logs a warning for each
        # refused sample inside the time it gives a rule: errors only, so that it measures the rules.
        self.process = subprocess.Popen(
            ["prometheus", f"--config.file={config}", f"--storage.tsdb.path={data}",
             f"--web.listen-address=127.0.0.1:{self.port}", "--storage.tsdb.retention.time=30d",
             "--storage.tsdb.max-block-duration=2h", "--query.timeout=10m", "--log.level=error"],
            stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 300
        while True:
            try:
                urllib.request.urlopen(self.url + "/-/ready", timeout=5).read()
                return
            except OSError:
                if self.process.poll() is not None or time.monotonic() > deadline:
                    self.stop()
                    sys.exit(f"Prometheus didn't start; its log is {self.log.name}")
                time.sleep(0.5)

    def settle(self):
        """Waits for the compaction that a start with new blocks sets off to end."""
        last, steady, deadline = None, 0, time.monotonic() + 600
        while steady < 3 and time.monotonic() < deadline:
            now = [self.self_metric(m) for m in ("prometheus_tsdb_blocks_loaded", "prometheus_tsdb_compactions_total")]
            steady = steady + 1 if now == last else 0
            last = now
            time.sleep(5)

    def self_metric(self, name):
        with urllib.request.urlopen(self.url + "/metrics", timeout=30) as r:
            for line in r.read().decode().splitlines():
                if line.startswith(name + " "):
                    return float(line.split()[1])
        return None

    def group_durations(self):
        """{rule group: prometheus_rule_group_last_duration_seconds} from Prometheus' own metrics."""
        out = {}
        with urllib.request.urlopen(self.url + "/metrics", timeout=30) as r:
            for line in r.read().decode().splitlines():
                if line.startswith("prometheus_rule_group_last_duration_seconds{"):
                    group = line.split('rule_group="', 1)[1].split('"', 1)[0].rsplit(";", 1)[-1]
                    out[group] = float(line.rsplit(" ", 1)[1])
        return out

    def rule_evaluations(self):
        """[(group, index, last evaluation, seconds)] of each rule's last evaluation, and
        [(group, last evaluation, seconds)] of each group's, from the rules API."""
        rules, groups = [], []
        for g in get(f"{self.url}/api/v1/rules")["data"]["groups"]:
            groups.append((g["name"], g["lastEvaluation"], g["evaluationTime"]))
            for i, r in enumerate(g["rules"]):
                # Its results are refused as older than the newest block; a query error is a fault.
                if r.get("health") == "err" and "out of bounds" not in r.get("lastError", ""):
                    raise RuntimeError(f"{r['name']}: {r.get('lastError')}")
                rules.append((g["name"], i, r["lastEvaluation"], r["evaluationTime"]))
        return rules, groups

    def query(self, expr, at):
        q = urllib.parse.urlencode({"query": expr, "time": at, "stats": "all"})
        answer = get(f"{self.url}/api/v1/query?{q}")
        if answer.get("status") != "success":
            raise RuntimeError(f"{expr}: {answer}")
        stats = answer["data"]["stats"]
        return (stats["timings"]["execTotalTime"], stats["samples"]["totalQueryableSamples"],
                len(answer["data"]["result"]))

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=120)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def run(arguments):
    done = subprocess.run(arguments, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{' '.join(arguments[:4])} failed: {done.stdout}{done.stderr}")


def make_block(job):
    """Writes one window of the fleet's series and turns it into blocks in a folder of its own."""
    folder, rows, start, first, last, scrape = job
    out = os.path.join(folder, f"blocks-{first}")
    path = os.path.join(folder, f"window-{first}.om")
    samples = write_window(path, rows, start, first, last, scrape)
    try:
        run(["promtool", "tsdb", "create-blocks-from", "openmetrics", path, out])
    finally:
        os.remove(path)
    return out, samples


def write_blocks(folder, data, rows, start, windows, scrape, workers):
    """Blocks for each (first, last) window, WORKERS at a time; the samples written."""
    samples, done = 0, 0
    jobs = [(folder, rows, start, first, last, scrape) for first, last in windows]
    with multiprocessing.Pool(workers) as pool:
        for out, n in pool.imap_unordered(make_block, jobs):
            for block in os.listdir(out):
                shutil.move(os.path.join(out, block), data)
            os.rmdir(out)
            samples, done = samples + n, done + 1
            print(f"\r{done} of {len(windows)} windows written ({shutil.disk_usage(folder).free / 1e9:.0f} GB free)",
                  end="", flush=True)
    print(flush=True)
    return samples


def table(name, seconds):
    return f"{name:56} {max(seconds):8.3f}s {statistics.median(seconds):8.3f}s"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--machines", type=int, default=500)
    parser.add_argument("--drives", type=int, default=10)
    parser.add_argument("--scrape", type=int, default=15, help="seconds between scrapes")
    parser.add_argument("--days", type=float, default=7, help="days of data")
    parser.add_argument("--faulty", type=int, default=10, help="every FAULTY-th machine's drives have the faults")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--minutes", type=int, default=6, help="minutes of Prometheus' own evaluations to read")
    parser.add_argument("--workers", type=int, default=5, help="windows turned into blocks at a time")
    parser.add_argument("--compare", action="store_true", help="also time the old day-long subquery")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    options = parser.parse_args()
    global SPAN
    SPAN = int(options.days * DAY) // BLOCK * BLOCK
    if SPAN < BLOCK or options.machines < 1 or options.drives < 6 or options.faulty < 1 or options.scrape < 1 or options.workers < 1:
        parser.error("at least 2 hours of data, 1 machine, 6 drives a machine, --faulty 1, a 1 s scrape and 1 worker")
    for tool in ("prometheus", "promtool"):
        if not shutil.which(tool):
            sys.exit(f"no {tool} (Debian's prometheus package)")

    folder = tempfile.mkdtemp(prefix="halvora-rules-bench-")
    data = os.path.join(folder, "data")
    os.mkdir(data)
    prometheus = None
    try:
        # The full blocks end on the last block edge; the fleet's events are placed before it.
        edge = int(time.time()) // BLOCK * BLOCK
        start = edge - SPAN
        rows = fleet(options.machines, options.drives, options.faulty)
        started = time.monotonic()
        # With them, the block the clock is in, and then whatever more runs on to well past the
        # measurement (writing it all takes a while on a busy machine), so that Prometheus evaluates
        # its rules on data at its own clock: what its rules write meanwhile falls before the newest
        # block and is refused.
        samples = write_blocks(folder, data, rows, start, [(f, f + BLOCK) for f in range(0, SPAN + BLOCK, BLOCK)],
                               options.scrape, options.workers)
        ahead = int(time.time()) + AHEAD + 60 * options.minutes - start
        samples += write_blocks(folder, data, rows, start,
                                [(f, min(f + BLOCK, ahead)) for f in range(SPAN + BLOCK, ahead, BLOCK)],
                                options.scrape, options.workers)
        print(f"{samples} samples in {time.monotonic() - started:.0f} s", flush=True)

        rules = os.path.join(folder, "halvora.rules.yml")
        shutil.copy(RULES, rules)
        with open(rules, encoding="utf-8") as f:
            named = [(g["name"], r["alert"] + f" ({r['labels']['severity']})" if "alert" in r else r["record"], r["expr"])
                     for g in yaml.safe_load(f)["groups"] for r in g["rules"]]
        prometheus = Prometheus(folder, data, rules)
        prometheus.settle()
        q = urllib.parse.urlencode({"query": 'count({__name__=~"halvora_drive_.+"})', "time": time.time()})
        series = int(get(f"{prometheus.url}/api/v1/query?{q}")["data"]["result"][0]["value"][1])
        drives = options.machines * options.drives
        print(f"{options.machines} machines x {options.drives} drives (faults on 1 machine in {options.faulty}), "
              f"scraped every {options.scrape} s, "
              f"{(time.time() - start) / DAY:.2f} days up to now: {series} drive series now "
              f"({series / drives:.1f} a drive), {samples} samples", flush=True)

        # Prometheus' own evaluations: each rule's and each group's time, every one in the minutes.
        evaluations, groups, durations = {}, {}, {}
        until = time.monotonic() + 60 * options.minutes
        while time.monotonic() < until:
            rule_times, group_times = prometheus.rule_evaluations()
            for g, i, at, t in rule_times:
                evaluations.setdefault((g, i), {})[at] = t
            for g, at, t in group_times:
                groups.setdefault(g, {})[at] = t
            for g, t in prometheus.group_durations().items():
                durations.setdefault(g, set()).add(t)
            time.sleep(10)
        if time.time() > start + ahead:
            sys.exit("the data ended before the measurement did: give fewer --minutes")

        if options.compare:
            named.append(("", "HalvoraDriveGone before (subquery)", OLD_GONE))
        slow = False
        print(f"{'rule (evaluations by Prometheus, then the query alone)':56} {'slowest':>9} {'median':>9} "
              f"{'slowest':>9} {'median':>9} {'samples':>10} {'result':>7}")
        index = {}
        for group, name, expr in named:
            i = index[group] = index.get(group, -1) + 1
            evaluated = list(evaluations.get((group, i), {}).values()) or [0.0]
            now = time.time()
            runs = [prometheus.query(expr, now) for _ in range(1 if "before" in name else options.runs)]
            seconds = [r[0] for r in runs]
            print(f"{table(name, evaluated)} {max(seconds):8.3f}s {statistics.median(seconds):8.3f}s "
                  f"{runs[0][1]:10} {runs[0][2]:7}", flush=True)
            slow = slow or ("before" not in name and max(evaluated + seconds) >= LIMIT)
        for group, times in groups.items():
            print(table(f"group {group} ({len(times)} evaluations)", list(times.values())))
            print(table(f"  prometheus_rule_group_last_duration_seconds", sorted(durations.get(group, {0.0}))))
        return 1 if slow else 0
    finally:
        if prometheus:
            prometheus.stop()
        if options.keep:
            print(f"kept: {folder}")
        else:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
