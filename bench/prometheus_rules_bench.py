#!/usr/bin/env python3
"""What each alert and recording rule of contrib/prometheus/halvora.rules.yml costs to evaluate on
a fleet: a day of a fleet's Halvora series in a local Prometheus, each rule's query timed through
the HTTP API.

    bench/prometheus_rules_bench.py [--machines 20] [--drives 60] [--scrape 60] [--runs 5]
                                    [--compare] [--keep]

It writes a day of what the node exporters of MACHINES machines with DRIVES drives each serve
(scraped every SCRAPE seconds; the series of each drive as `halvora --metrics` writes them for
an NVMe drive, an ATA disk or a USB stick behind a bridge), turns it into blocks with `promtool
tsdb create-blocks-from openmetrics`, starts Debian's `prometheus` on it (127.0.0.1 only, in a
temporary folder), fills in a day of the recording rules with `promtool tsdb create-blocks-from
rules`, restarts it on all of it, and times every rule's expression at the end of the day with
the query API's `stats`, RUNS times each. Among each machine's drives: one gone two hours before
the end, one at Replace soon gone an hour before, one whose kernel device changes at midday, a USB
stick unplugged, one at Watch, one hot on every other run. --compare also times the day-long subquery
the gone alert used before it read a recording rule. Prints a table (each rule's slowest run, the
median, the samples it read and the series it gave) and exits 1 when a rule took 1 s or more. It
needs about 1 GB of free space in the temporary folder, and some minutes.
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
BLOCK = 7200  # promtool's blocks span two hours
RUN = 600  # the timer reads every 10 minutes
LIMIT = 1.0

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
        return out

    def reasons(self):
        out = [("unsafe_shutdowns", "info")]
        if self.level >= 1:
            out.append(("pending", "watch"))
        if self.level == 2:
            out.append(("reallocated_rising", "replace"))
        return out


def fleet(machines, drives):
    out = []
    for m in range(1, machines + 1):
        row = [Drive(m, i, drives) for i in range(drives)]
        row[0].gone_at = DAY - 2 * 3600
        row[1].renamed_at = DAY // 2
        row[2].level = 1
        row[3].level = 2
        row[3].gone_at = DAY - 3600  # at Replace soon
        row[4].alternating = True
        row[-1].gone_at = DAY - 4 * 3600  # an unplugged USB stick
        out.append(row)
    return out


def target(m):
    return f'instance="m{m:02d}:9100",job="node",halvora="expected"'


def write_window(path, rows, start, first, last, scrape):
    """The series of [first, last) seconds into the day, as OpenMetrics, each family's series
    together and each series' samples in order."""
    times = list(range(first, last, scrape))
    families = {}  # name: [(labels, value function or None for 1, since, until)]
    for row in rows:
        m = row[0].machine
        for d in row:
            until = d.gone_at if d.gone_at is not None else DAY
            base = f'{target(m)},drive="{d.key}"'
            if d.renamed_at is None:
                families.setdefault("halvora_drive_info", []).append((f"{target(m)},{d.info(0)}", None, 0, until))
            else:
                families.setdefault("halvora_drive_info", []).append(
                    (f"{target(m)},{d.info(0)}", None, 0, d.renamed_at))
                families.setdefault("halvora_drive_info", []).append(
                    (f"{target(m)},{d.info(DAY)}", None, d.renamed_at, until))
            for name, value in d.families(start).items():
                families.setdefault("halvora_drive_" + name, []).append((base, value, 0, until))
            if d.usb:
                families.setdefault("halvora_drive_health_unreadable_info", []).append(
                    (base + ',reason="usb_bridge"', None, 0, until))
            for code, level in d.reasons():
                families.setdefault("halvora_drive_reason_info", []).append(
                    (base + f',code="{code}",level="{level}"', None, 0, until))
        t = target(m)
        families.setdefault("up", []).append((t, None, 0, DAY))
        families.setdefault("halvora_metrics_last_run_timestamp_seconds", []).append(
            (t, lambda s, r: start + r * RUN, 0, DAY))
        families.setdefault("halvora_metrics_duration_seconds", []).append((t, lambda s, r: 2.5, 0, DAY))
        families.setdefault("halvora_metrics_drives", []).append((t, lambda s, r, n=len(row): n, 0, DAY))
        families.setdefault("halvora_history_readable", []).append((t, None, 0, DAY))
        families.setdefault("halvora_build_info", []).append((t + ',version="1.0",build="1"', None, 0, DAY))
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
    parser.add_argument("--machines", type=int, default=20)
    parser.add_argument("--drives", type=int, default=60)
    parser.add_argument("--scrape", type=int, default=60, help="seconds between scrapes")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--compare", action="store_true", help="also time the old day-long subquery")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    options = parser.parse_args()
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
        start = (int(time.time()) - DAY - 3 * 3600) // BLOCK * BLOCK
        end = start + DAY - options.scrape
        rows = fleet(options.machines, options.drives)
        samples, started = 0, time.monotonic()
        for first in range(0, DAY, BLOCK):
            path = os.path.join(folder, "window.om")
            samples += write_window(path, rows, start, first, first + BLOCK, options.scrape)
            run(["promtool", "tsdb", "create-blocks-from", "openmetrics", path, data])
            os.remove(path)
            print(f"\r{first // BLOCK + 1} of {DAY // BLOCK} blocks written", end="", flush=True)
        print(f"\r{samples} samples in {time.monotonic() - started:.0f} s", flush=True)

        prometheus = Prometheus(folder, data)
        q = urllib.parse.urlencode({"query": 'count(last_over_time({__name__=~"halvora_drive_.+"}[1d]))', "time": end})
        series = int(get(f"{prometheus.url}/api/v1/query?{q}")["data"]["result"][0]["value"][1])
        recorded = os.path.join(folder, "recorded")
        run(["promtool", "tsdb", "create-blocks-from", "rules", f"--start={start}", f"--end={end}",
             f"--url={prometheus.url}", f"--output-dir={recorded}", "--eval-interval=1m", RULES])
        prometheus.stop()
        for block in os.listdir(recorded):
            shutil.move(os.path.join(recorded, block), data)
        prometheus = Prometheus(folder, data)
        prometheus.settle()

        drives = options.machines * options.drives
        print(f"{options.machines} machines x {options.drives} drives, scraped every {options.scrape} s: "
              f"{series} drive series in the day ({series / drives:.1f} a drive), "
              f"{samples} samples in the day")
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
