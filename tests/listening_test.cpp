// Playback as people listen to it, at a device that records what it is
// given faster than real time: Repeat, the sleep timer and its fade, a
// pause, and a long session that must stay the same size.
#include "noise.h"
#include "playback.h"
#include "player_support.h"
#include "support.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

const uint32_t RATE = 44100;

// Distinct, never silent and within full scale, so that every sample can be
// told from its neighbours and from the silence around it.
std::vector<float> marked(size_t count)
{
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = 0.05f + 0.9f * static_cast<float>((i * 7919) % 10007) / 10007.0f;
    return samples;
}

class Listening : public Player {
protected:
    void write_noise(const std::vector<float> &samples)
    {
        write_file_bytes(NOISE_FILE_NAME, build_wav(float_file(1, RATE, samples)));
    }
};

// Every frame after the leading silence is the file's, pass after pass,
// at the level; returns how many frames of sound came.
size_t expect_passes(const std::vector<float> &out, const std::vector<float> &file, float gain, size_t frames)
{
    const size_t start = leading_silence(out);
    EXPECT_GE(out.size(), start + frames);
    size_t wrong = 0;
    for (size_t i = 0; i < frames && start + i < out.size(); ++i)
        if (out[start + i] != file[i % file.size()] * gain && wrong++ < 3)
            ADD_FAILURE() << "frame " << i << " is " << out[start + i] << ", not " << file[i % file.size()] * gain;
    return start;
}

TEST_F(Listening, RepeatPlaysTheFileAgainAndAgainUntilStop)
{
    use_recording_device("raw");
    const std::vector<float> file = marked(5000);
    write_noise(file);
    set_playback_repeat(true);
    // STOP once several passes have gone by.
    g_timeout_add(1, [](gpointer) -> gboolean {
        if (playback_progress().pass < 5)
            return G_SOURCE_CONTINUE;
        stop_playback_o(nullptr, nullptr);
        return G_SOURCE_REMOVE;
    }, nullptr);
    int result = -1;
    const std::string out = play_in_main_loop(&result);
    ASSERT_EQ(result, PLAY_OK) << out;
    const PlaybackReport *report = last_playback_report();
    EXPECT_TRUE(report->stopped);
    EXPECT_GE(report->passes, 5u);
    EXPECT_EQ(report->played_all, (report->passes - 1) * 5000ull + report->played);
    char line[200];
    std::snprintf(line, sizeof line, "\nplay_wave_file_o():  Playback stopped after %llu noise frames: pass %llu, %u of 5000\n",
                  static_cast<unsigned long long>(report->played_all), static_cast<unsigned long long>(report->passes),
                  report->played);
    EXPECT_EQ(out, line);
    // Everything before STOP's fade is the file over and over, seam after seam.
    const uint64_t before_fade = report->played_all - static_cast<uint64_t>(PLAY_FADE_SECONDS * RATE);
    expect_passes(played(), file, 1.0f, before_fade);
}

struct TimerCase {
    const char *name;
    bool repeat;
    uint32_t file_frames;
    bool pause;  // pause once for a while halfway
};

// The timer ends after exactly its minutes of audio, the samples the
// file's until its last half minute, which falls steadily to silence.
TEST_F(Listening, TheSleepTimerEndsAfterExactlyItsMinutesWithASteadyFade)
{
    const TimerCase cases[] = {
        {"Repeat on, across seams", true, 7 * RATE + 123, false},
        {"Repeat off, ending a pass early", false, 70 * RATE, false},
        {"with a pause", true, 7 * RATE + 123, true},
    };
    for (const TimerCase &c : cases) {
        SCOPED_TRACE(c.name);
        use_recording_device("raw");
        unlink(recording_path().c_str());
        const std::vector<float> file = marked(c.file_frames);
        write_noise(file);
        set_playback_repeat(c.repeat);
        set_playback_timer_minutes(1);
        struct Pauser {
            int phase = 0;
            gint64 paused_at = 0;
        } pauser;
        if (c.pause)
            g_timeout_add(1, [](gpointer data) -> gboolean {
                Pauser *p = static_cast<Pauser *>(data);
                const PlaybackProgress progress = playback_progress();
                // Before the fade, so that its envelope stays its own.
                if (p->phase == 0 && progress.running && progress.timer_left > 32 * RATE &&
                    progress.timer_left < 45 * RATE) {
                    set_playback_paused(true);
                    p->phase = 1;
                    p->paused_at = g_get_monotonic_time();
                } else if (p->phase == 1 && g_get_monotonic_time() - p->paused_at > 50000) {
                    EXPECT_GT(progress.timer_left, 0) << "the timer ran on while paused";
                    set_playback_paused(false);
                    return G_SOURCE_REMOVE;
                }
                return G_SOURCE_CONTINUE;
            }, &pauser);
        int result = -1;
        const std::string out = play_in_main_loop(&result);
        ASSERT_EQ(result, PLAY_OK) << out;
        if (c.pause) {
            EXPECT_EQ(pauser.phase, 1) << "the test never paused before the fade";
        }
        const uint64_t minute = 60ull * RATE;
        const PlaybackReport *report = last_playback_report();
        EXPECT_EQ(report->ending, PLAY_ENDING_TIMER);
        EXPECT_EQ(report->played_all, minute);
        EXPECT_NE(out.find("Playback ended by the timer after"), std::string::npos) << out;

        // The sound without the silences around it and the pause's hole.
        const std::vector<float> recorded = played();
        std::vector<float> sound;
        size_t i = leading_silence(recorded);
        const size_t fade = static_cast<size_t>(TIMER_FADE_SECONDS * RATE);
        for (; i < recorded.size(); ++i)
            if (recorded[i] != 0.0f)
                sound.push_back(recorded[i]);
        ASSERT_EQ(sound.size(), minute) << "not exactly one minute of sound";
        const float gain = 1.0f;
        size_t wrong = 0;
        // Before the fade (and away from the pause's own ramps) the file as it is.
        for (size_t k = 0; k < minute - fade; ++k) {
            const float want = file[k % file.size()] * gain;
            if (std::fabs(sound[k] - want) > (c.pause ? want : 0.0f) && wrong++ < 3)
                ADD_FAILURE() << "frame " << k << " is " << sound[k] << ", not " << want;
        }
        // The fade: each second's envelope (sound over the file) falls
        // steadily from one to nothing.
        double previous = 1.01;
        for (size_t second = 0; second < 30; ++second) {
            double ratio = 0.0;
            for (size_t k = 0; k < RATE; ++k) {
                const size_t at = minute - fade + second * RATE + k;
                ratio += sound[at] / file[at % file.size()];
            }
            ratio /= RATE;
            const double expected = 1.0 - (second + 0.5) / 30.0;
            EXPECT_NEAR(ratio, expected, 0.002) << "second " << second << " of the fade";
            EXPECT_LT(ratio, previous);
            previous = ratio;
        }
        set_playback_timer_minutes(0);
    }
}

}  // namespace
