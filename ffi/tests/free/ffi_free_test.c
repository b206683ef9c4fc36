// SPDX-License-Identifier: GPL-3.0-or-later
/* Letting a watch or a job go while its callback runs, from every thread that may do it, as a C
 * application would. Each case's context is heap memory its destroy-notify frees: a callback that
 * came after the destroy-notify would read freed memory, which the sanitizers' build stops on.
 * What the engine did is kept in a ledger that outlives the context. The cases wait on events;
 * the one timed wait (`linger`) only keeps a callback running longer, and ends at once when the
 * free it waits out returns too early, which is the fault it shows. */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "test_helpers/no_threads.h"
#include "zelvar_ffi.h"

static int passed, failed;

#define CHECK(name, cond)                                                                    \
    do {                                                                                     \
        if (cond) {                                                                          \
            ++passed;                                                                        \
        } else {                                                                             \
            ++failed;                                                                        \
            fprintf(stderr, "%s:%d: %s: check failed: %s\n", __FILE__, __LINE__, name, #cond); \
        }                                                                                    \
    } while (0)

/* What happened to one case's callback, read after its context is gone. */
struct ledger {
    pthread_mutex_t lock;
    pthread_cond_t changed;
    int armed;          /* the case has begun; earlier calls only count */
    int calls;          /* calls of the callback */
    int running;        /* calls under way */
    int destroyed;      /* destroy-notify calls */
    int after_destroy;  /* calls that began after the destroy-notify */
    int inside;         /* the case's blocking callback has begun */
    int other_inside;   /* the second blocking callback has begun (the resume's) */
    int free_called, free_returned;
    int running_at_free;    /* calls under way, other than the freeing one, when the free returned */
    int destroyed_at_free;  /* destroy-notify calls when the free returned */
};

struct context {
    struct ledger* ledger;
    ZVWatch* watch;
    ZVJob* job;
    pthread_t main, pauser;
    int pauser_set;
};

static struct ledger ledger;
static ZVBackend* demo;

static void reset(struct ledger* l) {
    pthread_mutex_lock(&l->lock);
    l->armed = l->calls = l->running = l->destroyed = l->after_destroy = 0;
    l->inside = l->other_inside = l->free_called = l->free_returned = 0;
    l->running_at_free = l->destroyed_at_free = -1;
    pthread_mutex_unlock(&l->lock);
}

static void set(struct ledger* l, int* field) {
    pthread_mutex_lock(&l->lock);
    *field = 1;
    pthread_cond_broadcast(&l->changed);
    pthread_mutex_unlock(&l->lock);
}

static int get(struct ledger* l, const int* field) {
    pthread_mutex_lock(&l->lock);
    const int v = *field;
    pthread_mutex_unlock(&l->lock);
    return v;
}

static void wait_for(struct ledger* l, const int* field) {
    pthread_mutex_lock(&l->lock);
    while (!*field) pthread_cond_wait(&l->changed, &l->lock);
    pthread_mutex_unlock(&l->lock);
}

/* Keeps a callback on another thread running once the free has begun: a free that doesn't wait
 * for it returns meanwhile, and the ledger shows it. */
static void linger(struct ledger* l) {
    wait_for(l, &l->free_called);
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_nsec += 150 * 1000 * 1000;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&l->lock);
    while (!l->free_returned && pthread_cond_timedwait(&l->changed, &l->lock, &until) == 0) {
    }
    pthread_mutex_unlock(&l->lock);
}

static void destroy(void* user) {
    struct context* c = (struct context*)user;
    struct ledger* l = c->ledger;
    free(c);
    pthread_mutex_lock(&l->lock);
    ++l->destroyed;
    pthread_cond_broadcast(&l->changed);
    pthread_mutex_unlock(&l->lock);
}

/* Frees the case's handle; `from_callback` when made inside a call of its callback. */
static void free_handle(struct context* c, int from_callback) {
    struct ledger* l = c->ledger;
    ZVWatch* watch = c->watch;
    ZVJob* job = c->job;
    set(l, &l->free_called);
    if (watch) zv_watch_free(watch);
    if (job) zv_job_free(job);
    pthread_mutex_lock(&l->lock);
    l->running_at_free = l->running - from_callback;
    l->destroyed_at_free = l->destroyed;
    l->free_returned = 1;
    pthread_cond_broadcast(&l->changed);
    pthread_mutex_unlock(&l->lock);
}

