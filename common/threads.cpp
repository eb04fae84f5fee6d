/*
 * Starts threads and times waits; a deadline is an absolute count of microseconds, so a caller can
 * reuse one across early wake-ups.
 */
#include "threads.h"

#include <cerrno>
#include <ctime>

bool start_thread(pthread_t *thread, void *(*body)(void *), void *arg)
{
    // A failed pthread_create leaves the id undefined, so it goes to a local first.
    pthread_t started;
    if (pthread_create(&started, nullptr, body, arg) != 0)
        return false;
    *thread = started;
    return true;
}

int64_t monotonic_microseconds(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

bool wait_until(pthread_cond_t *cond, pthread_mutex_t *lock, int64_t deadline)
{
    // A negative tv_nsec would give EINVAL, which the comparison below would take for a wake-up.
    const int64_t at = deadline > 0 ? deadline : 0;
    struct timespec until;
    // 2500000 becomes 2 s and 500000000 ns.
    until.tv_sec = static_cast<time_t>(at / 1000000);
    until.tv_nsec = static_cast<long>(at % 1000000) * 1000;
    return pthread_cond_clockwait(cond, lock, CLOCK_MONOTONIC, &until) != ETIMEDOUT;
}

int64_t deadline_in(long milliseconds)
{
    return monotonic_microseconds() + static_cast<int64_t>(milliseconds) * 1000;
}
