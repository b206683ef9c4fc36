#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Compiles every header of ours on its own, as the only line of a source, with -fsyntax-only.

A unity build compiles a target's sources in batches, so a header that leans on what another
source of its batch included before it still compiles there, and fails only in a build of single
sources. This finds such a header in minutes instead of a whole build: each header is compiled
with the flags of a source that includes it (its include paths and definitions, read from a
built tree's compile_commands.json and ninja's record of what each object included), with
Release's optimisation and NDEBUG on top, and with warnings as errors.

Most of a header's compile is the system headers it includes (Qt's above all). Where a header
includes one of a few costly ones (BASES) before any code (at its top, or at the top of a header of
ours it includes there), that one and the other system headers most such headers include there
too are read once, into a precompiled header shared by the headers compiled with the same flags
that include every one of them so, and put before the header's line: what the header's code and
the code of every header of ours it includes sees is then what it sees alone, the same system
headers, only read earlier. A header without such a base, or with too few others to share one,
compiles from scratch.

    check-headers.py [-j JOBS] BUILD_FOLDER [BUILD_FOLDER...]

Every folder is a configured and built Ninja tree; a header is compiled with the flags of the
first tree that compiled it. A header of the source tree that no source of these trees includes
fails the check: nothing else would ever compile it.
"""
import argparse
import collections
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

HEADER = re.compile(r"\.(h|hpp)$")
# Folders of the source tree that hold no header of ours.
SKIPPED = {".git", "debian", "build", ".cache"}
INCLUDE = re.compile(r'#\s*include\s*([<"])([^>"]+)[>"]')
# The system headers worth reading once for many headers, the costliest first: a precompiled base is
# made of those of them a header includes.
BASES = ("QWidget", "QObject", "QDateTime", "QString", "string")
# A base is made for this many headers or more: its own compile costs two or three of theirs.
SHARED_BY = 3
# A base takes in one more system header while that keeps it for this share of the headers it serves.
KEPT = 0.8


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    sys.exit(f"check-headers.py: {build}/CMakeCache.txt names no {name}: is it a configured build folder?")


def recorded_path(recorded, build, source):
    """The file a line of ninja's record names, made whole where the record split it.

    Ninja's reader of the compiler's dependency files ends a name at a character it doesn't take
    (a quote, among others), drops that character, and keeps each piece as a dependency of its
    own, once per object: where the source folder's name has one, its files are recorded as the
    piece after the last such character followed by the rest of their path (" Zürich/app/x.hpp"
    for a tree in "/tmp/gate 'q' Zürich"). A relative name that exists as it is stays as it is.
    """
    path = os.path.normpath(os.path.join(build, recorded))
    if recorded.startswith("/") or os.path.exists(path):
        return path
    for cut in range(1, len(source)):
        tail = source[cut:]
        if recorded.startswith(tail + "/"):
            whole = source + recorded[len(tail):]
            if os.path.exists(whole):
                return os.path.normpath(whole)
    return path


def objects_by_header(build, source):
    """Each header of the source tree (relative to it) -> the objects that included it, in ninja's order."""
    out = subprocess.run(["ninja", "-C", build, "-t", "deps"], capture_output=True, text=True, check=True).stdout
    found = {}
    target = None
    for line in out.splitlines():
        if not line.strip():
            continue
        if not line.startswith(" "):
            target = line.split(":", 1)[0]
            continue
        path = recorded_path(line[4:] if line.startswith("    ") else line.strip(), build, source)
        if not HEADER.search(path) or os.path.commonpath([path, source]) != source:
            continue
        # Generated headers lie in a build folder, never one of ours.
        if os.path.commonpath([path, build]) == build:
            continue
        objects = found.setdefault(os.path.relpath(path, source), [])
        if target not in objects:
            objects.append(target)
    return found


def commands_by_object(build):
    """Each object (as ninja names it, relative to the build folder) -> the arguments that compile it."""
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    commands = {}
    for entry in entries:
        arguments = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
        if "-o" not in arguments:
            continue
        output = arguments[arguments.index("-o") + 1]
        directory = entry["directory"]
        key = os.path.relpath(os.path.normpath(os.path.join(directory, output)), build)
        commands[key] = (directory, arguments, entry["file"])
    return commands


def compile_arguments(arguments, source_file):
    """The object's compile arguments without its source, output and dependency file."""
    out = []
    skip = 0
    for argument in arguments:
        if skip:
            skip -= 1
            continue
        if argument in ("-o", "-MT", "-MF", "-MQ"):
            skip = 1
            continue
        if argument in ("-c", "-MD", "-MMD", source_file):
            continue
        out.append(argument)
    return out + ["-Werror", "-O3", "-DNDEBUG"]


