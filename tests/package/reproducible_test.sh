#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The package's programs and libraries are the same whatever folder they are built in, checked
# without a second build: cmake --install (as debian/rules runs it, staged, under /usr) puts each
# of them in place byte for byte as the build tree holds it (an install that rewrites a run path
# leaves bytes behind that depend on the build folder's name), and none of them names the folder
# the source lay in.
#   reproducible_test.sh BUILD_FOLDER SOURCE_FOLDER
set -u
build=$1
source_dir=$(realpath "$2")
work=$(mktemp -d)
# The install writes the build's lists of what it put in place; the ones there before come back.
for kept in install_manifest.txt install_folders.txt; do
    [ -f "$build/$kept" ] && cp -p "$build/$kept" "$work/$kept"
done
cleanup() {
    for kept in install_manifest.txt install_folders.txt; do
        if [ -f "$work/$kept" ]; then cp -p "$work/$kept" "$build/$kept"; else rm -f "$build/$kept"; fi
    done
    rm -rf "$work"
}
trap cleanup EXIT

DESTDIR=$work/root cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 || {
    echo "FAIL: cmake --install: $(tail -n 5 "$work/install.log")"
    exit 1
}
is_elf() { [ "$(head -c 4 "$1" | od -An -c | tr -d ' ')" = '177ELF' ]; }
failures=0
count=0
# The install's folders and the build's are the same ones: bin, lib/halvora, libexec/halvora.
while IFS= read -r -d '' installed; do
    is_elf "$installed" || continue
    count=$((count + 1))
    relative=${installed#"$work/root/usr/"}
    built=$build/$relative
    if [ ! -f "$built" ]; then
        echo "FAIL: /usr/$relative is installed, but the build tree has no $relative"
        failures=1
    elif ! cmp -s "$built" "$installed"; then
        echo "FAIL: /usr/$relative differs from the build tree's $relative: the install changed it" \
             "($(cmp "$built" "$installed" | head -n 1))"
        failures=1
    fi
    if grep -qF -- "$source_dir" "$installed"; then
        echo "FAIL: /usr/$relative names the source folder $source_dir"
        failures=1
    fi
done < <(find "$work/root/usr/bin" "$work/root/usr/lib/halvora" "$work/root/usr/libexec/halvora" -type f -print0 2>/dev/null)
[ "$count" -gt 0 ] || { echo "FAIL: the install put no program or library in $work/root/usr"; exit 1; }
[ "$failures" -eq 0 ] || exit 1
echo "ok: $count programs and libraries installed as built"
