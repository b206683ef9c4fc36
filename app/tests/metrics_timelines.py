# SPDX-License-Identifier: GPL-3.0-or-later
"""The alert rules on timelines of the metrics mode's own runs, through promtool.

    metrics_timelines.py HALVORA CLOCK PROMTOOL RULES WORK_FOLDER

Each machine of the fleet below runs `halvora --metrics --record --output` every 10 minutes on the
drives its fixture lists then, at the minute the timeline sets on its clock (CLOCK, the library that
gives the process that wall clock, skewed and stepped as the machine's is, its boot-time clock, and
the boot's id: a machine that boots again starts its boot-time clock near 0 in a boot of another
id), with what befalls its data folder between runs: wiped, a file of it damaged or deleted, a drive
forgotten, the folder copied from another machine; what the journal must say is checked at its run.
Prometheus scrapes each machine every minute: the series of its last run, node_time_seconds (the
machine's clock at the scrape) and node_boot_time_seconds (the boot's time by that clock), up, and a
stale mark for a series a scrape no longer has, as a real scrape gives them; a machine whose node
exporter is down gives up 0 and nothing else. The same
scrapes are then cut as each stop of Prometheus cuts them (no samples while it is stopped, no stale
marks for what vanished meanwhile; started with an empty database, none before), and promtool checks
that at each minute looked at every alert that should fire fires, and no other, the same after a
stop as without it. Prints what failed and exits 1.
"""

import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

from prometheus_client.parser import text_string_to_metric_families

# The machines' true clock at minute 0, in seconds since the epoch; Prometheus' starts at 0, hours
# of difference the rules must never compare. Their boot-time clock then, in seconds since boot.
BASE = 1_700_000_000
UPTIME = 1000
BOOTED = 20  # the boot-time clock at the minute a machine boots, as its node exporter's first scrape finds it
RUN = 10  # minutes between the timer's runs
END = 200  # the timelines' last minute
JOB = "node"


def health(used=3, celsius=40):
    """An NVMe drive's health record: Good at 3 % of its rated life used, Watch at 92, Replace soon
    at 120; hot at or above 70 °C."""
    return {"nvme": {"percentage_used": used, "temperature_celsius": celsius, "available_spare": 100,
                     "available_spare_threshold": 10},
            "nvme_identify": {"firmware": "1", "warning_temp_celsius": 70, "critical_temp_celsius": 85}}


GOOD, WATCH, REPLACE, HOT = health(), health(92), health(120), health(3, 80)
MUTE = {"unavailable": "The drive did not answer.", "detail": "Reading the NVMe health log failed"}


class Drive:
    """An internal NVMe drive: its health from each minute of STATES on, listed over LISTED's spans
    [from, to) of minutes (to None: to the end)."""

    def __init__(self, model, serial, slot, states, listed=((0, None),)):
        self.model, self.serial, self.slot = model, serial, slot
        self.states, self.listed = sorted(states), listed
        self.key = f"{model}|{serial}"

    def at(self, minute):
        if not any(a <= minute and (b is None or minute < b) for a, b in self.listed):
            return None
        state = [h for m, h in self.states if m <= minute][-1]
        return {"id": f"nvme{self.slot}n1", "model": self.model, "serial": self.serial, "interface": "pcie_internal",
                "protocol": "nvme", "medium": "ssd", "internal": True,
                "place": f"pci-0000:{self.slot:02x}:00.0-nvme-1", "health": state}


class Machine:
    """A machine: its drives, its clock's SKEW in seconds and the STEPS it takes from a minute on (NTP
    setting it right), what befalls its data folder before the run at each minute (EVENTS), the
    spans its node exporter is DOWN, the minutes its timer runs from FIRST up to LAST but for the
    spans the machine is OFF, the minutes it BOOTS at, and what the journal SAYS at a run's minute (a
    text, and whether it is there)."""

    def __init__(self, name, drives, skew=0, events=None, down=(), first=0, last=END, steps=None, says=None,
                 off=(), boots=()):
        self.instance, self.drives, self.skew = f"{name}:9100", drives, skew
        self.events, self.down, self.first, self.last = events or {}, down, first, last
        self.steps, self.says, self.off, self.boots = steps or {}, says or {}, off, boots
        self.outputs = {}

    def clock(self, minute):
        return BASE + self.skew + minute * 60 + sum(v for m, v in self.steps.items() if m <= minute)

    def uptime(self, minute):
        booted = [b for b in self.boots if b <= minute]
        return (minute - booted[-1]) * 60 + BOOTED if booted else UPTIME + minute * 60

    def boot_id(self, minute):
        """The kernel's id of the boot the machine is in at MINUTE."""
        return f"{self.instance.split(':')[0]}-boot-{sum(b <= minute for b in self.boots)}"

    def runs_at(self, minute):
        return self.first <= minute <= self.last and not any(a <= minute < b for a, b in self.off)

    def target(self):
        return {"instance": self.instance, "job": JOB, "halvora": "expected"}

    def is_down(self, minute):
        return any(a <= minute < b for a, b in self.down)

    def scrape(self, minute):
        """[(name, labels, value)] Prometheus scrapes at MINUTE, or None where the scrape fails."""
        if self.is_down(minute) or minute < self.first:
            return None
        runs = [m for m in self.outputs if m <= minute]
        out = list(self.outputs[max(runs)]) if runs else []
        out.append(("node_time_seconds", {}, self.clock(minute)))
        # As the kernel gives it, the boot's wall-clock time moves with a step of the clock.
        out.append(("node_boot_time_seconds", {}, self.clock(minute) - self.uptime(minute)))
        out.append(("node_textfile_scrape_error", {}, 0))
        return [(name, dict(labels, **self.target()), value) for name, labels, value in out]