/* Counts a call in; returns whether the case has begun. */
static int enter(struct ledger* l) {
    pthread_mutex_lock(&l->lock);
    if (l->destroyed) ++l->after_destroy;
    ++l->calls;
    ++l->running;
    const int armed = l->armed;
    pthread_mutex_unlock(&l->lock);
    return armed;
}

static void leave(struct ledger* l) {
    pthread_mutex_lock(&l->lock);
    --l->running;
    pthread_cond_broadcast(&l->changed);
    pthread_mutex_unlock(&l->lock);
}

/* Takes the case's one turn: true for the first caller only. */
static int first(struct ledger* l, int* field) {
    pthread_mutex_lock(&l->lock);
    const int mine = !*field;
    *field = 1;
    pthread_cond_broadcast(&l->changed);
    pthread_mutex_unlock(&l->lock);
    return mine;
}

/* ---------------------------------------------------------------- the callbacks */

/* Runs long: held until the free has begun, and then a while longer. */
static void on_long(void* user, const char* json) {
    (void)json;
    struct context* c = (struct context*)user;
    struct ledger* l = c->ledger;
    if (enter(l) && first(l, &l->inside)) linger(l);
    leave(l);
}

/* Lets its own handle go. */
static void on_free_inside(void* user, const char* json) {
    (void)json;
    struct context* c = (struct context*)user;
    struct ledger* l = c->ledger;
    if (enter(l) && first(l, &l->inside)) {
        free_handle(c, 1);
        /* The context is still ours until this call returns. */
        CHECK("free inside", c->ledger == l && get(l, &l->destroyed) == 0);
    }
    leave(l);
}

/* The pause's callback, on the pausing thread, runs long; the job's own only count. */
static void on_pause_long(void* user, const char* json) {
    (void)json;
    struct context* c = (struct context*)user;
    struct ledger* l = c->ledger;
    const int armed = enter(l);
    pthread_mutex_lock(&l->lock);
    const int on_pauser = c->pauser_set && pthread_equal(pthread_self(), c->pauser);
    pthread_mutex_unlock(&l->lock);
    if (armed && on_pauser && first(l, &l->inside)) linger(l);
    leave(l);
}

/* The job thread's first callback waits for the resume's on the main thread, then frees the job;
 * the resume's runs long. */
static void on_resume_race(void* user, const char* json) {
    struct context* c = (struct context*)user;
    struct ledger* l = c->ledger;
    if (enter(l)) {
        if (!pthread_equal(pthread_self(), c->main)) {
            if (first(l, &l->inside)) {
                wait_for(l, &l->other_inside);
                free_handle(c, 1);
            }
        } else if (strstr(json, "\"state\":\"running\"") && first(l, &l->other_inside)) {
            linger(l);
        }
    }
    leave(l);
}

/* ---------------------------------------------------------------- the cases */

static void* fixture_command(void* arg) {
    (void)arg;
    char* err = NULL;
    if (zv_backend_fixture_command(demo, "{\"cmd\":\"set_health\",\"id\":\"disk4\",\"health\":{\"unavailable\":\"Gone.\",\"detail\":\"gone\"}}", &err) != ZV_OK)
        fprintf(stderr, "fixture command: %s\n", err ? err : "(no error)");
    zv_string_free(err);
    return NULL;
}

static void* pause_job(void* arg) {
    struct context* c = (struct context*)arg;
    pthread_mutex_lock(&c->ledger->lock);
    c->pauser = pthread_self();
    c->pauser_set = 1;
    pthread_mutex_unlock(&c->ledger->lock);
    zv_job_pause(c->job);
    return NULL;
}

static void watch_freed_during_long_callback(struct context* c) {
    pthread_t t;
    pthread_create(&t, NULL, fixture_command, NULL);
    wait_for(c->ledger, &c->ledger->inside);
    free_handle(c, 0);
    pthread_join(t, NULL);
}

static void watch_freed_inside_callback(struct context* c) {
    (void)c;
    fixture_command(NULL);
    fixture_command(NULL); /* nothing reaches the freed watch */
}

static void job_freed_inside_callback(struct context* c) { (void)c; }

