// The window while it plays, against a real sound server that plays in real
// time (a PulseAudio null sink, started by the test command).
#include "gui_support.h"
#include "noise.h"
#include "playback.h"
#include "player_support.h"
#include "support.h"
#include "temp_dir_fixture.h"
#include "application.h"
#include "window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

// The test command starts the sound server and sets this, so that a server
// that failed to come up fails the tests instead of skipping them.
static bool sound_server_required(void)
{
    const char *required = std::getenv("PINKNOISE_REQUIRE_SOUND_SERVER");
    return required != nullptr && std::strcmp(required, "1") == 0;
}

static bool sound_server_reachable(void)
{
    int status = 0;
    run_command("pactl info >/dev/null 2>&1", &status);
    return status == 0;
}

#define REQUIRE_SOUND_SERVER()                                                            \
    do {                                                                                  \
        if (!sound_server_reachable()) {                                                  \
            if (sound_server_required())                                                  \
                FAIL() << "the sound server the test command started is not reachable";   \
            GTEST_SKIP() << "no PulseAudio server reachable (scripts/test.sh starts one)"; \
        }                                                                                 \
    } while (0)

static double seconds_since(gint64 start)
{
    return static_cast<double>(g_get_monotonic_time() - start) / G_USEC_PER_SEC;
}

class Realtime : public InTempDir {
protected:
    static void make_noise_file(double seconds)
    {
        lfa_eleNum = static_cast<uint64_t>(seconds * 44100);
        int saved = 1;
        capture_stdout([&] { saved = save_pink_noise(9); });
        ASSERT_EQ(saved, GEN_OK);
    }
};

// What a 10 ms timer sees of the window while PLAY's handler runs.
struct LoopWatch {
    MainWindow *w;
    gint64 last_tick;
    gint64 longest_gap;
    int ticks;
    bool buttons_right_while_playing;
    double stop_after;  // seconds into playback to click STOP, or 0
    gint64 started;
    gint64 stop_clicked;
};

static gboolean watch_loop(gpointer data)
{
    LoopWatch *watch = static_cast<LoopWatch *>(data);
    gint64 now = g_get_monotonic_time();
    if (playback_is_running()) {
        if (watch->last_tick != 0 && now - watch->last_tick > watch->longest_gap)
            watch->longest_gap = now - watch->last_tick;
        ++watch->ticks;
        // Once STOP is pressed, PLAY may be asked for again: it plays when the stop is done.
        if (watch->stop_clicked == 0)
            watch->buttons_right_while_playing &= !gtk_widget_get_sensitive(watch->w->button_gen) &&
                                                  !gtk_widget_get_sensitive(watch->w->button_play) &&
                                                  gtk_widget_get_sensitive(watch->w->button_stop);
        // Once sound is under way: a slow start (a sanitizer) is not a STOP during the load.
        if (watch->stop_after > 0 && watch->stop_clicked == 0 && seconds_since(watch->started) >= watch->stop_after &&
            playback_progress().played > 0) {
            watch->stop_clicked = g_get_monotonic_time();
            gtk_button_clicked(GTK_BUTTON(watch->w->button_stop));
        }
    }
    watch->last_tick = now;
    return G_SOURCE_CONTINUE;
}

static void expect_idle_buttons(MainWindow *w)
{
    EXPECT_TRUE(gtk_widget_get_sensitive(w->button_gen));
    EXPECT_TRUE(gtk_widget_get_sensitive(w->button_play));
    EXPECT_FALSE(gtk_widget_get_sensitive(w->button_stop));
}