class Runner:
    def __init__(self, halvora, clock, work):
        self.halvora, self.clock, self.work = halvora, clock, work
        self.home = os.path.join(work, "home")
        os.makedirs(self.home, exist_ok=True)

    def folder(self, machine):
        return os.path.join(self.work, "machines", machine.instance.split(":")[0])

    def exporter(self, machine, minute, fixture, *arguments):
        env = {"PATH": "/usr/bin:/bin", "HOME": self.home, "QT_QPA_PLATFORM": "none-such", "LANG": "C.UTF-8",
               "HALVORA_FIXTURE": json.dumps({"drives": fixture}),
               "HALVORA_DATA_DIR": os.path.join(self.folder(machine), "data"),
               "LD_PRELOAD": self.clock, "HALVORA_TEST_CLOCK": str(BASE + machine.skew + minute * 60)}
        env.update(HALVORA_TEST_CLOCK=str(machine.clock(minute)), HALVORA_TEST_BOOT_CLOCK=str(machine.uptime(minute)),
                   HALVORA_TEST_BOOT_ID=machine.boot_id(minute))
        done = subprocess.run([self.halvora, "--metrics", *arguments], env=env, capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError(f"{machine.instance} at {minute}m: halvora {' '.join(arguments)}: exit "
                               f"{done.returncode}: {done.stderr}")
        return done.stderr

    def befall(self, machine, minute, event):
        data = os.path.join(self.folder(machine), "data")
        if event == "wipe":
            shutil.rmtree(data)
        elif event[0] == "delete":
            os.remove(os.path.join(data, event[1]))
        elif event[0] == "damage":
            with open(os.path.join(data, event[1]), "w", encoding="utf-8") as f:
                f.write('{"x": ')
        elif event[0] == "forget":
            self.exporter(machine, minute, [], "--forget", event[1])
        elif event[0] == "copy":
            # The other machine's folder, copied as it is. Both run on this one machine here, so the
            # copy's stamp is given the mark of another, as a folder made on another machine bears.
            shutil.copytree(os.path.join(self.folder(event[1]), "data"), data)
            path = os.path.join(data, "metrics-state.json")
            with open(path, encoding="utf-8") as f:
                state = {("machine " + "0" * 32 if k.startswith("machine ") else k): v for k, v in json.load(f).items()}
            with open(path, "w", encoding="utf-8") as f:
                json.dump(state, f)
        else:
            raise ValueError(event)

    def run(self, machines):
        """Every machine's runs, minute by minute: first what befalls each folder (a copy takes the
        other's folder as its last run left it), then the machines' runs of that minute, side by
        side, as the machines run theirs."""
        prom = {m.instance: os.path.join(self.folder(m), "halvora.prom") for m in machines}
        for m in machines:
            os.makedirs(self.folder(m), exist_ok=True)

        def run_one(m, minute):
            fixture = [f for f in (d.at(minute) for d in m.drives) if f]
            said = self.exporter(m, minute, fixture, "--record", "--output", prom[m.instance])
            for text, there in m.says.get(minute, ()):
                if (text in said) != there:
                    raise RuntimeError(f"{m.instance} at {minute}m: the journal {'lacks' if there else 'has'} "
                                       f"\"{text}\": {said}")
            with open(prom[m.instance], encoding="utf-8") as f:
                m.outputs[minute] = [(s.name, dict(s.labels), s.value)
                                     for family in text_string_to_metric_families(f.read())
                                     for s in family.samples]

        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            for minute in range(0, END + 1, RUN):
                running = [m for m in machines if m.runs_at(minute)]
                for m in running:
                    for event in m.events.get(minute, ()):
                        self.befall(m, minute, event)
                for done in [pool.submit(run_one, m, minute) for m in running]:
                    done.result()


def number(v):
    return repr(float(v)) if v != int(v) else str(int(v))


def selector(name, labels):
    inner = ",".join(f"{k}={json.dumps(v, ensure_ascii=False)}" for k, v in sorted(labels.items()))
    return f"{name}{{{inner}}}"


def scrapes(machines, stops, read, end):
    """{series selector: [token a minute]} as Prometheus stores the fleet's scrapes up to END, each a
    value, "stale" or "_" (none), of the families the rules READ, with Prometheus stopped over each
    of STOPS' [from, to) minutes (from 0: started with an empty database at to)."""
    series, before = {}, {}
    for minute in range(end + 1):
        if any(a <= minute < b for a, b in stops):
            before = {}  # a Prometheus started anew marks nothing stale that it didn't scrape itself
            continue
        for m in machines:
            if minute < m.first:
                continue
            scraped = m.scrape(minute)
            now = {selector("up", m.target()): 0 if scraped is None else 1}
            for name, labels, value in scraped or []:
                if name in read:
                    now[selector(name, labels)] = value
            for key, value in now.items():
                series.setdefault(key, {})[minute] = number(value)
            for key in before.get(m.instance, {}).keys() - now.keys():
                series.setdefault(key, {})[minute] = "stale"
            before[m.instance] = now
    return {key: [values.get(minute, "_") for minute in range(end + 1)] for key, values in series.items()}


def compressed(tokens):
    out, i = [], 0
    while i < len(tokens):
        j = i
        while j < len(tokens) and tokens[j] == tokens[i]:
            j += 1
        n = j - i
        if tokens[i] == "_":
            out.append(f"_x{n}" if n > 1 else "_")
        elif tokens[i] == "stale":
            out += ["stale"] * n
        else:
            out.append(f"{tokens[i]}x{n - 1}" if n > 1 else tokens[i])
        i = j
    return " ".join(out)


class Alert:
    """An alert firing from minute START to END (None: to the end), of a machine and, for a drive
    alert, a drive; WAIT minutes after Prometheus starts, for an alert that holds its for: that long;
    from KEPT on only by its keep_firing_for, which a Prometheus started since doesn't have."""

    def __init__(self, name, severity, machine, drive, start, end=None, wait=0, kept=None):
        self.name, self.severity, self.machine, self.drive = name, severity, machine, drive
        self.start, self.end, self.wait, self.kept = start, end, wait, kept

    def fires(self, minute, started):
        if self.kept is not None and started >= self.kept:
            return False
        return max(self.start, started + self.wait) <= minute and (self.end is None or minute < self.end)

    def labels(self):
        out = dict(self.machine.target(), __name__="ALERTS", alertname=self.name, alertstate="firing",
                   severity=self.severity)
        if self.drive:
            out["drive"] = self.drive.key
        return out


def test_case(machines, alerts, stops, minutes, read):
    lines = ["  - interval: 1m", "    input_series:"]
    for key, tokens in sorted(scrapes(machines, stops, read, max(minutes)).items()):
        lines.append(f"      - series: {json.dumps(key, ensure_ascii=False)}")
        lines.append(f"        values: '{compressed(tokens)}'")
    lines.append("    promql_expr_test:")
    for minute in minutes:
        lines.append("      - expr: 'ALERTS{alertstate=\"firing\"}'")
        lines.append(f"        eval_time: {minute}m")
        started = max([b for a, b in stops if b <= minute], default=0)
        firing = sorted((a.labels() for a in alerts if a.fires(minute, started)), key=lambda l: sorted(l.items()))
        if not firing:
            lines.append("        exp_samples: []")
            continue
        lines.append("        exp_samples:")
        for labels in firing:
            name = labels.pop("__name__")
            lines.append(f"          - labels: {json.dumps(selector(name, labels), ensure_ascii=False)}")
            lines.append("            value: 1")
    return lines


# ---- The fleet.
#
# a, b and c live the same three hours, a's clock true, b's two hours ahead and c's two behind
# Prometheus' until NTP sets each right at 95m, between two runs: each fires every alert at the same
# minutes, and b and c say their step once. Their drives: W at Watch; R at Replace soon, gone from the run
# at 40m; G, Good, gone from 40m too and forgotten at 130m; U at Replace soon, its reads failing from
# 20m on (its last read at 10m); F, never read, failing from the first run; H running hot; on b and c, E,
# gone from 80m, pages 15 minutes after it left, at the step. Just before the run at 70m a's
# file of first failures is deleted, b's damaged and c's data folder wiped: what they remembered
# comes back from their last metrics, U's last read and F's first failure among it, the journal says
# so, and HalvoraStateReset for two hours.
W = Drive("Disk W", "W1", 1, [(0, WATCH)])
R = Drive("Disk R", "R1", 2, [(0, REPLACE)], listed=((0, 40),))
G = Drive("Disk G", "G1", 3, [(0, GOOD)], listed=((0, 40),))
U = Drive("Disk U", "U1", 4, [(0, REPLACE), (20, MUTE)])
F = Drive("Disk F", "F1", 5, [(0, MUTE)])
H = Drive("Disk H", "H1", 6, [(0, HOT)])
E = Drive("Disk E", "E1", 7, [(0, GOOD)], listed=((0, 80),))
SKEWED = [Machine(name, [W, R, G, U, F, H] + extra, skew=skew, events={70: [lost], 130: [("forget", G.key)]},
                  steps=steps, says=says)
          for name, skew, lost, extra, steps, says in (
              ("a", 0, ("delete", "metrics-unreadable.json"), [], {}, {70: [("metrics-unreadable.json", True)]}),
              ("b", 7200, ("damage", "metrics-unreadable.json"), [E], {95: -7200},
               {100: [("clock was set back by 2", True)], 110: [("clock was set", False)]}),
              ("c", -7200, "wipe", [E], {95: 7200}, {100: [("clock was set ahead by 2", True)]}))]

# p and q list the keys K1 (Good) and K2 (Replace soon) all along: shared. q's node exporter is down
# from 5m to 35m, and both leave p at 20m: p pages for each, whatever q lists, K2 at once as
# critical, K1 15 minutes on; q's own alert holds through its half hour away. K3 leaves p at 20m and
# is listed on r from 30m: moved, no page on p; while r is out of view (its node exporter down from
# 50m to 80m) there is no evidence of the move, and p pages for it.
#
# p's other drives change level and heat, one alert at a time and no gap between them: V at Replace
# soon, at Watch from 30m: Replace soon holds 30 minutes after the run below it, Watch starts as it
# ends. O at Replace soon, Good from 10m, at Watch from 40m: Watch at once, come down within the
# hour. L between Replace soon and Watch at every run, at Watch from 90m: one Replace-soon alert,
# then Watch once. T hot on every other run to 120m: hot on 3 of its last 6 runs from 40m, 15
# minutes past the run that finds it hot on 2 of them. C hot on 1 run in 3: never.
K1 = Drive("Shared K", "K1", 1, [(0, GOOD)])
K2 = Drive("Shared K", "K2", 2, [(0, REPLACE)])
K3 = Drive("Moving M", "K3", 3, [(0, GOOD)])
LEFT = ((0, 20),)
V = Drive("Disk V", "V1", 4, [(0, REPLACE), (30, WATCH)])
O = Drive("Disk O", "O1", 5, [(0, REPLACE), (10, GOOD), (40, WATCH)])
L = Drive("Disk L", "L1", 6, [(m, REPLACE if m % 20 == 0 else WATCH) for m in range(0, 90, 10)] + [(90, WATCH)])
T = Drive("Disk T", "T1", 7, [(m, HOT if m % 20 == 0 and m <= 120 else GOOD) for m in range(0, 140, 10)])
C = Drive("Disk C", "C1", 8, [(m, HOT if m % 30 == 0 else GOOD) for m in range(0, END + 1, 10)])
P = Machine("p", [Drive("Shared K", "K1", 1, [(0, GOOD)], LEFT), Drive("Shared K", "K2", 2, [(0, REPLACE)], LEFT),
                  Drive("Moving M", "K3", 3, [(0, GOOD)], LEFT), V, O, L, T, C])
Q = Machine("q", [K1, K2], down=((5, 35),))
S = Machine("r", [Drive("Moving M", "K3", 3, [(0, GOOD)], ((30, None),))], down=((50, 80),))

# g's drive X is gone from 10m; at 60m g's data folder is copied onto a new machine h (another
# /etc/machine-id), which lists Y: h starts its own memory, without X, and says so. g's timer stops
# after its run at 100m: Stale once an hour has passed by its clock, and nothing ends.
X = Drive("Disk X", "X1", 1, [(0, GOOD)], listed=((0, 10),))
GM = Machine("g", [X, Drive("Disk Z", "Z1", 3, [(0, WATCH)])], last=100)
HM = Machine("h", [Drive("Disk Y", "Y1", 2, [(0, GOOD)])], events={60: [("copy", GM)]}, first=60)

FLEET = SKEWED + [P, Q, S, GM, HM]


class OlderMachine(Machine):
    """A machine whose exporter is of a version before the durations: its runs' text without them and
    without the version of its series, as that exporter wrote it."""

    LEFT_OUT = {"halvora_metrics_series_version", "halvora_drive_listed_seconds", "halvora_drive_gone_seconds",
                "halvora_drive_watch_seconds", "halvora_drive_replace_soon_ended_seconds", "halvora_drive_hot_seconds",
                "halvora_drive_hot_runs", "halvora_metrics_last_run_uptime_seconds", "halvora_clock_step_seconds",
                "halvora_metrics_duration_series"}

    def scrape(self, minute):
        scraped = super().scrape(minute)
        return None if scraped is None else [s for s in scraped if s[0] not in self.LEFT_OUT]


# o runs that older exporter: its drive at Watch raises no Watch alert, nor its drive gone from 40m
# a gone one, and HalvoraMetricsVersionMismatch names o from its first scrape, at once after a stop.
OM = OlderMachine("o", [Drive("Disk W", "W1", 1, [(0, WATCH)]), Drive("Disk G", "G1", 3, [(0, GOOD)], ((0, 40),))])
FLEET.append(OM)

# ---- Reboots.
#
# j's timer runs from 30m, last at 60m (its boot-time clock at 4,600 s): the machine boots again at
# 65m, its node exporter serving the old file all along. Its run is of an earlier boot, whatever
# this boot's clock says of it (past the run's from 142m): Stale once the run is an hour old by the
# time that passed, from 121m on, and JW, at Watch from 50m, and JG, gone from 50m, page from 30 and
# 15 minutes on as they would without the boot, and never end. k, from 30m, is off from 61m to 183m
# (its node exporter down until 184m), and its timer's first run of the new boot is at 190m: no
# Stale before it, and KG, gone from 50m, pages from the first scrape of the new boot, the time the
# machine was off counted.
JW = Drive("Disk JW", "JW1", 1, [(0, GOOD), (50, WATCH)])
JG = Drive("Disk JG", "JG1", 2, [(0, GOOD)], listed=((0, 50),))
JM = Machine("j", [JW, JG], first=30, last=60, boots=(65,))
KG = Drive("Disk KG", "KG1", 1, [(0, GOOD)], listed=((0, 50),))
KM = Machine("k", [KG], down=((61, 184),), first=30, off=((61, 183),), boots=(183,))
FLEET += [JM, KM]
REBOOTED = [Alert("HalvoraDriveWatch", "warning", JM, JW, 80), Alert("HalvoraDriveGone", "warning", JM, JG, 65),
            Alert("HalvoraMetricsStale", "warning", JM, None, 121),
            Alert("HalvoraMetricsAbsent", "warning", KM, None, 76, 184, wait=15),
            Alert("HalvoraDriveGone", "warning", KM, KG, 184)]
REBOOT_MINUTES = [64, 66, 79, 121, 141, 142, 143, 156, 162, 183, 184, 186, 191]


def alerts():
    out = [Alert("HalvoraDriveGone", "warning", m, E, 95) for m in SKEWED[1:]]
    for m in SKEWED:
        out += [
            Alert("HalvoraDriveWatch", "warning", m, W, 30),
            Alert("HalvoraDriveReplaceSoon", "critical", m, R, 0, 40),
            Alert("HalvoraDriveGone", "critical", m, R, 40),
            Alert("HalvoraDriveGone", "warning", m, G, 55, 130),
            Alert("HalvoraDriveReplaceSoon", "critical", m, U, 0),
            Alert("HalvoraDriveHealthUnreadable", "warning", m, U, 40),
            Alert("HalvoraDriveHealthUnreadable", "warning", m, F, 30),
            Alert("HalvoraDriveTooHot", "warning", m, H, 15),
            Alert("HalvoraStateReset", "warning", m, None, 70, 190),
        ]
    out += [Alert("HalvoraDriveReplaceSoon", "critical", P, K2, 0, 20), Alert("HalvoraDriveGone", "critical", P, K2, 20),
            Alert("HalvoraDriveReplaceSoon", "critical", Q, K2, 0), Alert("HalvoraDriveGone", "warning", P, K1, 35),
            Alert("HalvoraDriveGone", "warning", P, K3, 50, 80),
            Alert("HalvoraDriveReplaceSoon", "critical", P, V, 0, 60), Alert("HalvoraDriveWatch", "warning", P, V, 60),
            Alert("HalvoraDriveReplaceSoon", "critical", P, O, 0, 40), Alert("HalvoraDriveWatch", "warning", P, O, 40),
            Alert("HalvoraDriveReplaceSoon", "critical", P, L, 0, 120), Alert("HalvoraDriveWatch", "warning", P, L, 120),
            Alert("HalvoraDriveTooHot", "warning", P, T, 40, 155, kept=140),
            Alert("HalvoraMetricsAbsent", "warning", Q, None, 20, 35, wait=15),
            Alert("HalvoraMetricsAbsent", "warning", S, None, 65, 80, wait=15)]
    out += [Alert("HalvoraDriveGone", "warning", GM, X, 25), Alert("HalvoraDriveWatch", "warning", GM, GM.drives[1], 30),
            Alert("HalvoraMetricsStale", "warning", GM, None, 161), Alert("HalvoraStateReset", "warning", HM, None, 60, 180)]
    return out + REBOOTED


# Each stop of Prometheus, with the minutes looked at: a 12-minute stop over the drives leaving p and
# an hour's stop just after the wipes and the damaged file (the timers running: no Stale); a 2-hour
# stop over the drives leaving p; a start with an empty database. Each is looked at from its first
# evaluation after, and an alert that holds its for: (HalvoraMetricsAbsent) once that has passed.
STOPS = {
    "no stop": ([], list(range(0, END + 1, 5)) + [19, 34, 39, 54, 59, 69, 99, 104, 119, 129, 154, 160, 161, 179, 189]
                + REBOOT_MINUTES),
    "a 12-minute and an hour's stop": ([(15, 27), (71, 131)], [27, 30, 35, 40, 55, 70, 131, 135, 140, 160, 161, 170]),
    "a 2-hour stop": ([(15, 135)], [135, 140, 160, 161, 170]),
    "an empty database": ([(0, 150)], [150, 155, 161, 170, 185]),
}


# ---- The exporter's own timelines, apart from the fleet's above: what the exporter must keep of
# a drive across its runs, whatever befalls its data folder, each checked on promtool's alerts.


class UsbDrive(Drive):
    """A drive in a USB enclosure that passes no health commands: no health data, ever."""

    def at(self, minute):
        listed = super().at(minute)
        if listed is None:
            return None
        return {"id": f"sd{chr(ord('a') + self.slot)}", "model": self.model, "serial": self.serial,
                "interface": "usb", "protocol": "scsi", "medium": "ssd", "internal": False}


class ExporterRunner(Runner):
    """The runner, with what else befalls a data folder in these timelines: the drive tests the window
    recorded (("tests", KEY, [files each read test couldn't read, oldest first])) and a file made
    immutable or mutable again (("immutable", FILE, True or False)), which chattr undoes however the
    runs end."""

    def __init__(self, *arguments):
        super().__init__(*arguments)
        self.immutable = set()

    def befall(self, machine, minute, event):
        data = os.path.join(self.folder(machine), "data")
        if event[0] == "tests":
            tests = [{"id": f"6F9619FF-8B86-D011-B42D-00C04FC964{i:02X}", "kind": "read_files", "volume": "Data",
                      "date": f"2026-01-02T00:{i:02d}:00Z", "state": "completed",
                      "result": {"kind": "read_files", "unreadableCount": n}} for i, n in enumerate(event[2])]
            with open(os.path.join(data, "tests.json"), "w", encoding="utf-8") as f:
                json.dump({event[1]: tests}, f)
        elif event[0] == "immutable":
            path = os.path.join(data, event[1])
            subprocess.run(["chattr", "+i" if event[2] else "-i", path], check=True, capture_output=True)
            (self.immutable.add if event[2] else self.immutable.discard)(path)
        else:
            super().befall(machine, minute, event)

    def release(self):
        for path in self.immutable:
            subprocess.run(["chattr", "-i", path], capture_output=True)


def immutable_files(work):
    """Whether this account may make a file immutable in WORK (root on a file system that keeps the
    flag)."""
    probe = os.path.join(work, "immutable-probe")
    open(probe, "w", encoding="utf-8").close()
    try:
        made = subprocess.run(["chattr", "+i", probe], capture_output=True).returncode == 0
        subprocess.run(["chattr", "-i", probe], capture_output=True)
    except OSError:  # no chattr at all
        made = False
    os.remove(probe)
    return made


# n's USB disk N reports no health data. After recording runs, the window records a read test of it
# that couldn't read 3 files (before the run at 20), then a clean one (before the run at 60): N pages
# as Replace soon from the run that reads the finding, and the clean test brings its level back as the
# window's next reading does, so the page ends 30 minutes after the run at 60.
N = UsbDrive("Test USB", "N1", 1, [(0, None)])
NM = Machine("n", [N], events={20: [("tests", N.key, [3])], 60: [("tests", N.key, [3, 0])]}, last=90)

# s and t step their clock 2 hours ahead (s) and back (t) at 45, and metrics-state.json refuses every
# write from the run at 50, which finds the step, to 110: each duration still grows by the time that
# passed, so every page comes at the minute it comes without a step. The step is said once. Their
# drives: SW at Watch from 40; SE gone from 50; SM unreadable from 50, last read at 40; SH hot from 50.
SW = Drive("Step W", "W1", 1, [(0, GOOD), (40, WATCH)])
SE = Drive("Step E", "E1", 2, [(0, GOOD)], listed=((0, 50),))
SM = Drive("Step M", "M1", 3, [(0, GOOD), (50, MUTE)])
SH = Drive("Step H", "H1", 4, [(0, GOOD), (50, HOT)])
REFUSED = {50: [("immutable", "metrics-state.json", True)], 110: [("immutable", "metrics-state.json", False)]}
STEPPED = [Machine(name, [SW, SE, SM, SH], events=REFUSED, last=130, steps={45: step},
                   says={50: [(f"clock was set {way} by 2 h", True)], 60: [("clock was set", False)]})
           for name, step, way in (("s", 7200, "ahead"), ("t", -7200, "back"))]

# l runs to 40 with a drive at Watch (LW), one gone at Replace soon from 20 (LR), one at Replace soon
# whose reads fail from 10 (LU), one never read whose reads fail (LF), one forgotten at 30 (LG) and
# one hot (LH). Then each of 32 copies of its folder loses one set of the five files the exporter
# keeps, every set once, before its run at 50: each takes back what it lost, every page goes on, and
# its resets name each file lost and no other (so HalvoraStateReset says nothing was lost only where
# the stamp alone was).
LW = Drive("Loss W", "W1", 1, [(0, WATCH)])
LR = Drive("Loss R", "R1", 2, [(0, REPLACE)], listed=((0, 20),))
LU = Drive("Loss U", "U1", 3, [(0, REPLACE), (10, MUTE)])
LF = Drive("Loss F", "F1", 4, [(0, MUTE)])
LG = Drive("Loss G", "G1", 5, [(0, GOOD)], listed=((0, 20),))
LH = Drive("Loss H", "H1", 6, [(0, HOT)])
KEPT_FILES = ["metrics-seen.json", "metrics-last.json", "metrics-unreadable.json", "metrics-forgotten.json",
              "metrics-state.json"]
LM = Machine("l", [LW, LR, LU, LF, LG, LH], events={30: [("forget", LG.key)]}, last=40)
LOSSES = [[f for bit, f in enumerate(KEPT_FILES) if mask >> bit & 1] for mask in range(2 ** len(KEPT_FILES))]
LOST = [Machine(f"l{mask:02d}", LM.drives, events={50: [("delete", f) for f in lost]}, first=50, last=60,
                says={50: [("nothing it remembered of its drives is lost", lost == ["metrics-state.json"])],
                      60: [("Halvora", False)]})
        for mask, lost in enumerate(LOSSES)]


def exporter_alerts():
    out = [Alert("HalvoraDriveReplaceSoon", "critical", NM, N, 20, 90)]
    for m in STEPPED:
        out += [Alert("HalvoraDriveWatch", "warning", m, SW, 70), Alert("HalvoraDriveGone", "warning", m, SE, 65),
                Alert("HalvoraDriveHealthUnreadable", "warning", m, SM, 70),
                Alert("HalvoraDriveTooHot", "warning", m, SH, 65)]
    for m, lost in zip(LOST, LOSSES):
        out += [Alert("HalvoraDriveWatch", "warning", m, LW, 50), Alert("HalvoraDriveGone", "critical", m, LR, 50),
                Alert("HalvoraDriveReplaceSoon", "critical", m, LU, 50),
                Alert("HalvoraDriveHealthUnreadable", "warning", m, LU, 50),
                Alert("HalvoraDriveHealthUnreadable", "warning", m, LF, 50),
                Alert("HalvoraDriveTooHot", "warning", m, LH, 50)]
        if lost:
            out.append(Alert("HalvoraStateReset", "warning", m, None, 50))
    return out


# The minutes looked at: n's and the steps' over their timelines, the losses' over the two runs after
# (promtool evaluates every rule each minute up to the last looked at, so they are a test of their
# own).
EXPORTER_MINUTES = [0, 15, 19, 20, 45, 50, 55, 59, 60, 64, 65, 69, 70, 80, 89, 90, 100, 110, 120]
LOSS_MINUTES = [50, 51, 55, 59, 60, 61, 65]


def exporter_timelines(runner, work):
    """The exporter's machines' runs; the copies of l's folder taken once l has run. Each group of
    machines promtool judges, with the minutes it looks at, and what failed (a list of lines)."""
    stepped = STEPPED if immutable_files(work) else []
    if not stepped:
        print("skip: this account can't make a file immutable here, so a state file that refuses writes "
              "after a step wasn't tried")
    try:
        runner.run([NM, LM] + stepped)
    finally:
        runner.release()
    for m in LOST:
        shutil.copytree(runner.folder(LM), runner.folder(m))
    runner.run(LOST)
    failed = []
    for m, lost in zip(LOST, LOSSES):
        said = {(name, labels.get("file", labels.get("cause"))) for name, labels, _ in m.outputs[50]
                if name in ("halvora_state_reset_timestamp_seconds", "halvora_state_lost_timestamp_seconds")}
        # All five lost, the folder was wiped, which is said as such.
        expected = {("halvora_state_lost_timestamp_seconds", "wiped")} if len(lost) == len(KEPT_FILES) else \
            {("halvora_state_reset_timestamp_seconds", f) for f in lost}
        if said != expected:
            failed.append(f"{m.instance}, {lost or 'nothing'} lost: the run exports {sorted(said)}")
    return [([NM] + stepped, EXPORTER_MINUTES), (LOST, LOSS_MINUTES)], failed


def read_by(rules):
    """The names of the series the rules read, as the rule file spells them, with up and the node
    exporter's."""
    with open(rules, encoding="utf-8") as f:
        return set(re.findall(r"\b(?:halvora|node)_[a-z_]+\b", f.read())) | {"up"}


def main():
    halvora, clock, promtool, rules, work = sys.argv[1:6]
    # ld.so splits LD_PRELOAD at spaces and colons: the library is preloaded from a folder of a
    # plain name, wherever the build (or TMPDIR) lies.
    base = tempfile.gettempdir()
    base = "/tmp" if set(base) & set(" :\t\n") else base
    with tempfile.TemporaryDirectory(prefix="halvora-clock.", dir=base) as plain:
        preloaded = os.path.join(plain, "metrics_clock.so")
        shutil.copyfile(clock, preloaded)
        runner = ExporterRunner(halvora, preloaded, work)
        try:
            runner.run(FLEET)
            exporter_groups, exporter_failed = exporter_timelines(runner, work)
        except RuntimeError as e:
            print(f"FAIL: the timelines' runs: {e}")
            sys.exit(1)
    # b's step is exported from the run that found it on, and no other machine's clock stepped.
    steps = {m.instance: {(minute, value) for minute, samples in m.outputs.items()
                          for name, labels, value in samples if name == "halvora_clock_step_seconds"}
             for m in FLEET}
    found = {m.instance: {(minute, v) for s, v in m.steps.items() for minute in range(-(-s // RUN) * RUN, END + 1, RUN)}
             for m in FLEET}
    if steps != found:
        print(f"FAIL: the clocks' steps exported at {steps}")
        sys.exit(1)
    # The copy's files, readable all, are set aside as another machine's, not as unreadable ones.
    aside = [n for n in os.listdir(os.path.join(runner.folder(HM), "data")) if re.search(r"-\d{8}T\d{6}Z", n)]
    if not aside or any("-from-another-machine-" not in n for n in aside):
        print(f"FAIL: the copied folder's files set aside as {aside}")
        sys.exit(1)
    expected, paths, read = alerts() + [Alert("HalvoraMetricsVersionMismatch", "warning", OM, None, 0)], [], \
        read_by(rules)
    for i, (name, (stops, minutes)) in enumerate(STOPS.items()):
        paths.append(os.path.join(work, f"timeline-{i}.test.yml"))
        with open(paths[-1], "w", encoding="utf-8") as f:
            f.write("\n".join([f"# {name}", "rule_files:", f"  - {json.dumps(os.path.abspath(rules))}", "evaluation_interval: 1m",
                               "tests:"] + test_case(FLEET, expected, stops, sorted(minutes), read)) + "\n")
    paths.append(os.path.join(work, "exporter.test.yml"))
    with open(paths[-1], "w", encoding="utf-8") as f:
        f.write("\n".join(["# the exporter's own timelines", "rule_files:", f"  - {json.dumps(os.path.abspath(rules))}",
                           "evaluation_interval: 1m", "tests:"] +
                          [line for machines, minutes in exporter_groups
                           for line in test_case(machines, [a for a in exporter_alerts() if a.machine in machines],
                                                 [], minutes, read)]) + "\n")
    for line in exporter_failed:
        print(f"FAIL: the exporter's timelines: {line}")
    failed = bool(exporter_failed)
    for path, name in zip(paths, list(STOPS) + ["the exporter's own"]):
        done = subprocess.run([promtool, "test", "rules", path], capture_output=True, text=True)
        if done.returncode != 0:
            print(f"FAIL: the rules on the timelines, {name} ({path}):")
            print(differences(done.stdout + done.stderr))
            failed = True
    sys.exit(1 if failed else 0)


def alerts_in(text):
    """The alerts of one of promtool's lists of samples, each as "name severity instance drive"."""
    out = set()
    for labels in re.findall(r"\{([^}]*)\}", text):
        found = dict(re.findall(r'(\w+)="([^"]*)"', labels))
        out.add(" ".join(found.get(k, "-") for k in ("alertname", "severity", "instance", "drive")))
    return out


def differences(said):
    """promtool's failures: at each minute, the alerts missing and those not expected."""
    lines = []
    for line in said.splitlines():
        found = re.match(r"\s*expr: .*time: (\w+),", line)
        if line.startswith("Unit Testing:"):
            continue
        if found:
            at = found.group(1)
        elif line.strip().startswith("exp:"):
            expected = alerts_in(line)
        elif line.strip().startswith("got:"):
            got = alerts_in(line)
            lines.append(f"  at {at}: missing {sorted(expected - got)}, not expected {sorted(got - expected)}")
        elif line.strip() and "FAILED" not in line and "SUCCESS" not in line:
            lines.append("  " + line.strip())
    return "\n".join(lines)


if __name__ == "__main__":
    main()
