// The playback worker as it waits: how soon the stream's end reaches the
// window, what the worker costs while the noise plays, how soon STOP's line
// comes. Two calls are wrapped at link time, only to watch them (they run
// as they are): the stream's start, which the worker makes on its own
// thread, and the stream's finished callback, which PortAudio calls on its
// thread once the stream has ended.
#include "noise.h"
#include "playback.h"
#include "player_support.h"
#include "support.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" {
PaError __real_Pa_StartStream(PaStream *stream);
PaError __real_Pa_SetStreamFinishedCallback(PaStream *stream, PaStreamFinishedCallback *callback);
}

namespace {

const uint32_t RATE = 44100;

// When PortAudio's finished callback returned: PortAudio marks the stream
// inactive only after that.
std::atomic<gint64> stream_finished_at{0};
PaStreamFinishedCallback *players_finished = nullptr;
// How long PortAudio's thread is held up after the player's finished
// callback, as a busy machine may hold it before it marks the stream
// inactive.
std::atomic<int> held_after_word_ms{0};
// The worker's own CPU clock and thread id, learnt on its thread.
std::atomic<bool> worker_clock_known{false};
clockid_t worker_clock;
pid_t worker_tid = 0;

void note_stream_finished(void *data)
{
    players_finished(data);
    if (held_after_word_ms > 0)
        g_usleep(static_cast<gulong>(held_after_word_ms) * 1000);
    stream_finished_at = g_get_monotonic_time();
}

}  // namespace

extern "C" {

PaError __wrap_Pa_StartStream(PaStream *stream)
{
    worker_tid = gettid();
    if (pthread_getcpuclockid(pthread_self(), &worker_clock) == 0)
        worker_clock_known = true;
    return __real_Pa_StartStream(stream);
}

PaError __wrap_Pa_SetStreamFinishedCallback(PaStream *stream, PaStreamFinishedCallback *callback)
{
    players_finished = callback;
    return __real_Pa_SetStreamFinishedCallback(stream, callback != nullptr ? note_stream_finished : nullptr);
}

}  // extern "C"

namespace {

class Worker : public Player {
protected:
    void SetUp() override
    {
        Player::SetUp();
        stream_finished_at = 0;
        held_after_word_ms = 0;
        worker_clock_known = false;
    }
};

struct TimedPlay {
    GMainLoop *loop = nullptr;
    int result = -1;
    gint64 ended_at = 0;
};

void note_end(const PlaybackReport *report, void *data)
{
    TimedPlay *play = static_cast<TimedPlay *>(data);
    play->result = report->result;
    play->ended_at = g_get_monotonic_time();
    g_main_loop_quit(play->loop);
}

// Starts PLAY as the window does and runs the main loop until its end is
// delivered; returns when that was.
gint64 play_until_delivered(int *result)
{
    TimedPlay play;
    play.loop = g_main_loop_new(nullptr, FALSE);
    play.result = start_playback(note_end, &play);
    if (play.result == PLAY_OK)
        g_main_loop_run(play.loop);
    g_main_loop_unref(play.loop);
    *result = play.result;
    return play.ended_at;
}

struct WordCase {
    const char *name;
    int held_after_word_ms;
};

// On a device that takes the samples as fast as they come the stream ends
// within milliseconds; from PortAudio's word that it has ended, the worker
// is awake at once, releases everything and hands the end back. A worker
// that missed that word, or that asked whether the stream was still active
// before PortAudio had said so too (it marks the stream inactive only after
// its finished callback has returned, which a busy machine can hold up),
// would lie until its next look, 100 ms on.
TEST_F(Worker, TheEndReachesTheMainLoopSoonAfterTheStreamHasFinished)
{
    const WordCase cases[] = {
        {"PortAudio's thread going straight on", 0},
        {"PortAudio's thread held up after its word", 20},
    };
    use_recording_device("raw");
    write_file_bytes(NOISE_FILE_NAME, build_wav(float_file(1, RATE, ramp(2000))));
    for (const WordCase &c : cases) {
        SCOPED_TRACE(c.name);
        held_after_word_ms = c.held_after_word_ms;
        std::vector<gint64> delays;
        for (int round = 0; round < 9; ++round) {
            stream_finished_at = 0;
            int result = -1;
            gint64 ended_at = 0;
            capture_stdout([&] { ended_at = play_until_delivered(&result); });
            ASSERT_EQ(result, PLAY_OK);
            ASSERT_NE(stream_finished_at.load(), 0) << "PortAudio never said the stream had finished";
            delays.push_back(ended_at - stream_finished_at.load());
        }
        std::sort(delays.begin(), delays.end());
        std::printf("%s: from the stream's end to its delivery %.1f ms at best, %.1f ms in the middle, %.1f ms at "
                    "worst\n",
                    c.name, delays.front() / 1000.0, delays[delays.size() / 2] / 1000.0, delays.back() / 1000.0);
        EXPECT_LT(delays[delays.size() / 2], 30 * 1000) << "the worker did not wake when the stream ended";
    }
}

// What the worker has used so far: its CPU time and how often it went to
// sleep, from its thread's own clock and the kernel's count.
struct WorkerUse {
    gint64 wall = 0;
    double cpu_seconds = 0.0;
    long sleeps = -1;
};

WorkerUse worker_use(void)
{
    WorkerUse use;
    use.wall = g_get_monotonic_time();
    struct timespec cpu;
    if (clock_gettime(worker_clock, &cpu) == 0)
        use.cpu_seconds = static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) / 1e9;
    const std::string path = "/proc/self/task/" + std::to_string(worker_tid) + "/status";
    const std::vector<unsigned char> bytes = read_file_bytes(path);
    const std::string status(bytes.begin(), bytes.end());
    const size_t at = status.find("voluntary_ctxt_switches:");
    if (at != std::string::npos && (at == 0 || status[at - 1] == '\n'))
        use.sleeps = std::atol(status.c_str() + at + std::strlen("voluntary_ctxt_switches:"));
    return use;
}

