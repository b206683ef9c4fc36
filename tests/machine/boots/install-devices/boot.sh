# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# Sourced by machine_test.sh, which reads the variables below.
# shellcheck disable=SC2034

# The install-devices boot: no drives of its own. The installer's cases of a prefix on a loop device
# behind a partition or a device-mapper device, and of / by another name, which need a kernel that
# reads partition tables and has device-mapper, as Debian's does.
boot_modules=(loop dm_mod)

boot_devices() { return 0; }
boot_env() { :; }
boot_step() { :; }
