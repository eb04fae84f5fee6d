#include "playback.h"

#include "session.h"

#include <glib.h>

#include <cmath>
#include <thread>

// How long a closing window waits for a worker that is stuck in the audio
// library (a stalled sound server) before the program ends without it.
static const guint EXIT_GRACE_MS = 1000;

// The level, read by the stream callback on the audio thread.
static std::atomic<float> level_gain{1.0f};

// The rest is touched only on the main thread: STOP's click and the window's
// close arrive through the events the handler dispatches while it waits.
static PlaySession *current;
static bool abandoned;
static gint64 exit_deadline;
static guint exit_wakeup;
static PlaybackReport last_report;

static gboolean wake_at_exit_deadline(gpointer data)
{
    (void)data;
    exit_wakeup = 0;
    return G_SOURCE_REMOVE;
}

// Runs the main loop until the worker has finished, or until the program
// has been ending for longer than the grace period.
static bool wait_for_worker(PlaySession *session)
{
    while (!session->finished.load(std::memory_order_acquire)) {
        if (exit_deadline != 0 && g_get_monotonic_time() >= exit_deadline)
            return false;
        g_main_context_iteration(session->waiting, TRUE);
    }
    return true;
}

int play_wave_file_o(void *widget, void *data)
{
    (void)widget;
    (void)data;
    // On the heap: a worker that never comes back keeps it.
    PlaySession *session = new PlaySession;
    // Taken here, before the worker exists, so that the worker only ever
    // wakes a context that is already there.
    reset_play_session(session, &level_gain, g_main_context_default());
    current = session;
    std::thread worker(run_play_session, session);
    const bool finished = wait_for_worker(session);
    current = nullptr;
    exit_deadline = 0;
    if (exit_wakeup != 0)
        g_source_remove(exit_wakeup);
    exit_wakeup = 0;
    if (!finished) {
        worker.detach();
        abandoned = true;
        return PLAY_OK;
    }
    worker.join();
    last_report = session->report;
    const int result = session->report.result;
    delete session;
    return result;
}

int stop_playback_o(void *widget, void *data)
{
    (void)widget;
    (void)data;
    if (current != nullptr)
        current->stop_requested.store(true);
    return 0;
}

bool playback_is_running(void)
{
    return current != nullptr;
}

void abandon_playback_at_exit(void)
{
    if (current == nullptr || exit_deadline != 0)
        return;
    current->stop_requested.store(true);
    exit_deadline = g_get_monotonic_time() + EXIT_GRACE_MS * G_TIME_SPAN_MILLISECOND;
    exit_wakeup = g_timeout_add(EXIT_GRACE_MS, wake_at_exit_deadline, nullptr);
}

bool playback_was_abandoned(void)
{
    return abandoned;
}

void set_playback_level_db(double db)
{
    const float gain = db >= 0.0 ? 1.0f : static_cast<float>(std::pow(10.0, db / 20.0));
    level_gain.store(gain, std::memory_order_relaxed);
}

PlaybackProgress playback_progress(void)
{
    if (current == nullptr)
        return {false, last_report.played, last_report.total, last_report.rate};
    return {true, current->PA_data.position.load(std::memory_order_relaxed),
            current->total.load(std::memory_order_relaxed), current->rate.load(std::memory_order_relaxed)};
}

const PlaybackReport *last_playback_report(void)
{
    return &last_report;
}
