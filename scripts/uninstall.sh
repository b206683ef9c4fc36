#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Removes what "cmake --install" of a build folder put in place: every file its install_manifest.txt
# lists that no Debian package owns and dpkg hasn't diverted (Halvora's package, installed since,
# keeps its own files) and what a self-update of that install listed as put in place since, then
# each folder the install made (install_folders.txt) once nothing but empty folders is left in it.
# A folder that was there before, or that holds anything else, stays. dpkg knows each file by one
# name: each is asked for by its folder's real path (links, "." and ".." resolved), and by its twin
# across the merged /usr (each /X the system makes a link to usr/X, such as /bin or /lib64, and
# /usr/X), whatever spelling the list has. Run it as the user who installed (with sudo for an install for every user).
#   uninstall.sh [BUILD_FOLDER]   (build by default)
set -euo pipefail
build=${1:-$(dirname "$0")/../build}
manifest=$build/install_manifest.txt
if [ ! -f "$manifest" ]; then
    echo "uninstall.sh: there is no $manifest: nothing was installed from that build folder" >&2
    exit 1
fi

# A self-update replaces the install's own places (bin/halvora, lib/halvora, libexec/halvora,
# share/halvora) and lists every file it put there in share/halvora/installed-files.txt: those
# go too, but only what lies inside one of those places, reached without leaving it through a link.
files=$(mktemp)
trap 'rm -f "$files"' EXIT
grep -v '^$' "$manifest" >"$files" || true
prefix=$(sed -n 's|/bin/halvora$||p' "$manifest" | head -n 1)
updated=$prefix/share/halvora/installed-files.txt
if [ -n "$prefix" ] && [ -f "$updated" ] && [ ! -L "$updated" ]; then
    root=$(realpath -e -- "$prefix")
    while IFS= read -r file || [ -n "$file" ]; do
        folder=$(realpath -e -- "$(dirname -- "$file")" 2>/dev/null) || continue
        case $folder/$(basename -- "$file") in
            "$root/bin/halvora" | "$root"/lib/halvora/* | "$root"/libexec/halvora/* | "$root"/share/halvora/*)
                printf '%s\n' "$folder/$(basename -- "$file")" >>"$files" ;;
            *) echo "uninstall.sh: left $file alone: it lies outside what an update replaces" >&2 ;;
        esac
    done <"$updated"
fi

# Each listed file by its real path: its folder resolved. A file whose folder is gone is gone too.
declare -A real=()
while IFS= read -r file || [ -n "$file" ]; do
    case $file in
        /*) ;;
        ?*) echo "uninstall.sh: left $file alone: $manifest names it without its full path" >&2; continue ;;
        *) continue ;;
    esac
    name=$(basename -- "$file")
    folder=$(realpath -e -- "$(dirname -- "$file")" 2>/dev/null) || continue
    case $name in . | .. | /) continue ;; esac
    real[$file]=${folder%/}/$name
done <"$files"

# The folders the system's merged /usr joins: each /X that is a link to usr/X (bin, sbin, lib, lib64
# and whatever else this system has).
merged=()
for link in /*; do
    [ -L "$link" ] || continue
    case $(readlink -- "$link") in "usr$link" | "/usr$link") merged+=("${link#/}") ;; esac
done
# The other name a path has on a merged /usr, or nothing.
twin() {
    local folder
    for folder in ${merged[@]+"${merged[@]}"}; do
        case $1 in
            "/usr/$folder/"*) printf '%s\n' "${1#/usr}"; return ;;
            "/$folder/"*) printf '/usr%s\n' "$1"; return ;;
        esac
    done
}
# What dpkg holds of the files, by the names it was asked about: "package: path" a line for a
# package's file, and a diversion's lines for a file dpkg diverts. Asked of dpkg once, of the
# machine's own database; its arguments are patterns, so the characters that match others stand
# for themselves.
declare -A held=()
if command -v dpkg-query >/dev/null && [ ${#real[@]} -gt 0 ]; then
    patterns=()
    for path in "${real[@]}"; do
        other=$(twin "$path")
        for name in "$path" ${other:+"$other"}; do
            patterns+=("$(printf '%s' "$name" | sed 's/[][*?\\]/\\&/g')")
        done
    done
    while IFS= read -r line; do
        case $line in
            "local diversion from: /"* | "local diversion to: /"*)
                held[${line#*: }]="is diverted by dpkg (a local diversion)" ;;
            "diversion by "*" from: /"* | "diversion by "*" to: /"*)
                package=${line#diversion by }
                held[${line#*: }]="is diverted by dpkg for the package ${package%% *}" ;;
            *": /"*) held[${line#*: }]="belongs to the package ${line%%: *}" ;;
        esac
    done < <(env -u DPKG_ADMINDIR -u DPKG_ROOT dpkg-query -S "${patterns[@]}" 2>/dev/null || true)
fi
for file in "${!real[@]}"; do
    path=${real[$file]}
    other=$(twin "$path")
    why=${held[$path]-}
    [ -n "$why" ] || [ -z "$other" ] || why=${held[$other]-}
    if [ -n "$why" ]; then
        [ "$file" = "$path" ] || file="$file ($path)"
        echo "uninstall.sh: left $file alone: it $why" >&2
    else
        rm -f -- "$path"
    fi
done
# The folders within the places an update may have made, once empty.
if [ -n "$prefix" ]; then
    for place in lib/halvora libexec/halvora share/halvora; do
        [ ! -d "$prefix/$place" ] || [ -L "$prefix/$place" ] || find "$prefix/$place" -depth -type d -empty -delete
    done
fi

if [ -f "$build/install_folders.txt" ]; then
    while IFS= read -r folder || [ -n "$folder" ]; do
        case $folder in
            /?*) [ ! -d "$folder" ] || [ -L "$folder" ] || find "$folder" -depth -type d -empty -delete ;;
        esac
    done <"$build/install_folders.txt"
fi
echo "Halvora is uninstalled. Your data and settings stay in your home folder."
