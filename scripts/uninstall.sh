#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Removes what "cmake --install" of a build folder put in place: every file its install_manifest.txt
# lists that no Debian package owns (dpkg -S; Halvora's package, installed since, keeps its own
# files) and what a self-update of that install listed as put in place since, then each folder the
# install made (install_folders.txt) once nothing but empty folders is left in it. A folder that
# was there before, or that holds anything else, stays. Run it as the user who installed (with sudo
# for an install for every user).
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

# The files of the list a package owns, "package: path" a line, asked of dpkg once.
declare -A owned=()
if command -v dpkg-query >/dev/null; then
    mapfile -t listed < <(grep '^/' "$files" || true)
    if [ ${#listed[@]} -gt 0 ]; then
        while IFS= read -r line; do
            case $line in *": /"*) owned[${line#*: }]=${line%%: *} ;; esac
        done < <(dpkg-query -S "${listed[@]}" 2>/dev/null || true)
    fi
fi
while IFS= read -r file || [ -n "$file" ]; do
    case $file in
        /*)
            package=${owned[$file]-}
            if [ -n "$package" ]; then
                echo "uninstall.sh: left $file alone: it belongs to the package $package" >&2
            else
                rm -f -- "$file"
            fi
            ;;
        ?*) echo "uninstall.sh: left $file alone: $manifest names it without its full path" >&2 ;;
    esac
done <"$files"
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
