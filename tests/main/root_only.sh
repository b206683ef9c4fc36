# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the test scripts that only root can run: skip() ends such a script as skipped (77,
# which ctest shows as skipped), except where HALVORA_TEST_REQUIRE_ROOT_TESTS=1 (CI) says every
# root-only test must run: there a skip fails.
skip() {
    if [ "${HALVORA_TEST_REQUIRE_ROOT_TESTS:-}" = 1 ]; then
        echo "FAIL: a test that needs root didn't run: $*"
        exit 1
    fi
    echo "SKIPPED: $*"
    exit 77
}
