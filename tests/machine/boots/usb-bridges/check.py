"""The USB bridges boot's checks, on the host, against what the gadgets and the drives behind them
were given (the boot's variables, in the environment) and what the NVMe controller itself answered
when read directly: never against Halvora's own earlier output.

    check.py RESULTS
Prints each failure and exits 1 when there is one.

GADGETS says what each gadget must give whoever reads it. `outcome` reads what the health read
through a gadget gave, today from the test's own reader of the bridge tunnels (machine_driver
tunnel-pages); the checks of an outcome don't depend on where it came from.
"""

import os
import re

from boot_results import check, finish, load, read, results, without_times

env = os.environ

# What each gadget of boot.sh's table must give: the tunnel the bridge table gives its USB IDs (None:
# none, so it never receives a vendor command), and what its health read gives:
#   "pages"     the NVMe controller's own pages, byte for byte, as far as the family can carry them;
#   "ata"       no tunnel: the bridge answered SAT, and the drive is read as ATA through it;
#   "unknown"   no tunnel, no SAT: today's sentence for a USB drive whose health can't be read;
#   otherwise   the reason the tunnel failed, for every page, and no page.
GADGETS = {
    "jmicron": ("JMicron", "pages"),
    "asmedia": ("ASMedia", "pages"),
    "realtek": ("Realtek", "pages"),
    "sata": (None, "ata"),
    "unknown": (None, "unknown"),
    "signature": ("JMicron", "signature"),
    "short": ("ASMedia", "short"),
    "illegal": ("Realtek", "refused"),
}
# The vendor command of each family, as the gadget's log names it.
VENDOR_COMMANDS = {"JMicron": "JMICRON NVME", "ASMedia": "ASMEDIA NVME", "Realtek": "REALTEK NVME"}
# Realtek bridges carry at most 512 bytes a command: the rest of a 4096-byte Identify page stays zero.
MOST = {"Realtek": 512}
PAGES = ("smart-log", "identify-controller", "identify-namespace")
TODAY = "Linux can't read health data from this drive over USB:"


def page(name):
    try:
        with open(os.path.join(results, name), "rb") as f:
            return f.read()
    except OSError:
        return None


def table(name):
    return [line.split("\t") for line in read(name).splitlines() if line]


configured = {line.split()[0]: line.split() for line in env["gadgets"].splitlines()}
check(sorted(configured) == sorted(GADGETS), f"boot.sh's gadgets {sorted(configured)} aren't those judged here")
found = {row[0]: dict(zip(("disk", "ids", "driver", "sat"), row[1:])) for row in table("gadgets.tsv")}

# ---- The kernel's usb-storage bound each gadget, whose disk sits below a USB device of the IDs it
# was given; udev saw the SATA bridge, and only it, answer SAT.
for name, (family, read_as) in GADGETS.items():
    got = found.get(name, {})
    ids = configured.get(name, [None, None])[1]
    check(got.get("driver") == "usb-storage", f"{name}: the driver bound to its interface is {got.get('driver')}")
    check(got.get("ids") == ids, f"{name}: its disk {got.get('disk')} is below USB IDs {got.get('ids')}, not {ids}")
    sat = "sat" if read_as == "ata" else "no-sat"
    check(got.get("sat") == sat, f"{name}: udev says {got.get('sat')}, not {sat}")

# ---- The vendor commands each gadget received, from its own log: only its family's, and none at
# all where the bridge table gives no tunnel. A refusal is the bridge's, not the kernel's.
for name, (family, read_as) in GADGETS.items():
    log = read(f"gadget-{name}.log")
    for other, command in VENDOR_COMMANDS.items():
        count = log.count(f"] {command}")
        if other == family:
            check(count > 0, f"{name}: the gadget received no {command} command")
        else:
            check(count == 0, f"{name}: the gadget received {count} {command} commands")
    if read_as == "refused":
        check(re.search(r"\] [A-Z]+ NVME -> failed .* sense 05/20/00", log) is not None,
              f"{name}: the gadget didn't answer ILLEGAL REQUEST itself")


