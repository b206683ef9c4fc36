// SPDX-License-Identifier: GPL-3.0-or-later
// A wall clock a test sets, for the metrics mode's runs in the rules' timelines: loaded with
// LD_PRELOAD into a process whose HALVORA_TEST_CLOCK holds seconds since the epoch, every read of
// the wall clock (clock_gettime's real-time clocks, gettimeofday, time) gives that time, so a run
// happens at the minute its timeline chooses and its stamps are that minute's to the second. Its
// boot-time clock gives HALVORA_TEST_BOOT_CLOCK's seconds, else the wall clock's (a machine whose
// clock never steps), so the time between runs is the timeline's, and a step of the wall clock is
// one where the two part. The kernel's id of the boot (/proc/sys/kernel/random/boot_id) reads as
// HALVORA_TEST_BOOT_ID where that is set, so a timeline's boot is a boot to the process. The
// process's other clocks (monotonic, its processor time) are the system's, so its waits and timeouts
// run as ever. Without HALVORA_TEST_CLOCK, every clock and the boot's id are the system's.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

static int (*system_clock_gettime)(clockid_t, struct timespec*);
static int chosen = -1;  // -1 not yet read, 0 none, 1 `set`
static time_t set, boot_set;

// Whether `name` holds whole seconds, and then those in `out`.
static int seconds_in(const char* name, time_t* out) {
    const char* text = getenv(name);
    char* end = NULL;
    const long long seconds = text ? strtoll(text, &end, 10) : 0;
    if (!(text && *text && end && *end == '\0')) return 0;
    *out = (time_t)seconds;
    return 1;
}

static int clock_chosen(void) {
    if (chosen < 0) {
        chosen = seconds_in("HALVORA_TEST_CLOCK", &set);
        if (chosen && !seconds_in("HALVORA_TEST_BOOT_CLOCK", &boot_set)) boot_set = set;
    }
    return chosen;
}

static int is_wall_clock(clockid_t id) {
    return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE || id == CLOCK_TAI;
}

int clock_gettime(clockid_t id, struct timespec* ts) {
    if ((is_wall_clock(id) || id == CLOCK_BOOTTIME) && clock_chosen()) {
        ts->tv_sec = id == CLOCK_BOOTTIME ? boot_set : set;
        ts->tv_nsec = 0;
        return 0;
    }
    if (!system_clock_gettime) system_clock_gettime = (int (*)(clockid_t, struct timespec*))dlsym(RTLD_NEXT, "clock_gettime");
    return system_clock_gettime(id, ts);
}

int gettimeofday(struct timeval* restrict tv, void* restrict zone) {
    (void)zone;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tv->tv_sec = now.tv_sec;
    tv->tv_usec = now.tv_nsec / 1000;
    return 0;
}

time_t time(time_t* out) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (out) *out = now.tv_sec;
    return now.tv_sec;
}

// The boot's id as the kernel writes it, a line; the file's other readers go to the system's.
static FILE* opened(const char* path, const char* mode, const char* system_name) {
    static char id[128];
    const char* chosen_id = clock_chosen() ? getenv("HALVORA_TEST_BOOT_ID") : NULL;
    if (chosen_id && strcmp(path, "/proc/sys/kernel/random/boot_id") == 0 && strlen(chosen_id) + 2 <= sizeof id) {
        snprintf(id, sizeof id, "%s\n", chosen_id);
        return fmemopen(id, strlen(id), "r");
    }
    FILE* (*system_fopen)(const char*, const char*) = (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, system_name);
    return system_fopen(path, mode);
}

FILE* fopen(const char* restrict path, const char* restrict mode) { return opened(path, mode, "fopen"); }

FILE* fopen64(const char* restrict path, const char* restrict mode) { return opened(path, mode, "fopen64"); }
