// Plays the noise file in the working folder as the window does, presses
// STOP once a quarter of a second has been handed to the device, and says
// how the playback ended, how long after STOP the worker dropped the stream
// (its call to Pa_AbortStream, wrapped at link time to be timed) and how
// long until the end was handed back: for tests that run it under
// conditions of their own, such as a preloaded library. The last line it
// prints is "RESULT DROPPED_MS ENDED_MS" (-1 for what never came).
#include "console.h"
#include "playback.h"

#include <glib.h>
#include <portaudio.h>

#include <atomic>

extern "C" PaError __real_Pa_AbortStream(PaStream *stream);

static std::atomic<gint64> dropped_at{0};

extern "C" PaError __wrap_Pa_AbortStream(PaStream *stream)
{
    dropped_at = g_get_monotonic_time();
    return __real_Pa_AbortStream(stream);
}

namespace {

struct Run {
    GMainLoop *loop = nullptr;
    gint64 stop_asked = 0;
    int result = -1;
    long long took_ms = -1;
};

gboolean stop_once_sounding(gpointer data)
{
    Run *run = static_cast<Run *>(data);
    const PlaybackProgress progress = playback_progress();
    if (progress.rate == 0 || progress.played < progress.rate / 4)
        return G_SOURCE_CONTINUE;
    run->stop_asked = g_get_monotonic_time();
    stop_playback_o(nullptr, nullptr);
    return G_SOURCE_REMOVE;
}

void ended(const PlaybackReport *report, void *data)
{
    Run *run = static_cast<Run *>(data);
    run->result = report->result;
    if (run->stop_asked != 0)
        run->took_ms = (g_get_monotonic_time() - run->stop_asked) / G_TIME_SPAN_MILLISECOND;
    g_main_loop_quit(run->loop);
}

}  // namespace

int main(void)
{
    Run run;
    run.loop = g_main_loop_new(nullptr, FALSE);
    g_timeout_add(1, stop_once_sounding, &run);
    run.result = start_playback(ended, &run);
    if (run.result == PLAY_OK)
        g_main_loop_run(run.loop);
    g_main_loop_unref(run.loop);
    const long long dropped_ms =
        run.stop_asked != 0 && dropped_at != 0 ? (dropped_at - run.stop_asked) / G_TIME_SPAN_MILLISECOND : -1;
    say_format("%d %lld %lld\n", run.result, dropped_ms, run.took_ms);
    return console_finish(5000) ? 0 : 1;
}
