// The player against the real libsndfile, PortAudio and ALSA: an ALSA
// device that records everything it is given into a file (and plays faster
// than real time), or no device at all.
#include "noise.h"
#include "playback.h"
#include "player_support.h"
#include "session.h"
#include "support.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <malloc.h>
#include <memory>
#include <unistd.h>

TEST_F(Player, PlaysTheGeneratedFileBitForBit)
{
    use_recording_device("raw");
    int saved = 1;
    capture_stdout([&] { saved = save_pink_noise(2024); });
    ASSERT_EQ(saved, GEN_OK);

    int result = 1;
    std::string out = play(&result);
    EXPECT_EQ(result, PLAY_OK);
    EXPECT_EQ(out, "\nplay_wave_file_o():  PortAudio finished playing 4410000 noise frames!\n");
    expect_payload_then_silence(played(), std::vector<float>(lfa_pink_noise, lfa_pink_noise + N_SAMPLES));
    expect_everything_released();
}

TEST_F(Player, WithoutANoiseFileNothingElseIsTouched)
{
    use_recording_device("raw");
    int result = 1;
    std::string out = play(&result);
    EXPECT_EQ(result, PLAY_ERROR_OPEN_FILE);
    EXPECT_EQ(out, "\nplay_wave_file_o():  Error opening wave file\n");
    EXPECT_FALSE(path_exists(recording_path()));
    EXPECT_EQ(list_dir("."), (std::vector<std::string>{"alsa-test-1.conf", "runtime"}));
    expect_everything_released();
}

TEST_F(Player, WithoutAnOutputDeviceEverythingIsReleased)
{
    use_no_device();
    int saved = 1;
    capture_stdout([&] { saved = save_pink_noise(1); });
    ASSERT_EQ(saved, GEN_OK);

    int result = 1;
    std::string out = play(&result);
    EXPECT_EQ(result, PLAY_ERROR_NO_DEVICE);
    EXPECT_EQ(out, "\nplay_wave_file_o():  Error: No default output device\n");
    expect_everything_released();

    // A second click fails the same way: nothing was left half set up. By
    // now the threads' stacks and the audio library's own memory are mapped
    // already; what a sanitizer maps for itself stays far below the 17 MB
    // of the sample buffer.
    // The sample buffer is mapped for each PLAY and must be unmapped when it ends.
    const long mapped_before = process_status_kib("VmSize");
    out = play(&result);
    EXPECT_EQ(result, PLAY_ERROR_NO_DEVICE);
    EXPECT_LT(process_status_kib("VmSize") - mapped_before, 8 * 1024) << "the 17 MB sample buffer was not released";
    expect_everything_released();
}

TEST_F(Player, StopWithNothingPlayingDoesNothing)
{
    EXPECT_FALSE(playback_is_running());
    EXPECT_EQ(stop_playback_o(nullptr, nullptr), 0);
    use_recording_device("raw");
    write_file_bytes(NOISE_FILE_NAME, build_wav(float_file(1, 44100, ramp(500))));
    int result = 1;
    std::string out = play(&result);
    EXPECT_EQ(result, PLAY_OK);
    EXPECT_EQ(out, "\nplay_wave_file_o():  PortAudio finished playing 500 noise frames!\n");
}

// Samples beyond full scale, as the noise has plenty of.
static const float HOT[] = {0.5f, 1.5f, -1.5f, 3.0f, -3.0f, 1.0f, -1.0f, 0.25f, -0.75f, 1.0001f, -1.0001f, 0.1f};

static int16_t expected_16_bit(float x)
{
    return x >= 1.0f ? 32767 : x <= -1.0f ? -32768 : static_cast<int16_t>(std::lround(x * 32767.0f));
}

