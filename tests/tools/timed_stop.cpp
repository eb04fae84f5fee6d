// Plays the noise file in the working folder as the window does, presses
// STOP once a quarter of a second has been handed to the device, and says
// how the playback ended and how long after STOP its end was handed back:
// for tests that run it under conditions of their own, such as a preloaded
// library. The last line it prints is "RESULT MILLISECONDS".
#include "console.h"
#include "playback.h"

#include <glib.h>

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
    say_format("%d %lld\n", run.result, run.took_ms);
    return console_finish(5000) ? 0 : 1;
}