struct Watch {
    WorkerUse from, to;
};

// Half a second in, once the start is behind it, until two seconds later
// by the audio's own count; then STOP.
gboolean watch_the_worker(gpointer data)
{
    Watch *watch = static_cast<Watch *>(data);
    const uint32_t played = playback_progress().played;
    if (watch->from.wall == 0 && played >= RATE / 2 && worker_clock_known)
        watch->from = worker_use();
    if (watch->from.wall != 0 && played >= RATE / 2 + 2 * RATE) {
        watch->to = worker_use();
        stop_playback_o(nullptr, nullptr);
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

// While the noise plays, the worker sleeps: neither spinning on a core nor
// waking often to look, on a server that plays in real time.
TEST_F(Worker, SleepsWhileTheNoisePlays)
{
    PrivateSoundServer server;
    ASSERT_TRUE(server.started()) << "the private sound server did not start";
    server.keep_sink_running();
    write_file_bytes(NOISE_FILE_NAME, build_wav(float_file(1, RATE, ramp(10 * RATE))));
    Watch watch;
    g_timeout_add(5, watch_the_worker, &watch);
    int result = -1;
    const std::string out = capture_stdout([&] { play_until_delivered(&result); });
    ASSERT_EQ(result, PLAY_OK) << out;
    ASSERT_NE(watch.to.wall, 0) << "the test never watched two seconds of playback: " << out;
    EXPECT_NE(out.find("Playback stopped after"), std::string::npos) << out;
    const double seconds = static_cast<double>(watch.to.wall - watch.from.wall) / 1e6;
    const double share = (watch.to.cpu_seconds - watch.from.cpu_seconds) / seconds;
    const long sleeps = watch.to.sleeps - watch.from.sleeps;
    std::printf("the worker over %.2f s of playback: %.3f %% of a core, %ld times to sleep\n", seconds,
                100.0 * share, sleeps);
    EXPECT_LT(share, 0.02) << "the worker ran while the noise played";
    ASSERT_GE(watch.from.sleeps, 0) << "no count of the worker's sleeps";
    // Its own look for a stream that ends unannounced is ten a second.
    EXPECT_LT(sleeps, static_cast<long>(25 * seconds)) << "the worker woke to look again and again";
}

// On a device whose clock stands still the worker cannot hear STOP's fade
// go by; it drops the stream once its grace (150 ms) is over. The callback
// alone would end it only after half a second of silence more, played out
// in real time.
TEST_F(Worker, StopEndsWithinItsGraceOnADeviceWhoseClockStandsStill)
{
    PrivateSoundServer server;
    ASSERT_TRUE(server.started()) << "the private sound server did not start";
    server.keep_sink_running();
    write_file_bytes(NOISE_FILE_NAME, build_wav(float_file(1, RATE, ramp(10 * RATE))));
    // A sanitized build's runtime would otherwise insist on coming first
    // among the libraries.
    const std::string command = std::string("LD_PRELOAD='") + STILL_CLOCK_LIBRARY +
                                "' ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" '" +
                                TIMED_STOP_TOOL + "'";
    int status = 1;
    const std::string out = run_command(command, &status);
    ASSERT_EQ(status, 0) << out;
    const size_t last = out.rfind('\n', out.size() - 2);
    int result = -1;
    long long dropped_ms = -1, ended_ms = -1;
    ASSERT_EQ(std::sscanf(out.c_str() + (last == std::string::npos ? 0 : last + 1), "%d %lld %lld", &result,
                          &dropped_ms, &ended_ms),
              3)
        << out;
    EXPECT_EQ(result, PLAY_OK) << out;
    EXPECT_NE(out.find("\nplay_wave_file_o():  Playback stopped after "), std::string::npos) << out;
    std::printf("the clock standing still, STOP to the stream dropped: %lld ms, to the end handed back: %lld ms\n",
                dropped_ms, ended_ms);
    ASSERT_NE(dropped_ms, -1) << "the stream was never dropped";
    EXPECT_GE(dropped_ms, 100) << "STOP did not wait for its grace: the device's clock moved after all";
    EXPECT_LT(dropped_ms, 250) << "STOP waited for the callback's own drain, not its grace";
    EXPECT_LT(ended_ms, 450) << "STOP's end came as late as the callback's own drain";
}

gint64 stop_asked_at = 0;

gboolean stop_once_sounding(gpointer data)
{
    const uint32_t after = *static_cast<const uint32_t *>(data);
    if (playback_progress().played < after)
        return G_SOURCE_CONTINUE;
    stop_asked_at = g_get_monotonic_time();
    stop_playback_o(nullptr, nullptr);
    return G_SOURCE_REMOVE;
}

// However long the file, STOP's line comes as soon as the fade has been
// heard: nothing the file took (its buffer, its decoder) stands before it.
TEST_F(Worker, StopsASixHourFileWithItsLineWithin100ms)
{
    PrivateSoundServer server;
    ASSERT_TRUE(server.started()) << "the private sound server did not start";
    server.keep_sink_running();
    const uint64_t six_hours = 6ull * 3600 * RATE;
    write_sparse_16_bit_file(six_hours);
    // A second in, the decoder has filled gigabytes of the buffer.
    uint32_t after = RATE;
    g_timeout_add(1, stop_once_sounding, &after);
    TimedOutput out;
    start_timed_output(&out);
    int result = -1;
    const gint64 delivered_at = play_until_delivered(&result);
    finish_timed_output(&out);
    ASSERT_EQ(result, PLAY_OK) << out.text;
    const std::string line = "\nplay_wave_file_o():  Playback stopped after ";
    ASSERT_NE(out.text.find(line), std::string::npos) << out.text;
    EXPECT_NE(out.text.find(" of " + std::to_string(six_hours) + " noise frames\n"), std::string::npos) << out.text;
    const gint64 line_at = timed_output_arrival(out, out.text.substr(out.text.find(line)));
    std::printf("STOP to its line: %.1f ms, to the end delivered: %.1f ms\n", (line_at - stop_asked_at) / 1000.0,
                (delivered_at - stop_asked_at) / 1000.0);
    EXPECT_LT(line_at - stop_asked_at, 100 * 1000) << "STOP's line came late";
}

}  // namespace