def sharing_key(arguments):
    """The arguments a precompiled system header must have been made with to serve a compile: all but
    the include folders, which don't change what a system header means, and the definitions, which
    the compiler checks against those the precompiled header read (and reads it anew where one
    differs)."""
    out = []
    skip = False
    for argument in arguments:
        if skip:
            skip = False
        elif argument in ("-I", "-iquote", "-isystem", "-D"):
            skip = True
        elif not argument.startswith(("-I", "-iquote", "-isystem", "-D")):
            out.append(argument)
    return tuple(out)


def include_folders(arguments, directory):
    """The folders a compile's include options name, made whole."""
    folders = []
    for option, value in zip(arguments, arguments[1:] + [""]):
        for flag in ("-I", "-iquote", "-isystem"):
            if option == flag:
                folders.append(value)
            elif option.startswith(flag) and len(option) > len(flag):
                folders.append(option[len(flag):])
    return [os.path.normpath(os.path.join(directory, folder)) for folder in folders]


def leading_system_includes(header, folders, roots):
    """The system headers a source of the one line including `header` includes before any code: those
    named at the top of the header, or of a header of ours it includes there, up to the first line
    of anything else (a declaration, a condition), in the order the preprocessor reads them. A header
    of ours is one found in `folders` under `roots`."""
    names = []
    seen = set()

    def read(path):
        """Adds what `path` includes before its first code to names; False once code is met."""
        seen.add(path)
        comment = False
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                lines = f.readlines()
        except OSError:
            return False
        for line in lines:
            text = line.strip()
            if comment:
                comment = "*/" not in text
                continue
            if text.startswith("/*"):
                comment = "*/" not in text
                continue
            if not text or text.startswith("//") or text == "#pragma once":
                continue
            include = INCLUDE.match(text)
            if not include:
                return False
            kind, name = include.groups()
            where = ([os.path.dirname(path)] if kind == '"' else []) + folders
            found = next((os.path.normpath(os.path.join(folder, name)) for folder in where
                          if os.path.isfile(os.path.join(folder, name))), None)
            if found and any(os.path.commonpath([found, root]) == root for root in roots):
                if found not in seen and not read(found):
                    return False
            elif kind == "<":
                names.append(name)
            else:
                return False
        return True

    read(header)
    return names


class Check:
    """One header's compile on its own."""

    def __init__(self, header, source, directory, command, language, target, names):
        self.header, self.source, self.directory, self.command = header, source, directory, command
        self.language, self.target = language, target
        self.names = names  # the system headers it includes before any code
        self.line_file = None
        self.group = None  # the Base made for the headers that share this one's flags and base
        self.shared = None  # that Base, once made

    def run(self):
        before = ["-include", self.shared.file] if self.shared else []
        result = subprocess.run(self.command + ["-fsyntax-only"] + before + ["-x", self.language, self.line_file],
                                cwd=self.directory, capture_output=True, text=True)
        if result.returncode == 0:
            return None
        return (f"{self.header} doesn't compile on its own (with the flags of {os.path.relpath(self.target)}):\n"
                + result.stderr.rstrip())


class Base:
    """System headers precompiled once for the headers that include them all and share their flags."""

    def __init__(self, names, members):
        self.members = members
        self.names = names
        self.file = None
        for member in members:
            member.group = self

    def make(self):
        """Precompiled with its first member's flags and the definitions all its members have: the
        compiler takes it for a compile that defines more (where what it read doesn't name them).
        Where that fails, its members compile without it."""
        first = self.members[0]
        common = set.intersection(*({a for a in member.command if a.startswith("-D")} for member in self.members))
        command = [a for a in first.command if not a.startswith("-D") or a in common]
        result = subprocess.run(command + ["-x", "c++-header", self.file, "-o", self.file + ".gch"],
                                cwd=first.directory, capture_output=True, text=True)
        if result.returncode == 0:
            for member in self.members:
                member.shared = self

    def remove(self):
        if os.path.exists(self.file + ".gch"):
            os.unlink(self.file + ".gch")


def bases(seed, members):
    """The bases for headers of one set of flags that include `seed` before any code. Each base is
    `seed` and the system headers most of those it serves include there too: it takes in the one
    most of them include while that keeps it for KEPT of them, and is for those that include all it
    holds. The headers it leaves get another base, or compile from scratch when too few are left."""
    made = []
    left = members
    while len(left) >= SHARED_BY:
        names, served = [seed], left
        while True:
            counts = collections.Counter(name for member in served for name in dict.fromkeys(member.names)
                                         if name not in names)
            if not counts:
                break
            name, count = counts.most_common(1)[0]
            if count < max(SHARED_BY, KEPT * len(served)):
                break
            names.append(name)
            served = [member for member in served if name in member.names]
        made.append(Base(names, served))
        left = [member for member in left if member.group is None]
    return made