TEST_F(Realtime, WindowStaysAliveWhilePlaying)
{
    REQUIRE_DISPLAY();
    REQUIRE_SOUND_SERVER();
    make_noise_file(3.0);
    MainWindow w;
    build_main_window(&w, test_program());
    wait_until_shown(w.window);
    expect_idle_buttons(&w);

    LoopWatch watch = {&w, 0, 0, 0, true, 0, g_get_monotonic_time(), 0};
    guint timer = g_timeout_add(10, watch_loop, &watch);
    std::string out = capture_stdout([&] { click_and_finish(w.button_play); });
    double took = seconds_since(watch.started);
    g_source_remove(timer);

    EXPECT_EQ(out, "\nplay_wave_file_o():  PortAudio finished playing 132300 noise frames!\n");
    // The sound server may still hold the last half second or so in its
    // buffer when the stream ends, more so on a loaded machine; an unpaced
    // device would be done in a small fraction of a second.
    EXPECT_GT(took, 2.0) << "not played in real time";
    // The end waits until the last sample has been heard, an idle null sink
    // takes up to a second to start again, and under ThreadSanitizer the
    // audio library's device probe alone takes half a second; a stream
    // that never ended would still be far beyond this.
    EXPECT_LT(took, 8.0);
    EXPECT_GT(watch.ticks, 100) << "the main loop did not run during playback";
    EXPECT_LT(watch.longest_gap, 100000) << "the main loop stalled for " << watch.longest_gap << " us";
    EXPECT_TRUE(watch.buttons_right_while_playing);
    expect_idle_buttons(&w);
    EXPECT_FALSE(playback_is_running());
    gtk_widget_destroy(w.window);
}

TEST_F(Realtime, StopEndsPlaybackAtOnce)
{
    REQUIRE_DISPLAY();
    REQUIRE_SOUND_SERVER();
    make_noise_file(10.0);
    MainWindow w;
    build_main_window(&w, test_program());
    wait_until_shown(w.window);

    LoopWatch watch = {&w, 0, 0, 0, true, 1.0, g_get_monotonic_time(), 0};
    guint timer = g_timeout_add(10, watch_loop, &watch);
    std::string out = capture_stdout([&] { click_and_finish(w.button_play); });
    g_source_remove(timer);

    ASSERT_NE(watch.stop_clicked, 0) << "STOP was never clicked";
    EXPECT_LT(seconds_since(watch.stop_clicked), 1.0) << "the handler did not return soon after STOP";
    unsigned played = 0, total = 0;
    ASSERT_EQ(std::sscanf(out.c_str(), "\nplay_wave_file_o():  Playback stopped after %u of %u noise frames\n",
                          &played, &total), 2)
        << out;
    EXPECT_EQ(total, 441000u);
    EXPECT_GT(played, 0u);
    EXPECT_LT(played, 441000u / 2);
    EXPECT_TRUE(watch.buttons_right_while_playing);
    expect_idle_buttons(&w);

    // The window is usable again: another PLAY starts afresh.
    watch = {&w, 0, 0, 0, true, 0.3, g_get_monotonic_time(), 0};
    timer = g_timeout_add(10, watch_loop, &watch);
    out = capture_stdout([&] { click_and_finish(w.button_play); });
    g_source_remove(timer);
    EXPECT_NE(out.find("Playback stopped after"), std::string::npos) << out;
    gtk_widget_destroy(w.window);
}

struct CloseWhilePlaying {
    int phase;  // 0: waiting for the window, 1: playing, 2: closed
    int polls;
    gint64 close_sent;
};

static gboolean drive_close_while_playing(gpointer data)
{
    CloseWhilePlaying *drive = static_cast<CloseWhilePlaying *>(data);
    if (++drive->polls > 2000) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    GtkWidget *window = find_mapped_toplevel();
    if (drive->phase == 0 && window != nullptr) {
        drive->phase = 1;
        std::vector<GtkWidget *> buttons = buttons_of(window);
        gtk_button_clicked(GTK_BUTTON(buttons[1]));
        return G_SOURCE_CONTINUE;
    }
    if (drive->phase == 1 && playback_is_running() && drive->polls > 50 && window != nullptr) {
        drive->phase = 2;
        drive->close_sent = g_get_monotonic_time();
        send_wm_delete(window);
    }
    return G_SOURCE_CONTINUE;
}

TEST_F(Realtime, ClosingTheWindowWhilePlayingEndsTheProgram)
{
    REQUIRE_DISPLAY();
    REQUIRE_SOUND_SERVER();
    make_noise_file(10.0);
    CloseWhilePlaying drive = {0, 0, 0};
    g_timeout_add(10, drive_close_while_playing, &drive);
    char name[] = "pinknoise";
    char *argv[] = {name, nullptr};
    int status = -1;
    std::string out = capture_stdout([&] { status = run_pinknoise(1, argv); });
    EXPECT_EQ(status, 0);
    ASSERT_EQ(drive.phase, 2) << "the window was never closed while playing";
    EXPECT_LT(seconds_since(drive.close_sent), 1.0);
    EXPECT_NE(out.find("Playback stopped after"), std::string::npos) << out;
    EXPECT_FALSE(playback_is_running());
}

