#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Removes what "cmake --install" of a build folder put in place: every file its install_manifest.txt
# lists that no Debian package owns and dpkg hasn't diverted (Halvora's package, installed since,
# keeps its own files) and what a self-update of that install listed as put in place since, then
# each folder the install made (install_folders.txt) once nothing but empty folders is left in it.
# A folder that was there before, or that holds anything else, stays, and so does a folder dpkg
# lists. dpkg knows each file by one name, so each is asked for under every name it has on this
# machine, whatever spelling the list has: its folder's real path (links, "." and ".." resolved),
# each mount of the same file system that shows that folder (a bind mount of /usr, say: the same
# device and inode) and the twin across the merged /usr (dpkg-holders.sh beside this script). Where
# that can't be asked, or not every name told (as in a chroot), nothing is removed. It says whether
# it removed anything.
# Run it as the user who installed (with sudo for an install for every user).
#   uninstall.sh [BUILD_FOLDER]   (build by default)
set -euo pipefail
# Each pipe's last command runs in this shell: no process substitution, which needs /dev/fd.
shopt -s lastpipe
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
trouble=$(mktemp)
trap 'rm -f "$files" "$trouble"' EXIT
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

# The folders that go once empty, each with every folder in it, deepest first: those within the
# places an update may have made, and those the install made.
places=()
if [ -n "$prefix" ]; then
    places=("$prefix/lib/halvora" "$prefix/libexec/halvora" "$prefix/share/halvora")
fi
if [ -f "$build/install_folders.txt" ]; then
    while IFS= read -r folder || [ -n "$folder" ]; do
        case $folder in /?*) places+=("$folder") ;; esac
    done <"$build/install_folders.txt"
fi
folders=()
for place in ${places[@]+"${places[@]}"}; do
    [ ! -d "$place" ] || [ -L "$place" ] || find "$place" -depth -type d -print0 | mapfile -d '' -O ${#folders[@]} folders
done

# What dpkg holds of the files and folders, by any of their names, asked of dpkg once: the name
# and its holder, by each one's number.
listed=("${!real[@]}")
paths=()
for file in ${listed[@]+"${listed[@]}"}; do paths+=("${real[$file]}"); done
declare -A held=()
if [ $((${#paths[@]} + ${#folders[@]})) -gt 0 ]; then
    holders=$(bash "$(dirname "$0")/dpkg-holders.sh" ${paths[@]+"${paths[@]}"} ${folders[@]+"${folders[@]}"} 2>"$trouble") || {
        status=$?
        # Its own line says why; anything else it printed (a shell's error) is no reason.
        why=$(sed -n 's/^dpkg-holders.sh: //p' "$trouble" | tail -n 1)
        echo "uninstall.sh: nothing was removed: whether a Debian package holds what $manifest lists can't be told: ${why:-dpkg-holders.sh ended with status $status}." >&2
        exit 1
    }
    while IFS=$'\t' read -r number _ name _ holder; do
        [ -z "$number" ] || [ -n "${held[$number]+set}" ] || held[$number]=$name$'\t'$holder
    done <<<"$holders"
fi
# Sets `why` to the line saying why the one numbered `1`, spelled `2`, is left, or to nothing.
left_why() {
    why=""
    [ -n "${held[$1]+set}" ] || return 0
    local name=${held[$1]%%$'\t'*} holder=${held[$1]#*$'\t'} spelled=$2
    case $holder in
        "local diversion of $name") why="is diverted by dpkg (a local diversion)" ;;
        "local diversion of "*) why="is where dpkg diverts ${holder#local diversion of } (a local diversion)" ;;
        "diversion by "*" of $name")
            holder=${holder#diversion by }
            why="is diverted by dpkg for the package ${holder%% of *}" ;;
        "diversion by "*)
            holder=${holder#diversion by }
            why="is where dpkg diverts ${holder#* of } for the package ${holder%% of *}" ;;
        *) why="belongs to the package ${holder#package }" ;;
    esac
    [ "$spelled" = "$name" ] || spelled="$spelled ($name)"
    why="left $spelled alone: it $why"
}
number=0 removed=0 left=0
for file in ${listed[@]+"${listed[@]}"}; do
    number=$((number + 1))
    left_why $number "$file"
    if [ -n "$why" ]; then
        echo "uninstall.sh: $why" >&2
        left=$((left + 1))
    elif [ -e "${real[$file]}" ] || [ -L "${real[$file]}" ]; then
        rm -f -- "${real[$file]}"
        removed=$((removed + 1))
    fi
done
for folder in ${folders[@]+"${folders[@]}"}; do
    number=$((number + 1))
    left_why $number "$folder"
    if [ -z "$why" ]; then
        ! rmdir -- "$folder" 2>/dev/null || removed=$((removed + 1))
    elif [ -z "$(ls -A -- "$folder")" ]; then
        echo "uninstall.sh: $why" >&2
    fi
done
if [ "$removed" -gt 0 ]; then
    echo "Halvora is uninstalled. Your data and settings stay in your home folder."
elif [ "$left" -gt 0 ]; then
    echo "Nothing was removed: what $manifest lists that is still here belongs to a Debian package or is diverted by dpkg (said above)."
else
    echo "Nothing was removed: nothing $manifest lists is here any more."
fi
