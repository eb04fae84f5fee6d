/*
 * Reduces pthread_create's error code to a bool.
 */
#include "threads.h"

bool start_thread(pthread_t *thread, void *(*body)(void *), void *arg)
{
    // A failed pthread_create leaves its handle undefined, hence a local.
    pthread_t started;
    if (pthread_create(&started, nullptr, body, arg) != 0)
        return false;
    *thread = started;
    return true;
}