// Records what reaches the null sink, from its monitor, while a stream of
// zeros keeps the sink running so that nothing at the edges of our stream
// is lost to the sink starting or suspending.
class SinkRecording {
public:
    explicit SinkRecording(const std::string &path) : path_(path)
    {
        keep_running_ = spawn("exec pacat --raw --format=float32le --channels=1 --rate=44100 /dev/zero");
        recorder_ = spawn("exec parec -d nul.monitor --raw --format=float32le --channels=1 --rate=44100 "
                          "--latency-msec=10 > '" + path_ + "'");
        // Both must be under way before the stream under test starts: wait
        // for a tenth of a second of recording.
        for (int i = 0; i < 500 && read_file_bytes(path_).size() < 17640; ++i)
            g_usleep(10000);
    }
    ~SinkRecording()
    {
        kill(recorder_, SIGTERM);
        kill(keep_running_, SIGTERM);
        waitpid(recorder_, nullptr, 0);
        waitpid(keep_running_, nullptr, 0);
    }
    // What was recorded from sample `from` on.
    std::vector<float> samples(size_t from = 0) const
    {
        std::vector<float> all = floats_from_bytes(read_file_bytes(path_), 0);
        return std::vector<float>(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
    }
    size_t size() const { return read_file_bytes(path_).size() / sizeof(float); }

private:
    static pid_t spawn(const std::string &command)
    {
        pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        return pid;
    }
    std::string path_;
    pid_t keep_running_;
    pid_t recorder_;
};

// Distinct, never silent, within full scale (the sink stores 16 bits).
static std::vector<float> marked_samples(size_t count)
{
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = 0.1f + 0.8f * static_cast<float>((i * 7919) % 10007) / 10007.0f;
    return samples;
}

// Whether the recording ends with the whole file: its last loud sample is
// the file's last, and everything before it back to the file's start (less
// what the server may drop as a stream starts) matches.
static void expect_whole_file_heard(const std::vector<float> &recorded, const std::vector<float> &file)
{
    size_t end = recorded.size();
    while (end > 0 && std::fabs(recorded[end - 1]) < 0.05f)
        --end;
    size_t first_loud = 0;
    while (first_loud < end && std::fabs(recorded[first_loud]) < 0.05f)
        ++first_loud;
    ASSERT_GE(end, file.size()) << "the recording holds less than the file: " << recorded.size()
                                << " samples, loud from " << first_loud << " to " << end;
    const size_t start = end - file.size();
    const size_t may_drop = 44100 / 50;  // 20 ms
    size_t mismatches = 0, first_mismatch = 0;
    for (size_t k = may_drop; k < file.size(); ++k)
        if (std::fabs(recorded[start + k] - file[k]) > 2e-4f && mismatches++ == 0)
            first_mismatch = k;
    EXPECT_EQ(mismatches, 0u) << "from frame " << first_mismatch << " of " << file.size()
                              << " the sink heard something else: the end of the file was lost";
}

struct TailCase {
    const char *name;
    double seconds;
};

TEST_F(Realtime, EverySampleReachesTheSinkBeforeTheSuccessLine)
{
    PrivateSoundServer server;
    ASSERT_TRUE(server.started()) << "the private sound server did not start";
    const TailCase cases[] = {{"3 s", 3.0}, {"0.3 s", 0.3}};
    SinkRecording recording(dir + "/sink.raw");
    ASSERT_GT(recording.size(), 0u) << "parec recorded nothing";
    for (const TailCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> file = marked_samples(static_cast<size_t>(c.seconds * 44100));
        write_file_bytes(NOISE_FILE_NAME, build_wav(float_file(1, 44100, file)));
        const size_t before = recording.size();
        int result = -1;
        std::string out = capture_stdout([&] { result = play_wave_file_o(nullptr, nullptr); });
        // Only parec's own 10 ms latency between the sink and the file.
        g_usleep(150000);
        std::vector<float> recorded = recording.samples(before);
        EXPECT_EQ(result, PLAY_OK);
        EXPECT_EQ(out, "\nplay_wave_file_o():  PortAudio finished playing " + std::to_string(file.size()) +
                           " noise frames!\n");
        expect_whole_file_heard(recorded, file);
    }
}

// STOP and a pause never click: what the sink hears falls to silence over
// a few milliseconds (at most 20), and STOP's line is out within 60 ms of
// the request, everything released.
TEST_F(Realtime, StopAndPauseFadeOutAtTheSinkWithoutAClick)
{
    PrivateSoundServer server;
    ASSERT_TRUE(server.started()) << "the private sound server did not start";
    SinkRecording recording(dir + "/sink.raw");
    // A steady tone at half scale: any cut shows as a step far above its own.
    const double amplitude = 0.5, frequency = 440.0;
    std::vector<float> tone(10 * 44100);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / 44100.0));
    write_file_bytes(NOISE_FILE_NAME, build_wav(float_file(1, 44100, tone)));
    set_playback_level_db(0.0);

    struct Drive {
        size_t before;
        int phase = 0;
        gint64 at = 0;
        gint64 stop_asked = 0;
    } drive;
    drive.before = recording.size();
    g_timeout_add(5, [](gpointer data) -> gboolean {
        Drive *d = static_cast<Drive *>(data);
        const gint64 now = g_get_monotonic_time();
        if (d->phase == 0 && playback_progress().played > 44100) {
            set_playback_paused(true);
            d->phase = 1;
            d->at = now;
        } else if (d->phase == 1 && now - d->at > 500000) {
            set_playback_paused(false);
            d->phase = 2;
            d->at = now;
        } else if (d->phase == 2 && now - d->at > 500000) {
            d->stop_asked = g_get_monotonic_time();
            stop_playback_o(nullptr, nullptr);
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    }, &drive);
    int result = -1;
    std::string out = play_in_main_loop(&result);
    const double stop_to_line = static_cast<double>(g_get_monotonic_time() - drive.stop_asked) / 1000.0;
    ASSERT_EQ(result, PLAY_OK) << out;
    ASSERT_EQ(drive.phase, 2) << "the test did not get to STOP";
    EXPECT_NE(out.find("Playback stopped after"), std::string::npos) << out;
    // Not a measurement (the scripts measure it); only that STOP ends
    // promptly, also under a sanitizer.
    EXPECT_LT(stop_to_line, 1000.0) << "STOP's line came late";
    std::printf("STOP to its line: %.0f ms\n", stop_to_line);
    g_usleep(200000);

    const std::vector<float> heard = recording.samples(drive.before);
    // Where the tone falls silent: the pause's start and STOP's end.
    std::vector<size_t> falls;
    bool sounding = false;
    size_t quiet = 0;
    for (size_t i = 0; i < heard.size(); ++i) {
        if (std::fabs(heard[i]) > 1e-3f) {
            sounding = true;
            quiet = 0;
        } else if (sounding && ++quiet == 441) {
            falls.push_back(i - 441);
            sounding = false;
        }
    }
    ASSERT_EQ(falls.size(), 2u) << "expected the sound to stop twice: at the pause and at STOP";
    const float tone_step = static_cast<float>(amplitude * 2.0 * M_PI * frequency / 44100.0);
    for (size_t end : falls) {
        SCOPED_TRACE("sound ending at sample " + std::to_string(end));
        // No step larger than the tone's own, and the envelope comes down
        // over some milliseconds, not at once.
        for (size_t i = end - 4410; i < end + 441; ++i)
            ASSERT_LE(std::fabs(heard[i + 1] - heard[i]), tone_step * 1.2f + 2e-4f) << "a click at " << i;
        float last_ms = 0.0f, before_fade = 0.0f;
        for (size_t i = end - 44; i <= end; ++i)
            last_ms = std::max(last_ms, std::fabs(heard[i]));
        for (size_t i = end - 1764; i < end - 882; ++i)
            before_fade = std::max(before_fade, std::fabs(heard[i]));
        EXPECT_NEAR(before_fade, amplitude, 0.01) << "the tone was already quieter 20-40 ms before the end";
        EXPECT_LT(last_ms, 0.25f * amplitude) << "the last millisecond was still loud: a cut, not a fade";
    }
}
