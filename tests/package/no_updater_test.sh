#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The package's copy has no updater (apt updates it): its --help and manual page say nothing of
# updates, and none of the programs and libraries it ships holds the updater's texts, its feed's
# paths, its install helper's option or the disk-image member of an older feed's manifest.
#   no_updater_test.sh BUILD_FOLDER MANUAL_PAGE
set -u
build=$1
page=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=1
}

env -i PATH=/usr/bin:/bin HOME="$work" "$build/bin/halvora" --help >"$work/help" 2>&1 || fail "halvora --help failed: $(head -n 3 "$work/help")"
grep -in 'updat' "$work/help" | sed 's/^/--help: /' >"$work/found"
[ -f "$page" ] || fail "no manual page at $page"
grep -in 'updat' "$page" | sed "s|^|$page: |" >>"$work/found"
[ ! -s "$work/found" ] || fail "words of the updater in what the program says of itself:$(printf '\n%s' "$(cat "$work/found")")"

# What only the updater says or asks for: its install helper, its menu item, window and settings,
# its log and result, the feed's announcement and releases, and the disk image an older feed
# announced. Qt's texts are UTF-16, so the files are read in both encodings.
words=(--install-update "update is in place" "Check for Updates" "Restart to Update" "Install Update"
       "Halvora is up to date" "updates automatically" "updates.log" "install-result.json"
       "latest.json" "mac-apps/" "the update check")
elves=()
while IFS= read -r -d '' file; do
    [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] && elves+=("$file")
done < <(find "$build/bin" "$build/lib/halvora" "$build/libexec/halvora" -type f -print0 2>/dev/null)
[ "${#elves[@]}" -gt 0 ] || fail "no program or library in $build/bin, lib/halvora and libexec/halvora"
for elf in "${elves[@]}"; do
    { strings -a "$elf"; strings -a -e l "$elf"; } >"$work/strings"
    for word in "${words[@]}"; do
        grep -qF -- "$word" "$work/strings" && fail "${elf#"$build/"} holds \"$word\""
    done
    grep -qE '(^|[^A-Za-z0-9_])dmg([^A-Za-z0-9_]|$)' "$work/strings" && fail "${elf#"$build/"} holds the disk image's \"dmg\""
done
[ "$failures" -eq 0 ] || exit 1
echo "ok: --help, the manual page and ${#elves[@]} programs and libraries hold nothing of the updater"