def run(checks, shared, jobs):
    """Compiles every header, jobs at a time: a base first, then its members before any other, so that
    only a few precompiled bases (each a hundred megabytes or more) are on disk at a time."""
    failures = []
    unshared = [check for check in checks if check.group is None]
    to_make = list(shared)
    ready = []  # members of the bases made
    left = {}  # a base on disk -> its members still to compile
    running = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        while to_make or ready or unshared or running:
            while len(running) < jobs:
                if ready:
                    item = ready.pop()
                elif to_make and len(left) < jobs:
                    item = to_make.pop()
                    left[item] = len(item.members)
                elif unshared:
                    item = unshared.pop()
                else:
                    break
                running[pool.submit(item.make if isinstance(item, Base) else item.run)] = item
            done, _ = concurrent.futures.wait(running, return_when=concurrent.futures.FIRST_COMPLETED)
            for future in done:
                item = running.pop(future)
                if isinstance(item, Base):
                    ready += item.members
                    continue
                if future.result():
                    failures.append(future.result())
                if item.group:
                    left[item.group] -= 1
                    if not left[item.group]:
                        del left[item.group]
                        item.group.remove()
    return failures


def ours(source):
    headers = set()
    for folder, folders, files in os.walk(source):
        folders[:] = [f for f in folders if f not in SKIPPED and not f.startswith("build")]
        headers.update(os.path.relpath(os.path.join(folder, f), source) for f in files if HEADER.search(f))
    return headers


def main():
    parser = argparse.ArgumentParser(description="Compiles every header of ours on its own.")
    parser.add_argument("-j", "--jobs", type=int, default=os.cpu_count())
    parser.add_argument("builds", nargs="+")
    args = parser.parse_args()

    # Each header -> the compiles of the first tree's sources that include it: (source folder, build
    # folder, compile folder, arguments, source, object).
    candidates = {}
    every = set()
    for build in args.builds:
        build = os.path.realpath(build)
        source = os.path.realpath(cache_value(build, "CMAKE_HOME_DIRECTORY"))
        every |= ours(source)
        commands = commands_by_object(build)
        for header, targets in objects_by_header(build, source).items():
            found = [(source, build, *commands[target], os.path.join(build, target))
                     for target in targets if target in commands]
            if found and header not in candidates:
                candidates[header] = found
    # A header compiles in the language of the first source met that includes it, with the flags of one
    # such source: those that most headers can take, so that as many as may share a precompiled base.
    def key(plan):
        return sharing_key(compile_arguments(plan[3], plan[4]))

    for header, found in candidates.items():
        candidates[header] = [plan for plan in found if plan[4].endswith(".c") == found[0][4].endswith(".c")]
    takers = collections.Counter(k for found in candidates.values() for k in {key(plan) for plan in found})
    plans = {header: max(found, key=lambda plan: takers[key(plan)]) for header, found in candidates.items()}

    failures = []
    for header in sorted(every - plans.keys()):
        failures.append(f"{header}: no source of {', '.join(args.builds)} includes it, so nothing compiles it")

    # Each header's compile, and the costliest of BASES it includes before any code: its base.
    checks = []
    for header, (source, build, directory, arguments, source_file, target) in sorted(plans.items()):
        # A header takes the language of the source it was met in.
        language = "c" if source_file.endswith(".c") else "c++"
        command = compile_arguments(arguments, source_file)
        names = []
        if language == "c++":
            names = leading_system_includes(os.path.join(source, header), include_folders(arguments, directory),
                                            [source, build])
        checks.append(Check(header, source, directory, command, language, target, names))
    groups = {}
    for check in checks:
        seed = next((name for name in BASES if name in check.names), None)
        if seed:
            groups.setdefault((sharing_key(check.command), seed), []).append(check)
    shared = [base for (_, seed), members in groups.items() for base in bases(seed, members)]

    with tempfile.TemporaryDirectory(prefix="halvora-headers-") as work:
        for index, check in enumerate(checks):
            check.line_file = os.path.join(work, f"{index}.{'c' if check.language == 'c' else 'cpp'}")
            with open(check.line_file, "w", encoding="utf-8") as f:
                f.write(f'#include "{os.path.join(check.source, check.header)}"\n')
        for index, base in enumerate(shared):
            base.file = os.path.join(work, f"base-{index}.hpp")
            with open(base.file, "w", encoding="utf-8") as f:
                f.writelines(f"#include <{name}>\n" for name in base.names)
        failures += run(checks, shared, max(1, args.jobs))

    for failure in failures:
        print(f"FAIL: {failure}")
    if failures:
        print(f"check-headers.py: {len(failures)} of {len(every)} headers fail")
        return 1
    based = sum(1 for check in checks if check.shared)
    print(f"check-headers.py: each of {len(every)} headers compiles on its own "
          f"({based} of them after one of {len(shared)} precompiled sets of system headers they include)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
