#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Stages what a test runs as another user where that user may read it, wherever the checkout and
# the build lie (in root's 0700 home, under folders others may enter but not list): a new folder in
# /tmp, root's, that only root and the user's group may enter (0750), holding a copy of each PATH,
# a folder whole, its links kept and everything in it readable and none of it writable but by root.
# Run as root; prints the folder, which the caller removes (rm -rf) when done.
#
#   stage_for_user.sh USER [-C FOLDER] PATH...
#
# A PATH goes in under its own name; after "-C FOLDER" the PATHs that follow are relative to FOLDER
# and keep their place under it (bin/halvora and lib/halvora lie as an install lays them out).
set -eu
user=$1
shift
group=$(id -g "$user") || exit 1
stage=$(mktemp -d /tmp/halvora-staged.XXXXXX)
trap 'rm -rf "$stage"' ERR
from=""
while [ $# -gt 0 ]; do
    if [ "$1" = -C ]; then
        from=$2
        shift 2
        continue
    fi
    if [ -n "$from" ]; then
        mkdir -p "$stage/$(dirname "$1")"
        cp -a "$from/$1" "$stage/$1"
    else
        cp -a "$1" "$stage/"
    fi
    shift
done
chown -hR root:root "$stage"
chmod -R a+rX,go-w "$stage"
chgrp "$group" "$stage"
chmod 0750 "$stage"
echo "$stage"
