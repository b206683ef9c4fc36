// SPDX-License-Identifier: GPL-3.0-or-later
/* Drives the engine through its C header only, as a C application would. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zelvar_ffi.h"

// Checks the engine's version calls and cause codes, then runs the included cases, adding each
// check to one of two shared counters. A failed check prints its place and the run goes on, so one
// run shows more than the first failure. The exit status comes from the failure count. Started
// with arguments other than a lone "threads", the program hands over to child_main and runs none
// of this itself.
static int passed, failed;

// The do/while (0) makes the macro one statement, so it can stand under an if without braces and
// take its own semicolon.
#define CHECK(cond)                                                            \
    do {                                                                       \
        if (cond) {                                                            \
            ++passed;                                                          \
        } else {                                                               \
            ++failed;                                                          \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
        }                                                                      \
    } while (0)

// Each argument is evaluated once, into g_ and w_. A null `got` counts as a failure and prints as
// (null), but `want` must not be null, since strcmp reads it. Nothing is freed here: a string the
// caller owns has to be kept in a variable and freed after.
#define CHECK_STR(got, want)                                                                     \
    do {                                                                                         \
        const char* g_ = (got);                                                                  \
        const char* w_ = (want);                                                                 \
        if (g_ && strcmp(g_, w_) == 0) {                                                         \
            ++passed;                                                                            \
        } else {                                                                                 \
            ++failed;                                                                            \
            fprintf(stderr, "%s:%d: got %s\n   want %s\n", __FILE__, __LINE__, g_ ? g_ : "(null)", w_); \
        }                                                                                        \
    } while (0)

/* The codes' numbers are the interface's own: a caller built with an older header reads them. */
_Static_assert(ZV_OK == 0 && ZV_EUSAGE == -1 && ZV_ENOTFOUND == 1 && ZV_EUNSUPPORTED == 2 && ZV_EPERMISSION == 3 &&
                   ZV_EIO == 4 && ZV_EINVALID == 5 && ZV_ECANCELLED == 6 && ZV_EREAD == 7 && ZV_ENOSPACE == 8 &&
                   ZV_ETOOL == 9 && ZV_EINTERNAL == -2,
               "the return codes keep their numbers");

static void test_versions(void) {
    CHECK(zv_abi_version() == 2);
    CHECK_STR(zv_version(), ZV_VERSION);
    zv_string_free(NULL);
}

/* The metrics' code of each cause a report names; a time-out, a drive gone and a helper of another
   version are failed reads too. */
static void test_cause_reasons(void) {
    CHECK_STR(zv_cause_reason("permission"), "needs_permission");
    CHECK_STR(zv_cause_reason("io"), "read_failed");
    CHECK_STR(zv_cause_reason("timeout"), "read_failed");
    CHECK_STR(zv_cause_reason("no_interface"), "no_health_interface");
    CHECK_STR(zv_cause_reason("bridge"), "usb_bridge");
    CHECK_STR(zv_cause_reason("asleep"), "asleep");
    CHECK_STR(zv_cause_reason("gone"), "read_failed");
    CHECK_STR(zv_cause_reason("helper_other_version"), "read_failed");
    // The lookup goes one way: a metrics' code isn't itself a cause, though "asleep" is spelt the
    // same on both sides.
    CHECK(zv_cause_reason("needs_permission") == NULL);
    CHECK(zv_cause_reason("") == NULL);
    CHECK(zv_cause_reason(NULL) == NULL);
}

#include "ffi_c_test_cases.inc"

int main(int argc, char** argv) {
    const int threads_only = argc == 2 && strcmp(argv[1], "threads") == 0;
    // "threads" is told apart first, or it would be taken for a child's arguments.
    if (argc > 1 && !threads_only) return child_main(argc, argv);
    test_versions();
    test_cause_reasons();
    run_cases(threads_only);
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