static void job_freed_during_progress_callback(struct context* c) {
    wait_for(c->ledger, &c->ledger->inside);
    free_handle(c, 0);
}

static void job_freed_during_pause_callback(struct context* c) {
    pthread_t a;
    pthread_create(&a, NULL, pause_job, c);
    wait_for(c->ledger, &c->ledger->inside);
    free_handle(c, 0);
    pthread_join(a, NULL);
}

static void job_resumed_while_freed_inside_callback(struct context* c) {
    struct ledger* l = c->ledger;
    wait_for(l, &l->inside);
    ZVJob* job = c->job;
    zv_job_pause(job);
    /* The job thread's callback lets the job go during this call's callback; the call returns
     * normally, and the handle isn't touched again. */
    zv_job_resume(job);
}

struct free_case {
    const char* name;
    int job; /* else a watch on the demo */
    void (*callback)(void* user, const char* json);
    void (*run)(struct context* c);
    int freed_in_callback;
};

/* A job that reports progress for as long as it runs, until it is cancelled. */
static const char* kLongJob =
    "{\"type\":\"read_files\",\"path\":\"/made-up\",\"simulate\":{\"read_mb_s\":1,\"used\":100000000000,"
    "\"seconds\":3600}}";

static void run_case(const struct free_case* fc) {
    struct ledger* l = &ledger;
    reset(l);
    struct context* c = (struct context*)calloc(1, sizeof *c);
    c->ledger = l;
    c->main = pthread_self();
    char* err = NULL;
    int32_t started;
    /* A callback made before the start returns (the demo's drives, as "added") finds no handle yet
     * and the case not begun. */
    if (fc->job) {
        ZVJob* job = NULL;
        started = zv_job_start(kLongJob, fc->callback, c, destroy, &job, &err);
        pthread_mutex_lock(&l->lock);
        c->job = job;
        pthread_mutex_unlock(&l->lock);
    } else {
        ZVWatch* watch = NULL;
        started = zv_watch_start(demo, fc->callback, c, destroy, &watch, &err);
        pthread_mutex_lock(&l->lock);
        c->watch = watch;
        pthread_mutex_unlock(&l->lock);
    }
    CHECK(fc->name, started == ZV_OK);
    zv_string_free(err);
    if (started != ZV_OK) {
        free(c);
        return;
    }
    set(l, &l->armed);
    fc->run(c);
    /* c is gone from here on, or goes at the end of the freeing callback. */
    wait_for(l, &l->free_returned);
    wait_for(l, &l->destroyed);
    pthread_mutex_lock(&l->lock);
    CHECK(fc->name, l->running_at_free == 0);
    CHECK(fc->name, l->destroyed_at_free == (fc->freed_in_callback ? 0 : 1));
    CHECK(fc->name, l->destroyed == 1);
    CHECK(fc->name, l->after_destroy == 0);
    pthread_mutex_unlock(&l->lock);
}

static const struct free_case cases[] = {
    {"watch freed on main during a long callback", 0, on_long, watch_freed_during_long_callback, 0},
    {"watch freed inside its callback", 0, on_free_inside, watch_freed_inside_callback, 1},
    {"job freed inside its progress callback", 1, on_free_inside, job_freed_inside_callback, 1},
    {"job freed on main during a progress callback", 1, on_long, job_freed_during_progress_callback, 0},
    {"job paused on another thread, freed on main during the pause's callback", 1, on_pause_long,
     job_freed_during_pause_callback, 0},
    {"job resumed on main while its own thread's callback frees it", 1, on_resume_race,
     job_resumed_while_freed_inside_callback, 1},
};

/* A start that fails leaves the context to its caller, whatever failed: a missing pointer, the
 * request, or the thread the job or the watch runs on, which the process can't start. Its context
 * is freed here once the starts have failed: a destroy-notify called too would free it twice. */
