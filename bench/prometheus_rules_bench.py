#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""What each alert and recording rule of contrib/prometheus/halvora.rules.yml costs to evaluate on
a fleet: DAYS of a fleet's Halvora series in a local Prometheus, each rule's query timed through
the HTTP API.

    bench/prometheus_rules_bench.py [--machines 500] [--drives 10] [--scrape 15] [--days 7]
                                    [--runs 5] [--compare] [--keep]

It writes DAYS days of what the node exporters of MACHINES machines with DRIVES drives each serve
(scraped every SCRAPE seconds; the series of each drive as `halvora --metrics` writes them for
an NVMe drive, an ATA disk or a USB stick behind a bridge), turns it into blocks with `promtool
tsdb create-blocks-from openmetrics`, starts Debian's `prometheus` on it (127.0.0.1 only, in a
temporary folder), fills in the recording rules with `promtool tsdb create-blocks-from
rules`, restarts it on all of it, and times every rule's expression at the end of the day with
the query API's `stats`, RUNS times each. Among each machine's drives: one gone two hours before
the end, one at Replace soon gone an hour before, one whose kernel device changes at midday, a USB
stick unplugged, one at Watch, one hot on every other run, one whose last self-test failed; every
tenth machine's target asks for its removable drives (halvora_removable="alert"). The exporter's
own memory of the drives is there too (halvora_drive_present, halvora_drive_last_seen_*).
--compare also times the day-long subquery the gone alert used before it read a recording rule.
Prints a table (each rule's slowest run, the median, the samples it read and the series it gave)
and exits 1 when a rule took LIMIT (0.25 s) or more. It needs some GB of free space in the
temporary folder at the full size, and a long time (an hour and more at 500 x 10, 15 s, a week).
"""

import argparse
import json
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

    def info(self, t):
        device = self.device
        if self.renamed_at is not None and t >= self.renamed_at:
            device = "sdz"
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
        out["self_test_last_power_on_hours"] = lambda t, r: 1000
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


def fleet(machines, drives):
    out = []
    for m in range(1, machines + 1):
        row = [Drive(m, i, drives) for i in range(drives)]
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
        out.append(row)
    return out


def target(m):
    removable = ',halvora_removable="alert"' if m % 10 == 0 else ""
    return f'instance="m{m:02d}:9100",job="node",halvora="expected"{removable}'


def write_window(path, rows, start, first, last, scrape):
    """The series of [first, last) seconds into the day, as OpenMetrics, each family's series
    together and each series' samples in order."""
    times = list(range(first, last, scrape))
    families = {}  # name: [(labels, value function or None for 1, since, until)]
    for row in rows:
        m = row[0].machine
        for d in row:
            until = d.gone_at if d.gone_at is not None else SPAN
            base = f'{target(m)},drive="{d.key}"'
            if d.renamed_at is None:
                families.setdefault("halvora_drive_info", []).append((f"{target(m)},{d.info(0)}", None, 0, until))
            else:
                families.setdefault("halvora_drive_info", []).append(
                    (f"{target(m)},{d.info(0)}", None, 0, d.renamed_at))
                families.setdefault("halvora_drive_info", []).append(
                    (f"{target(m)},{d.info(SPAN)}", None, d.renamed_at, until))
            for name, value in d.families(start).items():
                families.setdefault("halvora_drive_" + name, []).append((base, value, 0, until))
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
                (base, lambda s, r, u=until: 1 if s < u else 0, 0, SPAN))
            families.setdefault("halvora_drive_last_seen_timestamp_seconds", []).append(
                (base, lambda s, r, u=until: start + min(s, u - RUN) // RUN * RUN, 0, SPAN))
            level = ["good", "watch", "replace_soon"][d.level]
            families.setdefault("halvora_drive_last_seen_info", []).append(
                (base + f',name="Disk {d.index}",model="Model {d.kind.upper()}",device="{d.device}",'
                        f'internal="{"false" if d.usb else "true"}",level="{level}"', None, 0, SPAN))
            for code, level in d.reasons():
                families.setdefault("halvora_drive_reason_info", []).append(
                    (base + f',code="{code}",level="{level}"', None, 0, until))
        t = target(m)
        families.setdefault("up", []).append((t, None, 0, SPAN))
        families.setdefault("halvora_metrics_last_run_timestamp_seconds", []).append(
            (t, lambda s, r: start + r * RUN, 0, SPAN))
        families.setdefault("halvora_metrics_duration_seconds", []).append((t, lambda s, r: 2.5, 0, SPAN))
        families.setdefault("halvora_metrics_drives", []).append((t, lambda s, r, n=len(row): n, 0, SPAN))
        families.setdefault("halvora_history_readable", []).append((t, None, 0, SPAN))
        families.setdefault("halvora_build_info", []).append((t + ',version="1.0",build="1"', None, 0, SPAN))
    samples = 0
    with open(path, "w", encoding="utf-8") as out:
        for name, series in families.items():
            out.write(f"# TYPE {name} gauge\n")
            for labels, value, since, until in series:
                lines = []
                for s in times:
                    if since <= s < until:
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
    def __init__(self, folder, data):
        self.port = free_port()
        self.url = f"http://127.0.0.1:{self.port}"
        config = os.path.join(folder, "prometheus.yml")
        with open(config, "w", encoding="utf-8") as f:
            f.write("global:\n  scrape_interval: 1m\n")
        self.log = open(os.path.join(folder, "prometheus.log"), "a", encoding="utf-8")
        self.process = subprocess.Popen(
            ["prometheus", f"--config.file={config}", f"--storage.tsdb.path={data}",
             f"--web.listen-address=127.0.0.1:{self.port}", "--storage.tsdb.retention.time=30d",
             "--query.timeout=10m"], stdout=self.log, stderr=subprocess.STDOUT)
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--machines", type=int, default=500)
    parser.add_argument("--drives", type=int, default=10)
    parser.add_argument("--scrape", type=int, default=15, help="seconds between scrapes")
    parser.add_argument("--days", type=float, default=7, help="days of data")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--compare", action="store_true", help="also time the old day-long subquery")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    options = parser.parse_args()
    global SPAN
    SPAN = int(options.days * DAY) // BLOCK * BLOCK
    if SPAN < BLOCK or options.machines < 1 or options.drives < 6 or options.scrape < 1:
        parser.error("at least 2 hours of data, 1 machine, 6 drives a machine and a 1 s scrape")
    for tool in ("prometheus", "promtool"):
        if not shutil.which(tool):
            sys.exit(f"no {tool} (Debian's prometheus package)")
    with open(RULES, encoding="utf-8") as f:
        rules = [r for g in yaml.safe_load(f)["groups"] for r in g["rules"]]

    folder = tempfile.mkdtemp(prefix="halvora-rules-bench-")
    data = os.path.join(folder, "data")
    prometheus = None
    try:
        # The day ends on a block's edge a few hours ago, so that the blocks line up with promtool's.
        start = (int(time.time()) - SPAN - 3 * 3600) // BLOCK * BLOCK
        end = start + SPAN - options.scrape
        rows = fleet(options.machines, options.drives)
        samples, started = 0, time.monotonic()
        for first in range(0, SPAN, BLOCK):
            path = os.path.join(folder, "window.om")
            samples += write_window(path, rows, start, first, first + BLOCK, options.scrape)
            run(["promtool", "tsdb", "create-blocks-from", "openmetrics", path, data])
            os.remove(path)
            print(f"\r{first // BLOCK + 1} of {SPAN // BLOCK} blocks written", end="", flush=True)
        print(f"\r{samples} samples in {time.monotonic() - started:.0f} s", flush=True)

        prometheus = Prometheus(folder, data)
        q = urllib.parse.urlencode({"query": 'count(last_over_time({__name__=~"halvora_drive_.+"}[1d]))', "time": end})
        series = int(get(f"{prometheus.url}/api/v1/query?{q}")["data"]["result"][0]["value"][1])
        recorded = os.path.join(folder, "recorded")
        # The recording rules need only their last hours at the end (HalvoraDriveTooHot reads one).
        run(["promtool", "tsdb", "create-blocks-from", "rules", f"--start={max(start, end - 3 * 3600)}", f"--end={end}",
             f"--url={prometheus.url}", f"--output-dir={recorded}", "--eval-interval=1m", RULES])
        prometheus.stop()
        for block in os.listdir(recorded):
            shutil.move(os.path.join(recorded, block), data)
        prometheus = Prometheus(folder, data)
        prometheus.settle()

        drives = options.machines * options.drives
        print(f"{options.machines} machines x {options.drives} drives, scraped every {options.scrape} s, "
              f"{SPAN / DAY:g} days: {series} drive series in the last day ({series / drives:.1f} a drive), "
              f"{samples} samples")
        timed = [(r["alert"] + f" ({r['labels']['severity']})" if "alert" in r else r["record"], r["expr"])
                 for r in rules]
        if options.compare:
            timed.append(("HalvoraDriveGone before (subquery)", OLD_GONE))
        slow = False
        print(f"{'rule':56} {'slowest':>9} {'median':>9} {'samples':>10} {'result':>7}")
        for name, expr in timed:
            runs = [prometheus.query(expr, end) for _ in range(1 if "before" in name else options.runs)]
            seconds = [r[0] for r in runs]
            print(f"{name:56} {max(seconds):8.3f}s {statistics.median(seconds):8.3f}s {runs[0][1]:10} {runs[0][2]:7}",
                  flush=True)
            slow = slow or ("before" not in name and max(seconds) >= LIMIT)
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
