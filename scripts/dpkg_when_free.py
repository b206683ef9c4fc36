#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Runs apt-get or dpkg once the locks its command takes are free, saying once whose it waits for.

    dpkg_when_free.py apt-get|dpkg|dpkg-checkbuilddeps ARGUMENT...
        waits for each lock the command takes that another program holds (dpkg's frontend lock,
        which apt, unattended upgrades and dpkg take; apt's lock on its lists for "update" and on its
        downloads), saying on standard error whose it waits for (the holder's process and command),
        and runs /usr/bin/apt-get or /usr/bin/dpkg holding them: a record lock stays with the
        process across exec, and either program takes a lock it already holds at once. dpkg learns
        that it holds the frontend lock from DPKG_FRONTEND_LOCKED, which apt sets too when it runs
        dpkg: run so, the program runs at once. So does a query, which takes no lock (dpkg --status,
        dpkg --print-architecture, an apt-get simulation), whatever options come before it. An
        apt-get simulation is one however it is asked for: -s and its other names, or
        APT::Get::Simulate set by an -o, a configuration file given with -c or APT_CONFIG, or apt's
        own configuration, as apt reads them.
        dpkg-checkbuilddeps takes no lock, but reads dpkg's database: it runs holding dpkg's lock,
        so that it never reads a package as half installed while another program's dpkg runs its
        triggers.
    dpkg ARGUMENT... | apt-get ARGUMENT...
        (this file by that name, first on PATH: tests/package/dpkg_turn.sh) the same, saying nothing
        on the program's own output: autopkgtest takes any standard error of its dpkg commands for a
        failure.

A wait is written to the file HALVORA_TEST_WAITS names (tests/helpers/test_limit.py, which runs a
test, reads it) as a line when it begins and one when it ends, "<time> begin|end <id> <text>": the
limit leaves it out of the test's time and says the text in the test's log. Each wait gives up
after HALVORA_TURN_SECONDS (3600).
"""

import fcntl
import os
import shlex
import signal
import struct
import subprocess
import sys
import time

PROGRAMS = {"dpkg": "/usr/bin/dpkg", "apt-get": "/usr/bin/apt-get",
            "dpkg-checkbuilddeps": "/usr/bin/dpkg-checkbuilddeps"}

# dpkg's actions that read and take no lock (dpkg-query's and dpkg-deb's among them, which dpkg
# hands on), and its options that take a value as the next argument.
DPKG_QUERIES = {
    "--print-architecture", "--print-foreign-architectures", "--compare-versions", "-s", "--status",
    "-p", "--print-avail", "-L", "--listfiles", "-l", "--list", "-S", "--search", "--get-selections",
    "-C", "--audit", "--yet-to-unpack", "--predep-package", "-V", "--verify", "-c", "--contents",
    "-I", "--info", "-f", "--field", "--version", "--help", "-?", "--force-help", "-Dhelp",
    "--debug=help",
}
DPKG_VALUE_OPTIONS = {"--admindir", "--root", "--instdir", "--log", "--status-fd", "--status-logger",
                      "--path-exclude", "--path-include", "--ignore-depends", "--abort-after", "--debug", "-D",
                      "--showformat", "--pre-invoke", "--post-invoke"}
# apt-get's options that make any command a simulation, which takes no lock (APT::Get::Simulate, which
# apt's configuration may set as well), and those that make it say its version or its help; each
# short one may come in a cluster ("-qs").
APT_SIMULATIONS = {"-s", "--simulate", "--just-print", "--dry-run", "--recon", "--no-act"}
APT_SIMULATE = "APT::Get::Simulate"
APT_ANSWERS = {"-v", "--version", "-h", "--help"}
# apt-get's commands that take other locks than dpkg's and apt's downloads' ("frontend", "archives",
# which every other command takes), or none; and its options that take a value (which is no command).
APT_COMMANDS = {
    "update": ("lists",), "clean": ("archives", "lists"), "distclean": ("archives", "lists"),
    "autoclean": ("archives",), "auto-clean": ("archives",), "changelog": (), "download": (),
    "source": (), "indextargets": (), "help": (), "moo": (),
}
APT_VALUE_OPTIONS = {"-o", "--option", "-c", "--config-file", "-t", "--target-release", "--default-release",
                     "-a", "--host-architecture", "-P", "--build-profiles"}


class TooLong(Exception):
    pass


def held_too_long(*_):
    raise TooLong


def seconds():
    return int(os.environ.get("HALVORA_TURN_SECONDS", "3600"))


def report(event, ident, text, aloud):
    waits = os.environ.get("HALVORA_TEST_WAITS")
    if waits:
        with open(waits, "a", encoding="utf-8") as f:
            f.write(f"{time.time():.3f} {event} {ident} {text}\n")
    elif aloud:
        print(text, file=sys.stderr, flush=True)


def wait(lock, what, holder, aloud):
    """Takes the lock (a function of blocking), waiting where it is held; `aloud` names the events
    ("begin", "end") said on standard error when no test's limit reads them. Returns False after
    too long."""
    try:
        lock(False)
        return True
    except OSError:
        pass
    ident = f"{os.getpid()}.{time.monotonic_ns()}"
    held_by = holder()
    began = time.monotonic()
    report("begin", ident, f"waiting for {what}, held by {held_by}", "begin" in aloud)
    signal.signal(signal.SIGALRM, held_too_long)
    signal.alarm(seconds())
    try:
        lock(True)
    except TooLong:
        report("end", ident, f"FAIL: {what} was held for {seconds()} s (by {held_by} when the wait began)", True)
        return False
    signal.alarm(0)
    report("end", ident, f"waited {time.monotonic() - began:.0f} s for {what} (held by {held_by})", "end" in aloud)
    return True


def process_holding(fd):
    """The process holding a record lock on fd's file, as fcntl's F_GETLK names it."""
    query = struct.pack("hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0)
    pid = struct.unpack("hhqqi4x", fcntl.fcntl(fd, fcntl.F_GETLK, query))[4]
    if pid <= 0:
        return "another process"
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            # One line, whatever the command's arguments hold.
            command = " ".join(f.read().decode(errors="replace").replace("\0", " ").split())
    except OSError:
        command = ""
    return f"process {pid} ({command})" if command else f"process {pid}"


def option_value(arguments, names):
    """The value of the last of `names` among the arguments, given as "--name VALUE" or "--name=VALUE"."""
    value = None
    for i, argument in enumerate(arguments):
        name, equals, given = argument.partition("=")
        if name in names and equals:
            value = given
        elif argument in names and i + 1 < len(arguments):
            value = arguments[i + 1]
    return value


def dpkg_action_is_query(arguments):
    """Whether dpkg's action among the arguments, wherever its options put it, is a query."""
    after_option = False
    for argument in arguments:
        if after_option:
            after_option = False
        elif argument in DPKG_QUERIES:
            return True
        elif argument == "--":
            return False
        else:
            after_option = argument in DPKG_VALUE_OPTIONS
    return False


def dpkg_locks(arguments, checks_only=False):
    if not checks_only and dpkg_action_is_query(arguments) or os.environ.get("DPKG_FRONTEND_LOCKED"):
        return []
    admin = option_value(arguments, {"--admindir"}) or os.environ.get("DPKG_ADMINDIR") or "/var/lib/dpkg"
    return [("dpkg's lock", os.path.join(admin, "lock-frontend"))]


def apt_settings(arguments):
    """apt-get's arguments that set its configuration, in their order, as apt-config takes them: each
    -o and -c as given, and each simulation option as the setting it stands for (a boolean option may
    be given a value, "--simulate=no", or be taken back, "--no-simulate")."""
    given = []
    i = 0
    while i < len(arguments) and arguments[i] != "--":
        argument = arguments[i]
        name, equals, value = argument.partition("=")
        if argument.startswith("--"):
            if name in ("--option", "--config-file"):
                given += [argument] if equals else arguments[i:i + 2]
                i += 0 if equals else 1
            elif name in APT_SIMULATIONS:
                given += ["-o", f"{APT_SIMULATE}={value if equals else 'true'}"]
            elif name.startswith("--no-") and f"--{name[5:]}" in APT_SIMULATIONS:
                given += ["-o", f"{APT_SIMULATE}=false"]
            elif name in APT_VALUE_OPTIONS and not equals:
                i += 1
        elif argument.startswith("-"):
            letters = argument[1:]
            for k, letter in enumerate(letters):
                option, rest = f"-{letter}", letters[k + 1:]
                if option in ("-o", "-c"):
                    given += [option, rest] if rest else [option, *arguments[i + 1:i + 2]]
                    i += 0 if rest else 1
                    break
                if option in APT_VALUE_OPTIONS:
                    i += 0 if rest else 1
                    break
                if option == "-s":
                    given += ["-o", f"{APT_SIMULATE}={rest[1:] if rest.startswith('=') else 'true'}"]
                    if rest.startswith("="):
                        break
        i += 1
    return given


def apt_config(arguments):
    """Whether apt-get simulates, and dpkg's folder and apt's folders of its lists and downloads, as
    apt's configuration (its files, APT_CONFIG and the arguments) says."""
    asked = ["simulate", f"{APT_SIMULATE}/b", "dpkg", "Dir::State::status/f", "lists", "Dir::State::Lists/d",
             "archives", "Dir::Cache::Archives/d"]
    found = {"simulate": "", "dpkg": "/var/lib/dpkg/status", "lists": "/var/lib/apt/lists",
             "archives": "/var/cache/apt/archives"}
    try:
        result = subprocess.run(["/usr/bin/apt-config", *apt_settings(arguments), "shell", *asked],
                                capture_output=True, text=True, check=False)
    except OSError:
        result = None
    # Where apt-config can't read the configuration, apt-get can't either: it fails, once it has
    # waited like any command.
    if result and result.returncode == 0:
        for line in result.stdout.splitlines():
            name, _, value = "".join(shlex.split(line)).partition("=")
            if name in found and value:
                found[name] = value
    found["dpkg"] = os.path.dirname(found["dpkg"])
    return found


def apt_options(arguments):
    """apt-get's options among the arguments, each short one of a cluster on its own ("-qs": "-q",
    "-s"), up to one that takes a value (whose value may follow it in the same argument)."""
    options = set()
    for i, argument in enumerate(arguments):
        if argument == "--":
            break
        if i > 0 and arguments[i - 1] in APT_VALUE_OPTIONS:
            continue
        if argument.startswith("--"):
            options.add(argument.partition("=")[0])
        elif argument.startswith("-"):
            for letter in argument[1:]:
                options.add(f"-{letter}")
                if f"-{letter}" in APT_VALUE_OPTIONS:
                    break
    return options


def apt_locks(arguments):
    if APT_ANSWERS & apt_options(arguments):
        return []
    config = apt_config(arguments)
    if config["simulate"] == "true":
        return []
    command = None
    for i, argument in enumerate(arguments):
        if not argument.startswith("-") and (i == 0 or arguments[i - 1] not in APT_VALUE_OPTIONS):
            command = argument
            break
    kinds = APT_COMMANDS.get(command, ("frontend", "archives"))
    paths = {"frontend": ("dpkg's lock", os.path.join(config["dpkg"], "lock-frontend")),
             "lists": ("apt's lock", os.path.join(config["lists"], "lock")),
             "archives": ("apt's lock", os.path.join(config["archives"], "lock"))}
    # apt run by a frontend that holds dpkg's lock (DPKG_FRONTEND_LOCKED) leaves it to that frontend.
    return [paths[kind] for kind in kinds if kind != "frontend" or not os.environ.get("DPKG_FRONTEND_LOCKED")]


def run_when_free(name, arguments, aloud):
    if name == "apt-get":
        locks = apt_locks(arguments)
    else:
        locks = dpkg_locks(arguments, checks_only=name == "dpkg-checkbuilddeps")
    for owner, path in locks:
        try:
            fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o640)
        except OSError:
            # Not ours to take (a user who isn't root): the program says so itself.
            continue

        def lock(blocking, fd=fd):
            fcntl.lockf(fd, fcntl.LOCK_EX | (0 if blocking else fcntl.LOCK_NB))

        if not wait(lock, f"{owner} {path}", lambda fd=fd: process_holding(fd), aloud):
            return 2
        os.set_inheritable(fd, True)
        if name == "dpkg":
            os.environ["DPKG_FRONTEND_LOCKED"] = "1"
    os.execv(PROGRAMS[name], [name] + arguments)


def main():
    name = os.path.basename(sys.argv[0])
    try:
        if name in PROGRAMS:
            return run_when_free(name, sys.argv[1:], ())
        if len(sys.argv) >= 2 and sys.argv[1] in PROGRAMS:
            return run_when_free(sys.argv[1], sys.argv[2:], ("begin",))
    except KeyboardInterrupt:
        # Ctrl+C while waiting: nothing was run.
        return 130
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
