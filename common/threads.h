// The program's one family of threads and locks: POSIX threads, mutexes
// and condition variables, everywhere but inside the libraries. A thread
// is started in a way that reports failure (std::thread throws, and this
// program builds without exceptions in mind), and every caller has a
// fallback (doing the work on its own thread, or a clear failure line).
// GLib's own locks are left to GLib: they are futexes that ThreadSanitizer
// cannot see, and a test can refuse our threads only where the program
// itself calls pthread_create.
#pragma once

#include <pthread.h>

#include <cstdint>

// Starts body(arg) on a new joinable thread. Returns false, with *thread
// untouched, when the system cannot start one.
bool start_thread(pthread_t *thread, void *(*body)(void *), void *arg);

// The monotonic clock, in microseconds: the one every timed wait runs on,
// so that a change of the wall clock neither cuts one short nor stretches it.
int64_t monotonic_microseconds(void);

// Waits on cond, with lock held, until it is signalled or the monotonic
// clock reaches deadline (as monotonic_microseconds gives it). Returns
// false once the deadline has passed; like any wait on a condition it may
// also return early, so the caller looks at its state again.
bool wait_until(pthread_cond_t *cond, pthread_mutex_t *lock, int64_t deadline);

// The deadline `milliseconds` from now.
int64_t deadline_in(long milliseconds);
