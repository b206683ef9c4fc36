#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every program and library the package ships, as this build made them (the build lays them out as
# the install does), passes Debian's hardening-check: PIE, stack protector, fortified functions,
# read-only relocations and immediate binding, the root helpers first among them. A build with
# noopt has no fortify (it needs optimisation), so there that one check is left out. Control-flow
# protection (x86 CET) isn't asked for: Debian 12's flags have none, and no program linked there can
# carry it, since its C library's start files lack the property (pkexec and ls lack it too).
#   hardening_test.sh BUILD_FOLDER
set -u
build=$1
skip() { echo "SKIP: $*"; exit 77; }
command -v hardening-check >/dev/null || skip "hardening-check (Debian's devscripts) is missing"

options=(--quiet --nocfprotection)
case " ${DEB_BUILD_OPTIONS-} " in *" noopt "*) options+=(--nofortify) ;; esac
elves=()
while IFS= read -r -d '' file; do
    [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] && elves+=("$file")
done < <(find "$build/bin" "$build/lib/halvora" "$build/libexec/halvora" -type f -print0 2>/dev/null)
failures=0
for helper in halvora-read-health halvora-run-self-test halvora-fsck; do
    [ -f "$build/libexec/halvora/$helper" ] || { echo "FAIL: the root helper $helper isn't in $build/libexec/halvora"; failures=1; }
done
[ -f "$build/bin/halvora" ] || { echo "FAIL: $build/bin/halvora isn't built"; failures=1; }
[ "${#elves[@]}" -gt 0 ] || exit 1
# hardening-check names each file that lacks a protection, and the protection.
hardening-check "${options[@]}" "${elves[@]}" || failures=1
[ "$failures" -eq 0 ] || exit 1
echo "ok: ${#elves[@]} programs and libraries"
