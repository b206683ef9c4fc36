#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The package's build, as its log shows it (./scripts/package.sh keeps the log beside this build):
# blhc finds every one of Debian's hardening flags on each compile and link line, -pie among them.
# Without that log (a build made otherwise), or when that build compiled nothing, it skips.
#   build_log_test.sh PACKAGE_FOLDER
set -u
skip() { echo "SKIP: $*"; exit 77; }
command -v blhc >/dev/null || skip "blhc is missing"
log=$(find "$1" -maxdepth 1 -name 'halvora_*.build' 2>/dev/null | head -n 1)
[ -n "$log" ] || skip "no build log in $1 (./scripts/package.sh keeps it there)"
# A package made again from an unchanged tree compiles and links nothing: its log has no line to read.
grep -q '^ninja: no work to do' "$log" && skip "the package's last build had nothing to compile ($log)"
# blhc names each line that lacks a flag, and the flag.
blhc --all --line-numbers "$log" || exit 1
echo "ok: $log"