def outcome(when, name):
    """What the health read through the gadget gave: which tunnel ("tunnel <family>" or "no
    tunnel"), and per page its bytes or why it failed."""
    lines = read(f"{when}-{name}.txt").splitlines() or [""]
    said = dict(line.split(" ", 1) for line in lines[1:] if " " in line)
    return {"tunnel": lines[0], "pages": {p: page(f"{when}-{name}.{p}") for p in PAGES},
            "failed": {p: said.get(p, "").removeprefix("failed ") for p in PAGES if said.get(p, "") != "read"}}


def expected_page(family, p, data):
    most = MOST.get(family)
    return data if most is None or data is None or len(data) <= most else data[:most] + bytes(len(data) - most)


# ---- The health read through each gadget, at the start and once the controller's critical warning
# was set through QEMU's monitor: what the controller itself answered, or why not and no page.
for when in ("start", "warned"):
    direct = {p: page(f"{when}-direct.{p}") for p in PAGES}
    check(all(direct.values()), f"{when}: the controller's own pages are missing")
    for name, (family, read_as) in GADGETS.items():
        got = outcome(when, name)
        tunnel = f"tunnel {family}" if family else "no tunnel"
        check(got["tunnel"] == tunnel, f"{name} {when}: {got['tunnel']!r}, not {tunnel!r}")
        if read_as == "pages":
            check(not got["failed"], f"{name} {when}: failed {got['failed']}")
            for p in PAGES:
                want = expected_page(family, p, direct[p])
                check(got["pages"][p] == want, f"{name} {when}: the {p} differs from the controller's own")
        else:
            check(not any(got["pages"].values()), f"{name} {when}: pages written although the read failed")
            if family:
                check(got["failed"] == {p: read_as for p in PAGES}, f"{name} {when}: failed {got['failed']}")

warning = int(env["nvme_running_warning"])
for when, bits in (("start", 0), ("warned", warning)):
    log = page(f"{when}-direct.smart-log") or b"\xff"
    check(log[0] == bits, f"the controller's critical warning {when} is {log[0]}, not {bits}")

# ---- Halvora's engine, as root and as the person at the desk through pkexec and the helper: every
# gadget's disk listed as a USB drive; the SATA bridge's drive read as ATA, as the SATA disk itself;
# the unknown bridge's drive unreadable in today's words, and never handed to the helper.
for who, engine in (("root", load("root.json")), ("the desk", load("desk.json"))):
    listed = {d["id"]: d for d in engine["drives"]}
    sata = next((d for d in engine["drives"] if d.get("interface") == "sata"), {})
    check(sata.get("serial") == env["sata_serial"] and sata.get("model") == env["sata_model"],
          f"{who}: the SATA disk is {sata}")
    direct_ata = engine["health"].get(sata.get("id"), {})
    check(direct_ata.get("source") == "ata", f"{who}: the SATA disk read directly: {direct_ata.get('unavailable')}")
    for name, (family, read_as) in GADGETS.items():
        disk = found.get(name, {}).get("disk")
        check(listed.get(disk, {}).get("interface") == "usb", f"{name} for {who}: the engine lists {listed.get(disk)}")
        report = engine["health"].get(disk, {})
        if read_as == "ata":
            check(report.get("source") == "ata", f"{name} for {who}: {report.get('source')}, {report.get('unavailable')}")
            check(without_times(report.get("ata")) == without_times(direct_ata.get("ata")),
                  f"{name} for {who}: the ATA pages through the bridge differ from the SATA disk's own")
        elif read_as == "unknown":
            reason = report.get("unavailable", {}).get("reason", "")
            check(report.get("source") == "none" and reason.startswith(TODAY),
                  f"{name} for {who}: {report.get('unavailable')}")

# Each call: the user, pkexec's options, the helper, and its requests ("ata /dev/sdX …" for each
# drive of the round).
calls = [line.split() for line in read("pkexec-calls.log").splitlines()]
for name, (family, read_as) in GADGETS.items():
    device = f"/dev/{found.get(name, {}).get('disk')}"
    asked = [c[i - 1] for c in calls if c[0] == "desk" for i, word in enumerate(c) if word == device]
    if read_as == "ata":
        check(asked == ["ata"], f"{name}: the desk's helper was asked for {device} as {asked}")
    elif read_as == "unknown":
        check(not asked, f"{name}: the desk's helper was asked for {device} as {asked}")

finish()
