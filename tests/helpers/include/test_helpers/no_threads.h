// SPDX-License-Identifier: GPL-3.0-or-later
/* Makes the process unable to start a thread, as at its process limit, for the C tests and the
 * C++ ones alike. A process limit (RLIMIT_NPROC) binds no root, who runs the tests in CI; instead
 * every new thread's default stack is made larger than the address space, so creating one fails
 * with EAGAIN in glibc itself, under the sanitizers too, whoever runs it. Only threads started
 * with the default attributes are refused (std::thread's are). The program must start no thread
 * of its own between the two calls. */
#ifndef ZV_TEST_HELPERS_NO_THREADS_H
#define ZV_TEST_HELPERS_NO_THREADS_H

/* pthread_setattr_default_np is glibc's own: a C source that includes a system header before this
 * one defines _GNU_SOURCE first itself. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <pthread.h>
#include <stddef.h>

/* Refuses new threads until zv_threads_restore(saved); 0, or the error that kept it from it. */
static inline int zv_threads_refuse(pthread_attr_t* saved) {
    int r = pthread_getattr_default_np(saved);
    if (r != 0) return r;
    pthread_attr_t huge;
    r = pthread_attr_init(&huge);
    if (r != 0) return r;
    r = pthread_attr_setstacksize(&huge, (size_t)1 << 62);
    if (r == 0) r = pthread_setattr_default_np(&huge);
    pthread_attr_destroy(&huge);
    return r;
}

static inline void zv_threads_restore(pthread_attr_t* saved) {
    pthread_setattr_default_np(saved);
    pthread_attr_destroy(saved);
}

#endif /* ZV_TEST_HELPERS_NO_THREADS_H */
