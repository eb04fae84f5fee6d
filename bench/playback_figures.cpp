// Measures the player against a real-time sound server, each figure the
// median of several runs:
//  - overhead: how much longer PLAY's handler takes than the audio it plays
//    (start-up until the first buffer plus the stream's end until return);
//  - stop: STOP click until the handler has released everything and returned;
//  - peak memory while the 100 s file plays.
// Run it through scripts/measure-playback.sh, which starts the server.
#include "noise.h"
#include "quiet_console.h"
#include "playback.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

static double now_ms(void)
{
    return static_cast<double>(g_get_monotonic_time()) / 1000.0;
}

static double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

static double stop_clicked_at;

static gboolean click_stop(gpointer data)
{
    (void)data;
    stop_clicked_at = now_ms();
    stop_playback_o(nullptr, nullptr);
    return G_SOURCE_REMOVE;
}

static void quit_loop(const PlaybackReport *report, void *data)
{
    (void)report;
    g_main_loop_quit(static_cast<GMainLoop *>(data));
}

// As the window plays: started, and its end taken from the main loop, in
// which the STOP click runs.
static void play_in_loop(void)
{
    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    if (start_playback(quit_loop, loop) == PLAY_OK)
        g_main_loop_run(loop);
    g_main_loop_unref(loop);
}

static void make_file(double seconds, unsigned int seed)
{
    lfa_eleNum = static_cast<uint64_t>(seconds * 44100);
    if (save_pink_noise(seed) != GEN_OK)
        std::exit(1);
}

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    char dir[] = "/tmp/pinknoise-figures-XXXXXX";
    if (!enter_scratch_folder(dir))
        return 1;
    const int console = quiet_console();

    std::vector<double> overhead, stop;
    make_file(2.0, 1);
    for (int i = 0; i < rounds; ++i) {
        double start = now_ms();
        play_wave_file_o(nullptr, nullptr);
        overhead.push_back(now_ms() - start - 2000.0);
    }
    make_file(100.0, 2);
    for (int i = 0; i < rounds; ++i) {
        g_timeout_add(1000, click_stop, nullptr);
        play_in_loop();
        stop.push_back(now_ms() - stop_clicked_at);
    }
    long peak = status_kib("VmHWM");

    restore_console(console);
    std::printf("rounds: %d\n", rounds);
    std::printf("PLAY handler time beyond the audio's own length (2 s file): median %.1f ms\n", median(overhead));
    std::printf("STOP to its end in the main loop, its fade heard and all released (100 s file): median %.1f ms\n", median(stop));
    std::printf("peak memory (VmHWM) with the 100 s file playing: %.1f MB "
                "(sample store %.1f MB + player's buffer %.1f MB)\n",
                peak / 1024.0, sizeof lfa_pink_noise / 1048576.0, sizeof lfa_pink_noise / 1048576.0);
    std::printf("(run in %s)\n", dir);
    return 0;
}