TEST_F(Player, AnIntegerDeviceGetsClippedSamplesWithTheirOwnSign)
{
    use_16_bit_recording_device();
    const std::vector<float> samples(std::begin(HOT), std::end(HOT));
    write_file_bytes(NOISE_FILE_NAME, build_wav(float_file(1, 44100, samples)));
    int result = 1;
    std::string out = play(&result);
    ASSERT_EQ(result, PLAY_OK) << out;

    std::vector<unsigned char> bytes = read_file_bytes(recording_path());
    std::vector<int16_t> recorded(bytes.size() / 2);
    std::memcpy(recorded.data(), bytes.data(), recorded.size() * 2);
    size_t start = 0;
    while (start < recorded.size() && std::abs(recorded[start]) < 100)
        ++start;
    ASSERT_GE(recorded.size(), start + samples.size()) << "the file did not reach the device";
    for (size_t i = 0; i < samples.size(); ++i) {
        const int16_t want = expected_16_bit(samples[i]);
        const int16_t got = recorded[start + i];
        if (std::fabs(samples[i]) >= 1.0f)
            EXPECT_EQ(got, want) << "sample " << i << " (" << samples[i] << ") wrapped or was not clipped";
        else
            EXPECT_LE(std::abs(got - want), 2) << "sample " << i << " (" << samples[i] << ")";
    }
}

TEST_F(Player, AFloatDeviceGetsSamplesBeyondFullScaleUnchanged)
{
    use_recording_device("raw");
    const std::vector<float> samples(std::begin(HOT), std::end(HOT));
    write_file_bytes(NOISE_FILE_NAME, build_wav(float_file(1, 44100, samples)));
    int result = 1;
    play(&result);
    ASSERT_EQ(result, PLAY_OK);
    expect_payload_then_silence(played(), samples);
}

// With the machine's own ALSA configuration and no sound server, PortAudio
// probes every card and plugin ALSA knows and asks JACK for a server; each
// says on standard error what it did not find.
TEST_F(Player, DeviceProbingWritesNothingOnStandardError)
{
    hide_sound_server();
    unsetenv("ALSA_CONFIG_PATH");
    write_file_bytes(NOISE_FILE_NAME, build_wav(float_file(1, 44100, ramp(100))));
    int result = -1;
    std::string out;
    std::string err = capture_stderr([&] { out = play(&result); });
    EXPECT_NE(out, "") << "PLAY printed no line of its own";
    for (const char *chatter : {"ALSA lib", "jack", "JACK", "Cannot connect", "Unknown PCM"})
        EXPECT_EQ(err.find(chatter), std::string::npos) << "standard error holds \"" << chatter << "\":\n" << err;
}

// What the handler put into the caller's main loop it takes out again.
TEST_F(Player, NothingOfThePlayersIsLeftInTheMainLoop)
{
    use_recording_device("raw");
    write_file_bytes(NOISE_FILE_NAME, build_wav(float_file(1, 44100, ramp(500))));
    for (int round = 0; round < 2; ++round) {
        int result = -1;
        play(&result);
        ASSERT_EQ(result, PLAY_OK);
        // Longer than any timer the player might have used.
        g_usleep(100 * 1000);
        EXPECT_FALSE(g_main_context_pending(nullptr)) << "a source is still attached after PLAY returned";
        while (g_main_context_pending(nullptr))
            g_main_context_iteration(nullptr, FALSE);
    }
}

struct LevelsHeard {
    GMainLoop *loop = nullptr;
    int told = 0;
    bool running_when_told = false;
    bool told_after_end = false;
    bool ended = false;
    NoiseLevels levels;
};

static void levels_heard(const NoiseLevels *levels, void *data)
{
    LevelsHeard *heard = static_cast<LevelsHeard *>(data);
    ++heard->told;
    heard->running_when_told = playback_is_running();
    heard->told_after_end = heard->ended;
    heard->levels = *levels;
}

static void ended_with_levels(const PlaybackReport *report, void *data)
{
    (void)report;
    LevelsHeard *heard = static_cast<LevelsHeard *>(data);
    heard->ended = true;
    g_main_loop_quit(heard->loop);
}

// The whole file's levels reach the main context from the decoder once,
// while the playback still runs, before its end: nobody has to look for
// them in the progress.
TEST_F(Player, TheFilesLevelsAreHandedBackOnceWhileItPlays)
{
    use_recording_device("raw");
    const std::vector<float> samples = ramp(2 * 44100);
    write_file_bytes(NOISE_FILE_NAME, build_wav(float_file(1, 44100, samples)));
    LevelsHeard heard;
    heard.loop = g_main_loop_new(nullptr, FALSE);
    int started = -1;
    capture_stdout([&] {
        PlaybackNews news;
        news.levels = levels_heard;
        started = start_playback(ended_with_levels, &heard, &news);
        if (started == PLAY_OK)
            g_main_loop_run(heard.loop);
    });
    g_main_loop_unref(heard.loop);
    ASSERT_EQ(started, PLAY_OK);
    EXPECT_EQ(heard.told, 1);
    EXPECT_TRUE(heard.running_when_told);
    EXPECT_FALSE(heard.told_after_end);
    const NoiseLevels want = measure_noise_levels(samples.data(), samples.size());
    EXPECT_EQ(heard.levels.count, samples.size());
    EXPECT_NEAR(heard.levels.rms_db, want.rms_db, 1e-6);
    EXPECT_EQ(heard.levels.peak_db, want.peak_db);
    EXPECT_EQ(last_playback_report()->levels.rms_db, heard.levels.rms_db);
}

