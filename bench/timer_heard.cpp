// How long a sleep timer's noise is heard: endless pink at -22 dB with a
// timer of MINUTES, played by the player on a real-time sound server whose
// default sink's monitor is recorded. Prints the time from PLAY to the
// playback's end (its console line), the frames it counted, and from the
// recording the noise's first sound and the last moments it stood above
// -40 and -60 dBFS, all against PLAY's moment. With "suspended" the sink is
// let suspend before PLAY and the recording does not keep it awake.
// Usage: timer_heard [MINUTES] [running|idle|suspended]
#include "playback.h"
#include "quiet_console.h"
#include "sink_monitor.h"

#include <glib-unix.h>
#include <glib.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Bench {
    GMainLoop *loop = nullptr;
    SinkMonitor monitor;
    bool suspend = false;
    unsigned minutes = 1;
    std::vector<float> heard;  // two channels, interleaved
    std::string partial;
    std::vector<gint64> read_at;      // when each piece came
    std::vector<size_t> read_frames;  // frames heard by then
    gint64 play_at = 0, ended_at = 0;
    uint64_t counted = 0;
    int result = -1;
    int waited = 0;  // tenths of a second
};

gboolean read_monitor(gint fd, GIOCondition, gpointer data)
{
    Bench *b = static_cast<Bench *>(data);
    if (!take_monitor_samples(fd, &b->partial, &b->heard))
        return G_SOURCE_REMOVE;
    b->read_at.push_back(g_get_monotonic_time());
    b->read_frames.push_back(b->heard.size() / 2);
    return G_SOURCE_CONTINUE;
}

void ended(const PlaybackReport *report, void *data)
{
    Bench *b = static_cast<Bench *>(data);
    b->ended_at = g_get_monotonic_time();
    b->counted = report->played_all;
    b->result = report->result;
    // What the server still held reaches the recording.
    g_timeout_add(1500, [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<Bench *>(data)->loop);
        return G_SOURCE_REMOVE;
    }, b);
}

gboolean play_when_ready(gpointer data)
{
    Bench *b = static_cast<Bench *>(data);
    if (b->suspend ? sink_monitor_state(&b->monitor) != PA_SINK_SUSPENDED : b->heard.size() < 2 * b->monitor.rate) {
        // PipeWire's Pulse server keeps a monitor's sink awake whatever
        // its recording asks.
        if (++b->waited < 300)
            return G_SOURCE_CONTINUE;
        std::fprintf(stderr, "timer_heard: the sink did not suspend\n");
        g_main_loop_quit(b->loop);
        return G_SOURCE_REMOVE;
    }
    b->play_at = g_get_monotonic_time();
    if (start_playback(ended, b) != PLAY_OK)
        g_main_loop_quit(b->loop);
    return G_SOURCE_REMOVE;
}

// The moment frame `frame` of the recording was heard: the earliest a
// piece that held it came, less what followed it in that piece.
double heard_at_seconds(const Bench *b, size_t frame)
{
    for (size_t i = 0; i < b->read_frames.size(); ++i)
        if (b->read_frames[i] > frame)
            return static_cast<double>(b->read_at[i] - b->play_at) / G_TIME_SPAN_SECOND -
                   static_cast<double>(b->read_frames[i] - frame) / b->monitor.rate;
    return NAN;
}

float peak_of(const Bench *b, size_t frame)
{
    return std::max(std::fabs(b->heard[2 * frame]), std::fabs(b->heard[2 * frame + 1]));
}

}  // namespace

int main(int argc, char **argv)
{
    Bench b;
    b.minutes = argc > 1 ? static_cast<unsigned>(std::max(1, std::atoi(argv[1]))) : 1;
    const char *mode = argc > 2 ? argv[2] : "idle";
    b.suspend = std::strcmp(mode, "suspended") == 0;
    const bool running = std::strcmp(mode, "running") == 0;
    char dir[] = "/tmp/pinknoise-timer-heard-XXXXXX";
    if (!enter_scratch_folder(dir) || !start_sink_monitor(&b.monitor, !b.suspend))
        return 1;
    GPid zeros = 0;
    const std::string zeros_rate = "--rate=" + std::to_string(b.monitor.rate);
    const char *zeros_argv[] = {"pacat", "--raw", "--format=float32le", "--channels=1", zeros_rate.c_str(),
                                "/dev/zero", nullptr};
    if (running && !g_spawn_async(nullptr, const_cast<gchar **>(zeros_argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                  nullptr, &zeros, nullptr))
        return 1;
    b.loop = g_main_loop_new(nullptr, FALSE);
    g_unix_set_fd_nonblocking(b.monitor.pipe_out, TRUE, nullptr);
    const guint reader = g_unix_fd_add(b.monitor.pipe_out, G_IO_IN, read_monitor, &b);
    const int console = quiet_console();
    NoiseChoice pink;
    pink.noise = NOISE_PINK;
    set_playback_choice(pink);
    set_playback_level_db(-22.0);
    set_playback_timer_minutes(b.minutes);
    g_timeout_add(100, play_when_ready, &b);
    g_main_loop_run(b.loop);
    restore_console(console);
    g_source_remove(reader);
    if (zeros != 0) {
        kill(zeros, SIGTERM);
        g_spawn_close_pid(zeros);
    }
    stop_sink_monitor(&b.monitor);
    if (b.result != PLAY_OK) {
        std::fprintf(stderr, "timer_heard: the playback failed (%d)\n", b.result);
        return 1;
    }
    const size_t frames = b.heard.size() / 2;
    size_t first = frames, above40 = 0, above60 = 0;
    for (size_t i = 0; i < frames; ++i) {
        const float p = peak_of(&b, i);
        if (p >= 0.001f && b.read_frames.size() > 0 && heard_at_seconds(&b, i) > 0 && first == frames)
            first = i;
        if (p >= 0.01f)
            above40 = i;
        if (p >= 0.001f)
            above60 = i;
    }
    std::printf("%u min timer, sink %s at %u Hz: the line %.2f s after PLAY, %llu frames (%.2f s); first sound "
                "%.3f s, last above -40 dBFS %.2f s, above -60 dBFS %.2f s; heard from first sound to -60 dBFS "
                "%.2f s\n",
                b.minutes, mode, b.monitor.rate, static_cast<double>(b.ended_at - b.play_at) / G_TIME_SPAN_SECOND,
                static_cast<unsigned long long>(b.counted), static_cast<double>(b.counted) / b.monitor.rate,
                heard_at_seconds(&b, first), heard_at_seconds(&b, above40), heard_at_seconds(&b, above60),
                static_cast<double>(above60 - first) / b.monitor.rate);
    if (chdir("/") == 0)
        rmdir(dir);
    return 0;
}
