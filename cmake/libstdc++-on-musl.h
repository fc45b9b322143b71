// Read before every source of the door's musl build (cmake/musl.cmake). Debian's libstdc++
// headers were configured for glibc; these lines give them what they ask of it in musl's
// terms. Nothing here reaches the program's code: the door calls none of the routines
// declared below, and a call to one would fail the link, not the visit.
#ifndef PLINTHAR_LIBSTDCXX_ON_MUSL_H
#define PLINTHAR_LIBSTDCXX_ON_MUSL_H

#include <locale.h>
#include <pthread.h>
#include <time.h>

// The headers test the glibc version for what musl has as glibc 2.34 has it: the threads
// inside the C library itself, no obsolete isinf or isnan, no gets under C++20.
#define __GLIBC_PREREQ(major, minor) ((major) < 2 || ((major) == 2 && (minor) <= 34))

// glibc's name for the locale handle that <bits/c++locale.h> uses.
typedef locale_t __locale_t;

#ifdef __cplusplus
extern "C" {
#endif
// Timed waits on a chosen clock, which glibc 2.30 added and musl 1.2.3 lacks; <mutex> and
// <condition_variable> name them in inline members that the door never calls.
int pthread_cond_clockwait(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*);
int pthread_mutex_clocklock(pthread_mutex_t*, clockid_t, const struct timespec*);
int pthread_rwlock_clockrdlock(pthread_rwlock_t*, clockid_t, const struct timespec*);
int pthread_rwlock_clockwrlock(pthread_rwlock_t*, clockid_t, const struct timespec*);
#ifdef __cplusplus
}
#endif

#endif