// With the device held past 200,000 frames.
static uint64_t turn_down_mid_play(void *data)
{
    EXPECT_GE(playback_progress().played, 200000u);
    set_playback_level_db(-20.0);
    *static_cast<bool *>(data) = true;
    return 0;
}

TEST_F(Player, ALevelChangeWhilePlayingGlidesWithoutAJump)
{
    bool turned = false;
    use_gated_device(200000 * sizeof(float), turn_down_mid_play, &turned);
    // Slow, never silent, so that a jump would stand out.
    std::vector<float> samples(N_SAMPLES);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f + 0.25f * static_cast<float>(std::sin(2.0 * M_PI * 100.0 * static_cast<double>(i) / 44100.0));
    write_file_bytes(NOISE_FILE_NAME, build_wav(float_file(1, 44100, samples)));
    set_playback_level_db(0.0);
    int result = -1;
    play_in_main_loop(&result);
    set_playback_level_db(0.0);
    ASSERT_EQ(result, PLAY_OK);
    ASSERT_TRUE(turned) << "playback ended before the level was changed";

    std::vector<float> output = played();
    const size_t start = leading_silence(output);
    ASSERT_GE(output.size(), start + samples.size());
    float signal_step = 0.0f, output_step = 0.0f;
    for (size_t i = 1; i < samples.size(); ++i) {
        signal_step = std::max(signal_step, std::fabs(samples[i] - samples[i - 1]));
        output_step = std::max(output_step, std::fabs(output[start + i] - output[start + i - 1]));
    }
    // The gain moves by at most 0.9 across one buffer of 2048 frames.
    const float glide = 0.75f * 0.9f / 2048.0f;
    EXPECT_LE(output_step, signal_step + 1.5f * glide) << "the level jumped";
    EXPECT_EQ(output[start], samples[0]) << "the start was not at 0 dB";
    const size_t last = samples.size() - 1;
    EXPECT_NEAR(output[start + last], samples[last] * 0.1f, 1e-7f) << "the end was not at -20 dB";
}

// The console says a pass beyond 2^32 whole: a session whose counts stand
// just below it (a one-sample file repeated for a day and more) plays a
// minute of passes at 8 kHz on a device that takes them at once, and the
// timer's line and the report count past it.
TEST_F(Player, PassesBeyond2To32AreCountedWholeInTheLine)
{
    use_alsa_default("type null");
    write_file_bytes(NOISE_FILE_NAME, build_wav(float_file(1, 8000, {0.25f})));
    std::unique_ptr<PlaySession> session(new PlaySession);
    reset_play_session(session.get());
    session->controls.repeat.store(true);
    set_session_timer(session.get(), 1);
    const uint64_t start = (uint64_t{1} << 32) - 100000;
    session->PA_data.pass = start;
    session->PA_data.played = start - 1;
    const std::string out = capture_stdout([&] { run_play_session(session.get()); });
    const uint64_t minute = 60 * 8000;
    const PlaybackReport &report = session->report;
    EXPECT_EQ(report.result, PLAY_OK);
    EXPECT_EQ(report.outcome, PLAY_OUTCOME_TIMER);
    EXPECT_EQ(report.played_all, start - 1 + minute);
    EXPECT_EQ(report.passes, start - 1 + minute);
    EXPECT_GT(report.passes, uint64_t{1} << 32);
    char line[200];
    std::snprintf(line, sizeof line,
                  "\nplay_wave_file_o():  Playback ended by the timer after %llu noise frames: pass %llu, 1 of 1\n",
                  static_cast<unsigned long long>(start - 1 + minute), static_cast<unsigned long long>(start - 1 + minute));
    EXPECT_EQ(out, line);
    expect_everything_released();
}
