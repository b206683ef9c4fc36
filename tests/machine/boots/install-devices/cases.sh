# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# In the guest, in the results share: the install test's cases of devices, in a mount namespace of
# their own, their output in install.txt and their status in install.status.
set -u
work=$(mktemp -d)
unshare --mount -- bash "$MACHINE_SOURCE/app/tests/shell_install_prefixes.sh" "$MACHINE_BUILD" "$work" devices \
    >install.txt 2>&1
echo $? >install.status
