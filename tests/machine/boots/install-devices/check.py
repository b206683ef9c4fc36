# SPDX-License-Identifier: GPL-3.0-or-later
"""The install-devices boot's checks: the install test's device cases passed, and none was skipped.

    check.py RESULTS
Prints each failure and exits 1 when there is one.
"""

from boot_results import check, finish, read

said = read("install.txt")
check(read("install.status").strip() == "0", "the install's device cases failed:\n" + said)
check("skip:" not in said, "a device case was skipped:\n" + said)
finish()
