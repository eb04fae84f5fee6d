// Starting a thread in a way that reports failure: std::thread throws,
// and this program builds without exceptions in mind. Every caller has a
// fallback (doing the work on its own thread, or a clear failure line).
#pragma once

#include <pthread.h>

// Starts body(arg) on a new joinable thread. Returns false, with *thread
// untouched, when the system cannot start one.
bool start_thread(pthread_t *thread, void *(*body)(void *), void *arg);
