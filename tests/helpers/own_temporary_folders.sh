#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command with temporary folders of its own, for a test that measures /tmp and /var/tmp (or
# leaves files there as another user): it sees only what it made there, never another test's
# files, and what it leaves goes with it. As root, the command runs in a mount namespace of its own
# whose /tmp and /var/tmp are new folders (made in /var/tmp, on a disk as the real ones are, and
# removed afterwards) holding nothing but each KEEP folder that lies in a temporary folder, at its
# own place: the checkout or the build the command runs from, a test's work folder. Where that
# can't be (not root, or no unshare), the command runs as it is.
#
#   own_temporary_folders.sh [--keep FOLDER]... -- COMMAND [ARGUMENT]...
#
# Ends with the command's status.
set -u
keep=()
while [ $# -gt 0 ]; do
    case $1 in
    --keep)
        folder=$(realpath -e "$2") || exit 2
        shift 2
        for other in "${keep[@]}"; do
            [ "$other" != "$folder" ] || continue 2
        done
        keep+=("$folder")
        ;;
    --)
        shift
        break
        ;;
    *)
        echo "own_temporary_folders.sh: unknown argument $1" >&2
        exit 2
        ;;
    esac
done
if [ "$(id -u)" -ne 0 ] || ! unshare --mount true 2>/dev/null; then
    exec "$@"
fi
own=$(mktemp -d /var/tmp/halvora-own-temporary.XXXXXX) || exit 1
mkdir -m 1777 "$own/tmp" "$own/var-tmp" || exit 1

# shellcheck disable=SC2016 # expanded in the namespace
unshare --mount --propagation private bash -c '
    own=$1 count=$2
    shift 2
    kept=()
    for ((i = 0; i < count; i++)); do
        kept+=("$1")
        shift
    done
    # Each kept folder at its own place, unless one kept already holds it.
    for folder in "${kept[@]}"; do
        case $folder in
        /tmp/*) inside=$own/tmp/${folder#/tmp/} ;;
        /var/tmp/*) inside=$own/var-tmp/${folder#/var/tmp/} ;;
        *) continue ;;
        esac
        held=""
        for other in "${kept[@]}"; do
            case $folder in "$other"/*) held=yes ;; esac
        done
        [ -n "$held" ] && continue
        mkdir -p "$inside" && mount --bind "$folder" "$inside" || exit 125
    done
    mount --rbind "$own/tmp" /tmp && mount --rbind "$own/var-tmp" /var/tmp || exit 125
    exec "$@"' own-temporary "$own" "${#keep[@]}" "${keep[@]}" "$@" <&0 &
child=$!
trap 'kill -TERM "$child" 2>/dev/null' TERM INT
wait "$child"
status=$?
# A signal ends the first wait early: the command is waited for to its end.
while kill -0 "$child" 2>/dev/null; do
    wait "$child"
    status=$?
done
# The kept folders were bound only inside the namespace; never crossing a mount all the same.
rm -rf --one-file-system "$own"
exit "$status"
