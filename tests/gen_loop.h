// A started GenNoise run through a real GLib main loop on the test's own
// thread, as the window runs it, with what the loop saw meanwhile.
#pragma once

#include "gen_noise.h"

#include <glib.h>
#include <pthread.h>

struct LoopWatch {
    GMainLoop *loop = nullptr;
    pthread_t loop_thread;
    int ends = 0;
    bool end_on_loop_thread = false;
    bool running_inside_end = true;  // gen_noise_is_running() as on_end saw it
    GenReport report;
    bool saved = false;      // as gen_noise_finish said
    GQuark error_domain = 0;  // of its error, if any
    int error_code = 0;
    int ticks = 0;
    int ticks_while_running = 0;  // the loop stayed responsive during the work
    bool timed_out = false;
    bool started = false;
    bool second_start_refused = false;
};

inline void note_gen_end(GObject *, GAsyncResult *result, gpointer data)
{
    LoopWatch *watch = static_cast<LoopWatch *>(data);
    ++watch->ends;
    watch->end_on_loop_thread = pthread_equal(pthread_self(), watch->loop_thread) != 0;
    watch->running_inside_end = gen_noise_is_running();
    GError *error = nullptr;
    watch->saved = gen_noise_finish(result, &watch->report, &error);
    if (error != nullptr) {
        watch->error_domain = error->domain;
        watch->error_code = error->code;
        g_error_free(error);
    }
    g_main_loop_quit(watch->loop);
}

inline gboolean count_tick(gpointer data)
{
    LoopWatch *watch = static_cast<LoopWatch *>(data);
    ++watch->ticks;
    if (gen_noise_is_running())
        ++watch->ticks_while_running;
    return G_SOURCE_CONTINUE;
}

inline gboolean stop_waiting(gpointer data)
{
    LoopWatch *watch = static_cast<LoopWatch *>(data);
    watch->timed_out = true;
    g_main_loop_quit(watch->loop);
    return G_SOURCE_CONTINUE;
}

// Starts a run with seed, tries a second start at once, and runs the
// default context's loop until the end arrives (at most 20 s); then lets
// anything else already posted arrive too, so a second end would be seen.
inline void run_started_gen_noise(unsigned seed, LoopWatch *watch)
{
    watch->loop = g_main_loop_new(nullptr, FALSE);
    watch->loop_thread = pthread_self();
    const guint ticker = g_timeout_add(2, count_tick, watch);
    const guint limit = g_timeout_add_seconds(20, stop_waiting, watch);
    watch->started = start_gen_noise(seed, nullptr, note_gen_end, watch);
    watch->second_start_refused = !start_gen_noise(seed + 1, nullptr, note_gen_end, watch);
    if (watch->started)
        g_main_loop_run(watch->loop);
    g_source_remove(limit);
    g_source_remove(ticker);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_main_loop_unref(watch->loop);
    watch->loop = nullptr;
}
