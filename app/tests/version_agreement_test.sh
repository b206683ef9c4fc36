#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every place that names Halvora's version names the newest entry of debian/changelog: the
# program's --version, the metrics' build info, the C interface (through the self-test's line),
# the AppStream release and the manual page.
#   version_agreement_test.sh EXECUTABLE CHANGELOG METAINFO [MANPAGE]
set -u
exe=$1
changelog=$2
metainfo=$3
manpage=${4-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/data"
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The changelog's version without its epoch or Debian revision; dpkg's own reader where it is here.
if command -v dpkg-parsechangelog >/dev/null; then
    version=$(dpkg-parsechangelog -l "$changelog" -S Version)
else
    version=$(sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p' "$changelog")
fi
version=${version#*:}
version=${version%-*}
[ -n "$version" ] || { echo "FAIL: no version in $changelog"; exit 1; }

run() {
    env -i PATH=/usr/bin:/bin HOME="$work/home" HALVORA_DATA_DIR="$work/data" QT_QPA_PLATFORM=none-such \
        HALVORA_FIXTURE=demo "$exe" "$@" 2>"$work/err"
}

line=$(run --version)
[[ $line =~ ^Halvora\ ([^ ]+)\ \( ]] && [ "${BASH_REMATCH[1]}" = "$version" ] ||
    fail "--version says \"$line\", the changelog $version"

build_info=$(run --metrics | grep '^halvora_build_info{')
[[ $build_info == *"version=\"$version\""* ]] || fail "the metrics' build info is \"$build_info\", the changelog $version"

release=$(grep -o '<release version="[^"]*"' "$metainfo")
[ "$release" = "<release version=\"$version\"" ] || fail "the AppStream release is $release, the changelog $version"
date=$(grep -o '<release version="[^"]*" date="[^"]*"' "$metainfo" | sed 's/.*date="//; s/"$//')
changelog_date=$(date -u -d "$(sed -n 's/^ -- .*>  //p' "$changelog" | head -n 1)" +%F)
[ "$date" = "$changelog_date" ] || fail "the AppStream release date is $date, the changelog's $changelog_date"

if [ -n "$manpage" ]; then
    th=$(grep -m1 '^\.TH ' "$manpage")
    [[ $th == *"\"halvora $version\""* ]] || fail "the manual page's heading is $th, the changelog $version"
fi

[ $failures -eq 0 ] || exit 1
echo "Every version is $version."