static void failed_starts_call_no_destroy(void) {
    reset(&ledger);
    struct context* c = (struct context*)calloc(1, sizeof *c);
    c->ledger = &ledger;
    ZVJob* job = NULL;
    ZVWatch* watch = NULL;
    char* err = NULL;
    CHECK("failed start", zv_job_start("{\"type\":\"nothing\"}", on_long, c, destroy, &job, &err) == ZV_EINVALID);
    zv_string_free(err);
    CHECK("failed start", zv_job_start("{}", on_long, c, destroy, NULL, NULL) == ZV_EUSAGE);
    CHECK("failed start", zv_watch_start(NULL, on_long, c, destroy, NULL, NULL) == ZV_EUSAGE);

    ZVBackend* system = NULL;
    CHECK("no thread", zv_backend_new(&system, NULL) == ZV_OK);
    pthread_attr_t saved;
    CHECK("no thread", zv_threads_refuse(&saved) == 0);
    err = NULL;
    const int32_t job_status = zv_job_start(kLongJob, on_long, c, destroy, &job, &err);
    char* watch_err = NULL;
    const int32_t watch_status = zv_watch_start(system, on_long, c, destroy, &watch, &watch_err);
    zv_threads_restore(&saved);
    CHECK("no thread", job_status == ZV_EINTERNAL && job == NULL);
    CHECK("no thread", err && strstr(err, "\"kind\":\"internal\",\"message\":\"Resource temporarily unavailable\""));
    CHECK("no thread", watch_status == ZV_EINTERNAL && watch == NULL);
    CHECK("no thread", watch_err && strstr(watch_err, "\"kind\":\"internal\""));
    zv_string_free(err);
    zv_string_free(watch_err);
    zv_backend_free(system);

    CHECK("failed start", get(&ledger, &ledger.destroyed) == 0 && get(&ledger, &ledger.calls) == 0);
    free(c);
}

/* ---------------------------------------------------------------- the header's line */

/* A job let go from its own callback by the line zelvar_ffi.h shows, with its twin after the start. */
struct let_go {
    atomic_int ended;
    ZVJob* job;
};

static int let_go_destroyed;

static int is_final(const char* json) {
    return strstr(json, "\"state\":\"completed\"") || strstr(json, "\"state\":\"failed\"") ||
           strstr(json, "\"state\":\"cancelled\"");
}

static void on_let_go(void* user, const char* json) {
    struct let_go* ctx = (struct let_go*)user;
    if (is_final(json) && atomic_exchange(&ctx->ended, 1)) zv_job_free(ctx->job);
}

static void let_go_destroy(void* user) {
    free(user);
    pthread_mutex_lock(&ledger.lock);
    ++let_go_destroyed;
    pthread_cond_broadcast(&ledger.changed);
    pthread_mutex_unlock(&ledger.lock);
}

/* The final snapshot of a test that fails at once may come before the start has stored the
 * handle, and that of one that runs a while after: either way each job is freed once, by whichever
 * of the two lines comes second, and its context goes with its destroy-notify. */
static void jobs_let_go_by_the_headers_line(void) {
    static const char* requests[] = {
        "{\"type\":\"read_files\",\"path\":\"/no/such/folder\"}",
        "{\"type\":\"read_files\",\"path\":\"/made-up\",\"simulate\":{\"read_mb_s\":1000,\"used\":10000000,"
        "\"seconds\":0.05}}"};
    const int jobs = 8;
    int started = 0;
    for (int i = 0; i < jobs; ++i) {
        struct let_go* ctx = (struct let_go*)calloc(1, sizeof *ctx);
        ZVJob* job = NULL;
        if (zv_job_start(requests[i % 2], on_let_go, ctx, let_go_destroy, &job, NULL) != ZV_OK) {
            free(ctx);
            continue;
        }
        ++started;
        ctx->job = job;
        if (atomic_exchange(&ctx->ended, 1)) zv_job_free(job);
    }
    CHECK("let go by the header's line", started == jobs);
    pthread_mutex_lock(&ledger.lock);
    while (let_go_destroyed < started) pthread_cond_wait(&ledger.changed, &ledger.lock);
    CHECK("let go by the header's line", let_go_destroyed == started);
    pthread_mutex_unlock(&ledger.lock);
}

int main(void) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&ledger.changed, &attr);
    pthread_condattr_destroy(&attr);
    pthread_mutex_init(&ledger.lock, NULL);
    char* err = NULL;
    if (zv_backend_new_fixture("demo", &demo, &err) != ZV_OK) {
        fprintf(stderr, "no demo backend: %s\n", err ? err : "(no error)");
        return 1;
    }
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) run_case(&cases[i]);
    failed_starts_call_no_destroy();
    jobs_let_go_by_the_headers_line();
    zv_backend_free(demo);
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
