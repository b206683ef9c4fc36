# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# In the guest, in the results share: the install test's cases of devices, in a mount namespace of
# their own, their output in install.txt and their status in install.status. Their work folder, with
# each install's log, is in the share too: an install in an emulated processor on a busy machine takes
# minutes, and the host counts every file it logs as progress.
set -u
work=$PWD/install-work
mkdir -p "$work"
unshare --mount -- bash "$MACHINE_SOURCE/app/tests/shell_install_prefixes.sh" "$MACHINE_BUILD" "$work" devices \
    >install.txt 2>&1
echo $? >install.status
