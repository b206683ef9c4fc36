#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Compiles every header of ours on its own, as the only line of a source, with -fsyntax-only.

A unity build compiles a target's sources in batches, so a header that leans on what another
source of its batch included before it still compiles there, and fails only in a build of single
sources. This finds such a header in minutes instead of a whole build: each header is compiled
with the flags of a source that includes it (its include paths and definitions, read from a
built tree's compile_commands.json and ninja's record of what each object included), with
Release's optimisation and NDEBUG on top, and with warnings as errors.

    check-headers.py [-j JOBS] BUILD_FOLDER [BUILD_FOLDER...]

Every folder is a configured and built Ninja tree; a header is compiled with the flags of the
first tree that compiled it. A header of the source tree that no source of these trees includes
fails the check: nothing else would ever compile it.
"""
import argparse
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
    """Each header of the source tree (relative to it) -> the first object that included it."""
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
        found.setdefault(os.path.relpath(path, source), target)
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


def header_command(arguments, source_file, line_file, language):
    """The compile arguments with the one-line source in place of the object's own."""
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
    return out + ["-fsyntax-only", "-Werror", "-O3", "-DNDEBUG", "-x", language, line_file]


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

    plans = {}  # header -> (source folder, compile folder, arguments, object)
    every = set()
    for build in args.builds:
        build = os.path.realpath(build)
        source = os.path.realpath(cache_value(build, "CMAKE_HOME_DIRECTORY"))
        every |= ours(source)
        commands = commands_by_object(build)
        for header, target in objects_by_header(build, source).items():
            if header in plans or target not in commands:
                continue
            directory, arguments, source_file = commands[target]
            plans[header] = (source, directory, arguments, source_file, os.path.join(build, target))

    failures = []
    for header in sorted(every - plans.keys()):
        failures.append(f"{header}: no source of {', '.join(args.builds)} includes it, so nothing compiles it")

    with tempfile.TemporaryDirectory(prefix="halvora-headers-") as work:
        def check(item):
            index, (header, (source, directory, arguments, source_file, target)) = item
            # A header takes the language of the source it was met in.
            language = "c" if source_file.endswith(".c") else "c++"
            line_file = os.path.join(work, f"{index}.{'c' if language == 'c' else 'cpp'}")
            with open(line_file, "w", encoding="utf-8") as f:
                f.write(f'#include "{os.path.join(source, header)}"\n')
            result = subprocess.run(header_command(arguments, source_file, line_file, language), cwd=directory,
                                    capture_output=True, text=True)
            if result.returncode == 0:
                return None
            return (f"{header} doesn't compile on its own (with the flags of {os.path.relpath(target)}):\n"
                    + result.stderr.rstrip())

        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            for problem in pool.map(check, enumerate(sorted(plans.items()))):
                if problem:
                    failures.append(problem)

    for failure in failures:
        print(f"FAIL: {failure}")
    if failures:
        print(f"check-headers.py: {len(failures)} of {len(every)} headers fail")
        return 1
    print(f"check-headers.py: each of {len(every)} headers compiles on its own")
    return 0


if __name__ == "__main__":
    sys.exit(main())
