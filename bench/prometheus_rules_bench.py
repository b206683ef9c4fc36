#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""What each alert and recording rule of contrib/prometheus/halvora.rules.yml costs to evaluate on
a fleet, and what the Grafana dashboard's queries cost: DAYS of a fleet's Halvora series in a local
Prometheus that evaluates the rules itself.

    bench/prometheus_rules_bench.py [--machines 500] [--drives 10] [--scrape 15] [--days 1]
                                    [--faulty 10] [--runs 5] [--minutes 6] [--workers 5]
                                    [--compare] [--dashboard [JSON]]... [--machine NAME]... [--keep]

It writes DAYS days of what the node exporters of MACHINES machines with DRIVES drives each serve
(scraped every SCRAPE seconds; the series of each drive as `halvora --metrics` writes them for
an NVMe drive, an ATA disk or a USB stick behind a bridge, what each exporter remembers of its
drives and its state, with the durations it gives by its machine's clock and how many it gives, and
each machine's clock and when it booted, node_time_seconds and node_boot_time_seconds), with the
alerts that fire (ALERTS) as the rules give them every minute, two hours at a time, WORKERS at a
time, and turns it into blocks with `promtool tsdb
create-blocks-from openmetrics`, then the rest up to the clock (again for the time that took, until
it ends within CAUGHT_UP seconds of it). Debian's `prometheus` (127.0.0.1 only, in a temporary
folder, the blocks left uncompacted, logging errors only) loads them and the rules, scrapes the
exporters' series from where the blocks end (one target on 127.0.0.1 that serves every machine's,
each under its own instance, its clock as it is at each scrape), and evaluates the rules every
minute on data at its own clock. For MINUTES it reads each rule's and each group's evaluation time
from the rules API and the groups' prometheus_rule_group_last_duration_seconds from its own metrics
(an alert's time includes its texts' lookups); then it checks that the rules gave the alerts the
faults call for, pending or firing, and times each rule's expression alone with the query API's
`stats`, RUNS times. Each rule's median is also given as a ratio to that
of a trivial rule evaluated beside them (every drive's latest halvora_drive_health_readable), which
a loaded machine slows as much: the run fails on a ratio, not on seconds. Among the drives of every
FAULTY-th machine (every tenth unless set: 1 in 10 of the fleet's drives at Watch, 1 in 10 hot…;
--faulty 1 puts them on every machine, a fleet where most drives alert at once): one gone two hours
before the last full block, whose exporter lost what it remembered of it an hour and a half later
and took it back from its last metrics (from the first such machine on, every other one's data
folder wiped; on the others a damaged state file), so HalvoraStateReset fires, one at Replace
soon gone an hour before (swapped for another drive in its place where the folder was wiped, and
the node exporter also finds a file there it can't parse), one at
Replace soon whose reads fail from two hours before (its level and reasons kept, as the exporter
keeps them), one whose kernel device changes at midday, a USB stick unplugged, another unplugged and
forgotten, and one whose key the machine before lists too (shared), one at Watch, one hot on every
other run, one whose self-test failed. The other machines' drives are well (the last three of each
machine are USB sticks), the machine before each one with faults runs an exporter older than the
durations (none of them, and no version of its series), so HalvoraMetricsVersionMismatch fires, and
every tenth machine's target asks for its removable drives (halvora_removable="alert"). It judges
any fleet of at least FAULTY machines (one with the faults); a smaller one is refused. --compare
also times the day-long subquery the gone alert used before it read the exporter's memory. Prints a
table (each rule's slowest and median evaluation by Prometheus and its ratio, then the same of its
query alone, the samples the query read and the series it gave) and exits 1 when a rule's ratio
in Prometheus' own evaluations reaches RATIO_LIMIT, when an alert's query read no samples (its input missing from the data), or
when the rules gave other alerts than the data calls for.

--dashboard times every query of contrib/grafana/halvora.json (or of the JSON given; again for
more), read out of the file itself, as Grafana asks them when the dashboard opens over its default
time range on one machine (--machine, by default the first with faults; again for more) and on all:
its variables' values, each table's and stat's instant query, and each graph's range query at the
step a 1,500-pixel-wide panel gets. It prints each query's median and slowest time to the whole
answer (RUNS times, once for a query of ONCE seconds or more), the samples it read and its series,
or why Prometheus refused it, then each panel's cost (its queries added) and the dashboard's in all,
and exits 1 when a query fails, or on one machine when a panel costs LIMIT (0.25 s) or more or the
whole DASHBOARD_LIMIT (1 s) or more.

At 500 x 10 every 15 s, each two hours is about 49 million samples, a 6 GB text file while it is
turned into a block (keep 6 GB free a worker), and about 3 minutes of a core, most of it promtool's:
a day, 12 windows, took 23 to 29 minutes with 3 workers on 6 busy cores; a week, 85 windows, about an hour
with 5 workers on idle cores.
Serving the fleet's series to Prometheus takes this process about a second of a core every run of
the timer (10 minutes), and Prometheus a little every scrape, as a real server's scrapes do.
"""

import argparse
import http.server
import json
import multiprocessing
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
RULES = os.path.join(HERE, "..", "contrib", "prometheus", "halvora.rules.yml")
DASHBOARD = os.path.join(HERE, "..", "contrib", "grafana", "halvora.json")
DAY = 86400
SPAN = DAY  # set from --days
BLOCK = 7200  # promtool's blocks span two hours
EVALUATION = 60  # the rule groups' interval
FOREVER = float("inf")
# The data written ends this close to the clock at the most: the last window written takes about
# as long again, and the exporters' series are scraped from there on.
CAUGHT_UP = 60
RUN = 600  # the timer reads every 10 minutes
LIMIT = 0.25  # a rule's evaluation, a dashboard panel
DASHBOARD_LIMIT = 1.0  # one machine's dashboard in all
# The rule each rule's cost is given against, in a group of its own: one series of every drive, its
# latest sample, the least a rule on each drive can read. A loaded machine slows both alike, so the
# ratio holds where the seconds don't.
TRIVIAL_GROUP = "bench-trivial"
TRIVIAL = "halvora_drive_health_readable"
# A rule whose evaluation by Prometheus costs this many times the trivial rule's fails the run: at
# 500 x 10 a day, the costliest were under 7 times it. The queries alone are shown, not judged: the
# trivial query alone records nothing, where its evaluation writes a series a drive, so against it a
# query alone looks 10 to 26 times its cost at that size.
RATIO_LIMIT = 10
# How Grafana asks for a panel's data: a point a pixel of its width (1,500 unless the panel sets
# maxDataPoints), never closer than the query's own min interval or the data source's scrape
# interval (its setting, 15 s unless set), rounded as Grafana rounds it: (up to, rounded to) in seconds.
WIDTH = 1500
SCRAPE_SETTING = 15
ROUNDING = [(1.5, 1), (3.5, 2), (7.5, 5), (12.5, 10), (17.5, 15), (25, 20), (45, 30), (90, 60), (210, 120),
            (450, 300), (750, 600), (1050, 900), (1500, 1200), (2700, 1800), (5400, 3600), (9000, 7200),
            (16200, 10800), (32400, 21600), (DAY, 43200), (2 * DAY, DAY)]
ONCE = 10  # a dashboard query this slow is timed once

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
# What the exporter keeps of a drive whose reads fail; its other values end.
KEPT = {"health_readable", "standby", "level", "health_last_read_timestamp_seconds",
        "self_test_last_power_on_hour_stamp", "self_test_last_age_seconds", "listed_seconds"}
# The durations by the machine's clock, which an exporter older than them doesn't write.
DURATIONS = {"listed_seconds", "hot_seconds", "hot_runs"}
# The version of the series the rules read, as this version's exporter writes it.
SERIES_VERSION = 2
# The durations the exporter counts in halvora_metrics_duration_series, so the rules tell a scrape that
# lost some.
COUNTED = {"halvora_drive_listed_seconds", "halvora_drive_gone_seconds", "halvora_drive_watch_seconds",
           "halvora_drive_replace_soon_ended_seconds", "halvora_drive_hot_seconds", "halvora_drive_hot_runs",
           "halvora_drive_health_unread_seconds", "halvora_metrics_last_run_uptime_seconds"}
# How long the machines have been up when the data starts, by their boot-time clock.
UPTIME = 3 * DAY
READ = ["health_readable", "health_last_read_timestamp_seconds", "level", "standby", "temperature_celsius",
        "temperature_warning_celsius", "power_on_seconds_total", "read_bytes_total", "written_bytes_total",
        "unsafe_shutdowns_total", "power_cycles_total"]


class Drive:
    def __init__(self, machine, index, drives):
        self.machine, self.index = machine, index
        self.key = f"k{machine:02d}{index:02d}"
        self.usb = index >= drives - 3
        self.nvme = not self.usb and index < drives // 5
        self.kind = "usb" if self.usb else "nvme" if self.nvme else "ata"
        self.device = f"nvme{index}n1" if self.nvme else "sd" + chr(ord("a") + index % 26) * (1 + index // 26)
        self.model = f"Model {self.kind.upper()}"
        self.since = 0  # when it is first listed, seconds into the data
        self.gone_at = None
        self.renamed_at = None
        self.unreadable_at = None  # its reads fail from then on; its level and reasons are kept
        self.level = 0
        self.alternating = False
        self.self_test_failed = False
        # When its exporter, having lost what it remembered of it (its data folder wiped, or a state file
        # damaged), took it back from its last metrics: from then on it is exported as it was, marked
        # restored.
        self.restored_at = None
        self.replaced = False  # gone at Replace soon, another drive in its place
        self.forgotten_at = None  # when the exporter forgot it (--forget), gone before

    def device_at(self, t):
        return "sdz" if self.renamed_at is not None and t >= self.renamed_at else self.device

    def seen(self):
        """Its halvora_drive_last_seen_info labels but the level and place, as it was listed."""
        return (f'name="Disk {self.index}",model="{self.model}",device="{self.device}",'
                f'internal="{"false" if self.usb else "true"}"')

    def info(self, t):
        device = self.device_at(t)
        interface = "USB" if self.usb else "PCIe" if self.nvme else "SATA"
        return (f'drive="{self.key}",name="Disk {self.index}",model="{self.model}",serial="S{self.key}",'
                f'firmware="1",device="{device}",interface="{interface}",'
                f'protocol="{"nvme" if self.nvme else "ata"}",internal="{"false" if self.usb else "true"}"')

    def read_until(self, until):
        """When the values read now end: when its reads start failing, else `until`."""
        return until if self.unreadable_at is None else min(until, self.unreadable_at)

    def families(self, start):
        """{family: value at (seconds into the day, run number)} of the drive's series but its info."""
        listed = lambda t, r, s=self.since: r * RUN - s  # noqa: E731
        if self.usb:
            return {"health_readable": lambda t, r: 0, "standby": lambda t, r: 0, "listed_seconds": listed}
        names = READ + (NVME_ONLY if self.nvme else ATA_ONLY)
        out = {f: (lambda t, r, h=len(f) * 37: h + r) for f in names}
        failing = FOREVER if self.unreadable_at is None else self.unreadable_at
        out["health_readable"] = lambda t, r: 1 if t < failing else 0
        out["standby"] = lambda t, r: 0
        out["level"] = lambda t, r: self.level
        out["health_last_read_timestamp_seconds"] = lambda t, r: start + min(t, failing - 1) // RUN * RUN
        out["temperature_warning_celsius"] = lambda t, r: 70 if self.nvme else 55
        hot = (80 if self.nvme else 60) if self.alternating else 40
        out["temperature_celsius"] = lambda t, r: hot if r % 2 == 0 else 40
        if self.alternating:
            # Hot on every other run: each hot run one of its own, and 3 of the last 6 from the fifth.
            out["hot_seconds"] = lambda t, r: 0 if r % 2 == 0 else None
            out["hot_runs"] = lambda t, r: min(3, (r + 2) // 2)
        out["listed_seconds"] = listed
        out["self_test_last_power_on_hour_stamp"] = lambda t, r: 1000
        out["self_test_last_age_seconds"] = lambda t, r: r * RUN
        out["self_test_in_progress"] = lambda t, r: 0
        return out

    def alerts(self, opted_in):
        """[(alert, severity, since, until)] in seconds into the day, as the rules fire them."""
        until = self.gone_at if self.gone_at is not None else FOREVER
        out = []
        if self.level == 2:
            out.append(("HalvoraDriveReplaceSoon", "critical", 0, until))
        elif self.self_test_failed:
            out.append(("HalvoraDriveSelfTestFailed", "warning", 0, until))
        elif self.level == 1:
            out.append(("HalvoraDriveWatch", "warning", 1800, until))
        if self.alternating:
            out.append(("HalvoraDriveTooHot", "warning", 4 * RUN, until))
        if self.unreadable_at is not None:
            # 30 minutes after its last read, the run before its reads failed.
            out.append(("HalvoraDriveHealthUnreadable", "warning", self.unreadable_at - RUN + 1800, until))
        if self.gone_at is not None and (not self.usb or opted_in):
            forgotten = FOREVER if self.forgotten_at is None else self.forgotten_at
            if self.level == 2:
                out.append(("HalvoraDriveGone", "warning" if self.replaced else "critical", self.gone_at, forgotten))
            else:
                out.append(("HalvoraDriveGone", "warning", self.gone_at + 900, forgotten))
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


class Machine(list):
    """A machine's drives, and what befell its exporter."""

    def __init__(self, drives):
        super().__init__(drives)
        self.reset_at = None  # when its exporter lost what it remembered
        self.wiped = False  # its data folder wiped, rather than a state file damaged
        self.unparsable = False  # another file in its textfile folder that the node exporter can't parse
        # Its exporter is of a version before the durations: it writes none of them, nor the version
        # of its series.
        self.older = False


def fleet(machines, drives, faulty):
    out = []
    for m in range(1, machines + 1):
        row = Machine(Drive(m, i, drives) for i in range(drives))
        out.append(row)
        # The machine before each one with faults, itself well, runs an older exporter.
        row.older = faulty > 1 and m % faulty == faulty - 1
        if m % faulty:
            continue
        # From the first such machine on, every other one: a drive swapped for another in its place, a
        # textfile the node exporter can't parse, and its data folder wiped; on the others a state file
        # damaged, whose drives the exporter rebuilds from its history.
        first = (m // faulty) % 2 == 1
        row[0].gone_at = SPAN - 2 * 3600
        row.reset_at = SPAN - 1800  # its exporter's state lost an hour and a half after it left
        row.wiped = first
        row[0].restored_at = row.reset_at
        row[1].renamed_at = SPAN // 2
        row[2].level = 1
        row[3].level = 2
        row[3].gone_at = SPAN - 3600  # at Replace soon
        row[3].replaced = first
        row.unparsable = first
        # A USB stick whose key the machine before lists too (cheap sticks with one serial number).
        if m > 1:
            row[-3].key = out[m - 2][-3].key = f"q{m:02d}"
        row[4].alternating = True
        row[-1].gone_at = SPAN - 4 * 3600  # an unplugged USB stick
        row[-2].gone_at = SPAN - 5 * 3600  # another, unplugged and then forgotten
        row[-2].forgotten_at = SPAN - 4 * 3600 - 1800
        row[5].level = 1
        row[5].self_test_failed = True
        row[6].level = 2
        row[6].unreadable_at = SPAN - 2 * 3600  # at Replace soon, its reads failing
        if row[3].replaced:
            new = Drive(m, 3, drives)
            new.key, new.since = "n" + new.key, row[3].gone_at
            row.append(new)
    return out


def removable(m):
    return m % 10 == 0


def instance(m):
    return f"m{m:02d}:9100"


def target(m):
    opted_in = ',halvora_removable="alert"' if removable(m) else ""
    return f'instance="{instance(m)}",job="node",halvora="expected"{opted_in}'


def fleet_series(rows, start):
    """{family: [(labels, value function of (seconds into the data, run number) or None for 1, since,
    until[, step])]} (a value of None is no sample): the series the exporters serve, scraped, and with
    a step those the rules give at each evaluation."""
    families = {}
    counted = []  # the machine's series that halvora_metrics_duration_series counts

    def add(name, *series):
        families.setdefault(name, []).append(series)
        if name in COUNTED:
            counted.append(series)

    for row in rows:
        m = row[0].machine
        t_labels = target(m)
        counted.clear()
        for d in row:
            since = d.since
            until = d.gone_at if d.gone_at is not None else FOREVER
            base = f'{t_labels},drive="{d.key}"'
            if d.renamed_at is None:
                add("halvora_drive_info", f"{t_labels},{d.info(0)}", None, since, until)
            else:
                add("halvora_drive_info", f"{t_labels},{d.info(0)}", None, since, d.renamed_at)
                add("halvora_drive_info", f"{t_labels},{d.info(d.renamed_at)}", None, d.renamed_at, until)
            for name, value in d.families(start).items():
                if row.older and name in DURATIONS:
                    continue
                end = until if name in KEPT else d.read_until(until)
                add("halvora_drive_" + name, base, value, since, end)
            if d.unreadable_at is not None:
                add("halvora_drive_health_unreadable_info", base + ',reason="read_failed"', None, d.unreadable_at,
                    until)
                # Unread since its last read, the run before its reads failed, by the machine's clock.
                add("halvora_drive_health_unread_seconds", base + ',since="read"',
                    lambda s, r, u=d.unreadable_at: r * RUN - (u - RUN), d.unreadable_at, until)
            if d.usb:
                add("halvora_drive_health_unreadable_info", base + ',reason="usb_bridge"', None, since, until)
            if d.self_test_failed:
                add("halvora_drive_self_test_last_result", base + ',kind="short",result="failed_read"', None, since,
                    until)
                add("halvora_drive_self_test_failed_timestamp_seconds",
                    base + ',kind="short",result="failed_read",block="98765"', lambda s, r: start - 3 * DAY, since,
                    until)
            elif not d.usb:
                add("halvora_drive_self_test_last_result", base + ',kind="short",result="passed"', None, since, until)
            for code, level in d.reasons():
                add("halvora_drive_reason_info", base + f',code="{code}",level="{level}"', None, since, until)
            # What the exporter remembers: listed until it leaves, then not, to the end, or until it
            # is forgotten; by the machine's clock, how long it has been listed, or gone since the run
            # that found it so.
            remembered = FOREVER if d.forgotten_at is None else d.forgotten_at
            seen_at = lambda s, r, u=until: start + min(s, u - RUN) // RUN * RUN  # noqa: E731
            add("halvora_drive_present", base, lambda s, r, u=until: 1 if s < u else 0, since, remembered)
            add("halvora_drive_last_seen_timestamp_seconds", base, seen_at, since, remembered)
            if d.gone_at is not None and not row.older:
                add("halvora_drive_gone_seconds", base, lambda s, r, g=d.gone_at: r * RUN - g, d.gone_at, remembered)
            if d.level >= 1 and not row.older:
                add("halvora_drive_watch_seconds", base, lambda s, r, b=since: r * RUN - b, since, remembered)
            # A USB stick behind a bridge that passes no health commands has no level.
            level = "unknown" if d.usb else ["good", "watch", "replace_soon"][d.level]
            place = f'place="pci-0000:00:{d.index:02x}.0"'
            add("halvora_drive_last_seen_info", base + f",{d.seen()},level=\"{level}\",{place}", None, since,
                remembered)
            if d.restored_at is not None:
                add("halvora_drive_restored_timestamp_seconds", base, lambda s, r, h=d.restored_at: start + h,
                    d.restored_at, remembered)
            if d.forgotten_at is not None:
                add("halvora_drive_forgotten_timestamp_seconds", base, lambda s, r, f=d.forgotten_at: start + f,
                    d.forgotten_at, FOREVER)
            # The alerts that fire, as the rules give them every minute, for the dashboard's Alerts.
            for alert, severity, first, upto in d.alerts(removable(m)):
                add("ALERTS", f'alertname="{alert}",alertstate="firing",severity="{severity}",{base}', None, first,
                    upto, EVALUATION)
        # The exporter's stamp of when it started its state, kept through a wipe by its last metrics;
        # what it found lost, for a day: its data folder wiped, or a damaged file.
        add("halvora_state_created_timestamp_seconds", t_labels, lambda s, r: start - 30 * DAY, 0, FOREVER)
        if row.reset_at is not None:
            at = start + row.reset_at
            if row.wiped:
                add("halvora_state_lost_timestamp_seconds", t_labels + ',cause="wiped"', lambda s, r, a=at: a,
                    row.reset_at, row.reset_at + DAY)
            else:
                add("halvora_state_reset_timestamp_seconds", t_labels + ',file="metrics-seen.json"',
                    lambda s, r, a=at: a, row.reset_at, row.reset_at + DAY)
        add("up", t_labels, None, 0, FOREVER)
        add("node_textfile_scrape_error", t_labels, lambda s, r, e=int(row.unparsable): e, 0, FOREVER)
        add("halvora_metrics_last_run_timestamp_seconds", t_labels, lambda s, r: start + r * RUN, 0, FOREVER)
        # The machine's clock at each scrape (Exporters gives it as it is at each of its own), and
        # when it booted by that clock, its exporter's run in that boot.
        add("node_time_seconds", t_labels, lambda s, r: start + s, 0, FOREVER)
        add("node_boot_time_seconds", t_labels, lambda s, r: start - UPTIME, 0, FOREVER)
        add("halvora_metrics_duration_seconds", t_labels, lambda s, r: 2.5, 0, FOREVER)
        add("halvora_metrics_drives", t_labels, lambda s, r, n=len(row): n, 0, FOREVER)
        add("halvora_drive_key_collisions", t_labels, lambda s, r: 0, 0, FOREVER)
        add("halvora_history_readable", t_labels, None, 0, FOREVER)
        add("halvora_build_info", t_labels + f',version="{"0.9" if row.older else "1.0"}",build="1"', None, 0, FOREVER)
        if not row.older:
            add("halvora_metrics_series_version", t_labels, lambda s, r: SERIES_VERSION, 0, FOREVER)
            add("halvora_metrics_last_run_uptime_seconds", t_labels, lambda s, r: UPTIME + r * RUN, 0, FOREVER)
            add("halvora_metrics_duration_series", t_labels, counter(tuple(counted)), 0, FOREVER)
    return families


def counter(series):
    """halvora_metrics_duration_series of a machine whose counted series are SERIES: how many have a
    sample at (seconds into the data, run number). Each begins and ends at a run, so the count is the
    run's."""
    counts = {}

    def count(s, r):
        if r not in counts:
            t = r * RUN
            counts[r] = sum(1 for _, value, since, until in series
                            if since <= t < until and (value is None or value(t, r) is not None))
        return counts[r]
    return count


def write_window(path, rows, start, first, last, scrape):
    """The series of [first, last) seconds into the data, as OpenMetrics, each family's series
    together and each series' samples in order."""
    times = {step: list(range(first - first % step, last, step)) for step in (scrape, EVALUATION)}
    families = fleet_series(rows, start)
    samples = 0
    with open(path, "w", encoding="utf-8") as out:
        for name, series in families.items():
            out.write(f"# TYPE {name} gauge\n")
            for labels, value, since, until, *step in series:
                lines = []
                for s in times[step[0] if step else scrape]:
                    if first <= s and since <= s < until:
                        v = 1 if value is None else value(s, s // RUN)
                        if v is not None:
                            braced = f"{{{labels}}}" if labels else ""
                            lines.append(f"{name}{braced} {v} {start + s}\n")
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


class Exporters:
    """The node exporters of the whole fleet as one target on 127.0.0.1, serving each machine's
    series as they are now (its own instance and job among their labels), so the data goes on
    where the blocks end while Prometheus is measured."""

    def __init__(self, rows, start):
        families = fleet_series(rows, start)
        self.scraped = {name: [x for x in series if len(x) == 4] for name, series in families.items()}
        self.start, self.pages, self.lock = start, {}, threading.Lock()
        exporters = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = exporters.page(int(time.time()) - exporters.start)
                self.send_response(200)
                self.send_header("Content-Type", "text/plain; version=0.0.4")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *arguments):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.address = f"127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def page(self, s):
        """The series at S seconds into the data: the same through each run of the timer, as its
        values change only from one run to the next, but for each machine's clock, as it is now."""
        r = s // RUN
        with self.lock:
            if r not in self.pages:
                lines = []
                for name, series in self.scraped.items():
                    if name == "node_time_seconds":
                        continue
                    lines.append(f"# TYPE {name} gauge\n")
                    for labels, value, since, until in series:
                        v = 1 if value is None or not since <= s < until else value(s, r)
                        if since <= s < until and v is not None:
                            lines.append(f"{name}{{{labels}}} {v}\n")
                self.pages = {r: "".join(lines).encode()}
            clock = "".join(f"node_time_seconds{{{labels}}} {self.start + s}\n"
                            for labels, value, since, until in self.scraped["node_time_seconds"])
            return self.pages[r] + b"# TYPE node_time_seconds gauge\n" + clock.encode()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class Prometheus:
    def __init__(self, folder, data, rule_files, exporters, scrape):
        self.port = free_port()
        self.url = f"http://127.0.0.1:{self.port}"
        config = os.path.join(folder, "prometheus.yml")
        with open(config, "w", encoding="utf-8") as f:
            f.write("global:\n  scrape_interval: 1m\n  evaluation_interval: 1m\nrule_files:\n")
            f.writelines(f"  - {rules}\n" for rules in rule_files)
            # The series keep the labels each machine's target gives them.
            f.write(f"scrape_configs:\n  - job_name: fleet\n    honor_labels: true\n    scrape_interval: {scrape}s\n"
                    f"    scrape_timeout: {min(scrape, 10)}s\n    static_configs:\n"
                    f"      - targets: ['{exporters.address}']\n")
        self.log = open(os.path.join(folder, "prometheus.log"), "a", encoding="utf-8")
        # The 2-hour blocks stay as written: no compaction runs beside the measurement. Errors only
        # in its log.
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
                # The data ends at the clock, so every rule's results are kept: any error is a fault.
                if r.get("health") == "err":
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

    def ask(self, path, fields):
        """Seconds until the whole answer to a POST of FIELDS to PATH was read, and the answer."""
        body = urllib.parse.urlencode(fields).encode()
        began = time.monotonic()
        try:
            with urllib.request.urlopen(self.url + path, data=body, timeout=900) as r:
                answer = r.read()
        except urllib.error.HTTPError as e:
            answer = e.read()
        seconds = time.monotonic() - began
        answer = json.loads(answer)
        if answer.get("status") != "success":
            raise RuntimeError(answer.get("error", answer))
        return seconds, answer["data"]

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=120)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def expected_alerts(rows, s):
    """{(alert, severity): how many} pending or firing S seconds into the data, as the rules raise
    them on the fleet's faults."""
    out = {}
    for row in rows:
        m = row[0].machine
        raised = [(alert, severity) for d in row for alert, severity, since, until in d.alerts(removable(m))
                  if since <= s < until]
        # What its exporter lost and took back, for two hours by the machine's clock.
        if row.reset_at is not None and row.reset_at <= s < row.reset_at + 7200:
            raised.append(("HalvoraStateReset", "warning"))
        if row.unparsable:
            raised.append(("HalvoraMetricsUnparsable", "warning"))
        if row.older:
            raised.append(("HalvoraMetricsVersionMismatch", "warning"))
        for alert in raised:
            out[alert] = out.get(alert, 0) + 1
    return out


def differences(prometheus, start, end, rows, scrape):
    """Prints where the rules, as Prometheus runs them on the data, give other alerts than the
    fleet's faults call for; whether they do. Waits until the blocks' last samples are past
    Prometheus' look-back, so that what it judges is what it scraped itself, and until what it gives
    now was worked out within the timer's run it is in."""
    wait = start + end + 300 + 2 * EVALUATION - time.time()
    if wait > 0:
        time.sleep(wait)
    settled = EVALUATION + scrape + 5
    into = (time.time() - start) % RUN
    if into < settled:
        time.sleep(settled - into)
    wrong = False
    raised = {}
    for group in get(f"{prometheus.url}/api/v1/rules?type=alert")["data"]["groups"]:
        for rule in group["rules"]:
            for alert in rule.get("alerts", []):
                key = (rule["name"], alert["labels"].get("severity", ""))
                raised[key] = raised.get(key, 0) + 1
    expected = expected_alerts(rows, time.time() - start)
    print("alerts pending or firing: " + ", ".join(f"{a} ({s}) {n}" for (a, s), n in sorted(raised.items())),
          flush=True)
    if raised != expected:
        wrong = True
        print("the fleet's faults call for: " + ", ".join(f"{a} ({s}) {n}" for (a, s), n in sorted(expected.items())),
              flush=True)
    return wrong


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


def duration(text):
    """Seconds of a Grafana or Prometheus duration of one unit ("15s", "1h", "24h")."""
    found = re.fullmatch(r"(\d+)(ms|s|m|h|d|w)", text.strip())
    if not found:
        raise ValueError(f"not a duration: {text!r}")
    return int(found.group(1)) * {"ms": 0.001, "s": 1, "m": 60, "h": 3600, "d": DAY, "w": 7 * DAY}[found.group(2)]


def grafana_interval(span, minimum, points):
    """The interval Grafana gives a panel's query over SPAN seconds at POINTS points (the panel's
    width in pixels), never below MINIMUM: the span over the points, rounded as Grafana rounds it."""
    calculated = span / points
    if calculated < minimum:
        return minimum
    return next((rounded for bound, rounded in ROUNDING if calculated <= bound), 7 * DAY)


def expand(text, values, step=None, scrape=None):
    """A query with the dashboard's variables as Grafana sets them: each $name its value in VALUES,
    and the panel's interval."""
    if step is not None:
        text = text.replace("$__rate_interval", f"{max(step + scrape, 4 * scrape):g}s")
        text = text.replace("$__interval", f"{step:g}s")
    for name in sorted(values, key=len, reverse=True):
        text = text.replace("$" + name, values[name])
    if re.search(r"\$[^0-9]", text):
        raise ValueError(f"a variable the benchmark doesn't set: {text}")
    return text


def dashboard_queries(dashboard, machine, now):
    """[(panel, query id, API path, fields)] of every query Grafana asks when the dashboard opens
    over its default time range on MACHINE (None: All), every other variable at All: its variables'
    values first (as the series API, which a data source of unknown version is asked), then each
    panel's queries, a range query for a graph and an instant query at the range's end for a table
    or stat."""
    span = duration(dashboard["time"]["from"].removeprefix("now-"))
    variables = [v for v in dashboard["templating"]["list"] if v.get("type") == "query"]
    values = {v["name"]: v["allValue"] for v in variables}
    if machine:
        values["instance"] = machine
    out = []
    for variable in variables:
        found = re.fullmatch(r"label_values\((.+),\s*(\w+)\)", variable.get("definition", ""))
        if found:
            out.append((f"variable {variable['name']}", "", "/api/v1/series",
                        {"match[]": expand(found.group(1), values), "start": now - span, "end": now}))
    for panel in dashboard["panels"]:
        for target in panel.get("targets", []):
            scrape = duration(target["interval"]) if target.get("interval") else SCRAPE_SETTING
            minimum = duration(target.get("interval") or panel.get("interval") or f"{SCRAPE_SETTING}s")
            step = grafana_interval(span, minimum, panel.get("maxDataPoints", WIDTH))
            expr = expand(target["expr"], values, step, scrape)
            if target.get("instant") and not target.get("range"):
                out.append((panel["title"], target["refId"], "/api/v1/query", {"query": expr, "time": now}))
            else:
                # Grafana aligns the range to the step.
                out.append((panel["title"], target["refId"], "/api/v1/query_range",
                            {"query": expr, "start": (now - span) // step * step, "end": now // step * step,
                             "step": step}))
    return out


def measure_dashboard(prometheus, path, machine, runs):
    """Times every query of the dashboard at PATH as it opens on MACHINE (None: All), RUNS times each
    (once when the first took ONCE or longer), and prints each one's median, slowest, samples read
    and series (or why Prometheus refused it, and after how long), each panel's cost (its queries'
    medians, and the time until a refusal, added) and the dashboard's in all. Returns the panels'
    costs by title, that whole, and whether a query failed."""
    with open(path, encoding="utf-8") as f:
        dashboard = json.load(f)
    print(f"\n{os.path.relpath(path)} on {machine or 'every machine'}, "
          f"over {dashboard['time']['from'].removeprefix('now-')}, {WIDTH} points wide")
    print(f"{'panel, query':56} {'step':>6} {'median':>9} {'slowest':>9} {'samples':>12} {'series':>7}")
    panels, failed = {}, False
    for panel, ref, api, fields in dashboard_queries(dashboard, machine, time.time()):
        began = time.monotonic()
        try:
            seconds, data = prometheus.ask(api, dict(fields, stats="all") if api != "/api/v1/series" else fields)
        except RuntimeError as e:
            seconds = time.monotonic() - began
            error = str(e) if len(str(e)) < 150 else str(e)[:150] + "…"
            print(f"{(panel + ' ' + ref).strip():56} fails after {seconds:.3f}s: {error}", flush=True)
            panels[panel] = panels.get(panel, 0) + seconds
            failed = True
            continue
        times = [seconds]
        if seconds < ONCE:
            times = [prometheus.ask(api, fields)[0] for _ in range(runs)]
        samples = data["stats"]["samples"]["totalQueryableSamples"] if isinstance(data, dict) else ""
        series = len(data["result"]) if isinstance(data, dict) else len(data)
        step = f"{fields['step']:g}s" if "step" in fields else ""
        print(f"{(panel + ' ' + ref).strip():56} {step:>6} {statistics.median(times):8.3f}s {max(times):8.3f}s "
              f"{samples:>12} {series:>7}", flush=True)
        panels[panel] = panels.get(panel, 0) + statistics.median(times)
    for panel, seconds in panels.items():
        print(f"{'  ' + panel:56} {'':>6} {seconds:8.3f}s")
    whole = sum(panels.values())
    print(f"{'the dashboard in all (every query one after another)':56} {'':>6} {whole:8.3f}s", flush=True)
    return panels, whole, failed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--machines", type=int, default=500, help="at least FAULTY, so one machine has the faults")
    parser.add_argument("--drives", type=int, default=10)
    parser.add_argument("--scrape", type=int, default=15, help="seconds between scrapes")
    parser.add_argument("--days", type=float, default=1, help="days of data")
    parser.add_argument("--faulty", type=int, default=10, help="every FAULTY-th machine's drives have the faults")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--minutes", type=int, default=6, help="minutes of Prometheus' own evaluations to read")
    parser.add_argument("--workers", type=int, default=5, help="windows turned into blocks at a time")
    parser.add_argument("--compare", action="store_true", help="also time the old day-long subquery")
    parser.add_argument("--dashboard", action="append", nargs="?", const=DASHBOARD, default=[], metavar="JSON",
                        help="also time a Grafana dashboard's queries (the one in contrib/grafana unless given)")
    parser.add_argument("--machine", action="append", default=[],
                        help="the machine the dashboard opens on, as its instance label (by default the first of "
                             "those with faults, m10:9100 unless --faulty says otherwise); again for more")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    options = parser.parse_args()
    global SPAN
    SPAN = int(options.days * DAY) // BLOCK * BLOCK
    if (SPAN < BLOCK or options.drives < 10 or options.faulty < 1 or options.machines < options.faulty
            or options.scrape < 1 or options.workers < 1 or options.runs < 1 or options.minutes < 0):
        parser.error("at least 2 hours of data, 10 drives a machine, --faulty 1, as many machines as --faulty (one "
                     "with the faults), a 1 s scrape, 1 worker and 1 run")
    for tool in ("prometheus", "promtool"):
        if not shutil.which(tool):
            sys.exit(f"no {tool} (Debian's prometheus package)")

    folder = tempfile.mkdtemp(prefix="halvora-rules-bench-")
    data = os.path.join(folder, "data")
    os.mkdir(data)
    prometheus = exporters = None
    try:
        # The full blocks end on the last block edge; the fleet's events are placed before it.
        edge = int(time.time()) // BLOCK * BLOCK
        start = edge - SPAN
        rows = fleet(options.machines, options.drives, options.faulty)
        started = time.monotonic()
        samples = write_blocks(folder, data, rows, start, [(f, f + BLOCK) for f in range(0, SPAN, BLOCK)],
                               options.scrape, options.workers)
        # Then up to the clock, again for the time that took, until the data ends at it, so that
        # Prometheus evaluates its rules on data at its own clock and keeps what they give.
        end = SPAN
        while int(time.time()) - start - end > CAUGHT_UP or end == SPAN:
            now = int(time.time()) - start
            samples += write_blocks(folder, data, rows, start,
                                    [(f, min(f + BLOCK, now)) for f in range(end, now, BLOCK)],
                                    options.scrape, options.workers)
            end = now
        print(f"{samples} samples in {time.monotonic() - started:.0f} s", flush=True)

        rules = os.path.join(folder, "halvora.rules.yml")
        shutil.copy(RULES, rules)
        trivial = os.path.join(folder, "trivial.rules.yml")
        with open(trivial, "w", encoding="utf-8") as f:
            f.write(f"groups:\n  - name: {TRIVIAL_GROUP}\n    interval: 1m\n    rules:\n"
                    f"      - record: bench:trivial\n        expr: {TRIVIAL}\n")
        named = [(TRIVIAL_GROUP, f"trivial: {TRIVIAL}", TRIVIAL)]
        with open(rules, encoding="utf-8") as f:
            named += [(g["name"], r["alert"] + f" ({r['labels']['severity']})" if "alert" in r else r["record"],
                       r["expr"]) for g in yaml.safe_load(f)["groups"] for r in g["rules"]]
        exporters = Exporters(rows, start)
        prometheus = Prometheus(folder, data, [rules, trivial], exporters, options.scrape)
        print(f"the data ends {time.time() - start - end:.0f} s before Prometheus' clock; its exporters' "
              f"series are scraped from there on", flush=True)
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
        # Whether the rules, run by Prometheus on the data, give what the blocks hold of them and
        # the alerts the fleet's faults call for: else the alerts were timed on other input.
        wrong = differences(prometheus, start, end, rows, options.scrape)

        if options.compare:
            named.append(("", "HalvoraDriveGone before (subquery)", OLD_GONE))
        slow = False
        print(f"{'rule (evaluations by Prometheus, then the query alone;':56} {'slowest':>9} {'median':>9} "
              f"{'ratio':>6} {'slowest':>9} {'median':>9} {'ratio':>6} {'samples':>10} {'result':>7}\n"
              f"{' ratio: the median over the trivial rule’s)':56}")
        index, baseline = {}, None
        for group, name, expr in named:
            i = index[group] = index.get(group, -1) + 1
            evaluated = list(evaluations.get((group, i), {}).values()) or [0.0]
            now = time.time()
            runs = [prometheus.query(expr, now) for _ in range(1 if "before" in name else options.runs)]
            seconds = [r[0] for r in runs]
            medians = (statistics.median(evaluated), statistics.median(seconds))
            baseline = baseline or medians
            ratios = [m / b if b else 0.0 for m, b in zip(medians, baseline)]
            print(f"{table(name, evaluated)} {ratios[0]:6.1f} {max(seconds):8.3f}s {medians[1]:8.3f}s "
                  f"{ratios[1]:6.1f} {runs[0][1]:10} {runs[0][2]:7}", flush=True)
            slow = slow or ("before" not in name and ratios[0] >= RATIO_LIMIT)
            # An alert timed on nothing measures nothing: its input is missing from the data.
            if name.startswith("Halvora") and "before" not in name and runs[0][1] == 0:
                print(f"  {name} read no samples: its input isn't in the data", flush=True)
                slow = True
        for group, times in groups.items():
            print(table(f"group {group} ({len(times)} evaluations)", list(times.values())))
            print(table("  prometheus_rule_group_last_duration_seconds", sorted(durations.get(group, {0.0}))))

        for path in options.dashboard:
            for machine in (options.machine or [instance(options.faulty)]) + [None]:
                panels, whole, failed = measure_dashboard(prometheus, path, machine, options.runs)
                slow = slow or failed
                if machine:
                    slow = slow or whole >= DASHBOARD_LIMIT or max(panels.values()) >= LIMIT
        return 1 if slow or wrong else 0
    finally:
        if prometheus:
            prometheus.stop()
        if exporters:
            exporters.stop()
        if options.keep:
            print(f"kept: {folder}")
        else:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
