// Hours of repeated noise on a device that takes it as fast as it comes
// and writes nothing.
#include "noise.h"
#include "playback.h"
#include "player_support.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

const uint32_t RATE = 44100;

class LongSession : public Player {
protected:
    // Eight hours of audio take about 15 s here, more under a sanitizer.
    unsigned seconds_allowed() const override { return 170; }
};

// The process does not grow, and an 8-hour timer ends
// at exactly 8 hours of frames.
TEST_F(LongSession, EightHoursOfRepeatStayTheSameSizeAndTheTimerEndsOnTheFrame)
{
    use_alsa_default("type null");
    int saved = 1;
    capture_stdout([&] { saved = save_pink_noise(8); });
    ASSERT_EQ(saved, GEN_OK);
    // One pass first: the audio library's and the buffer's own memory.
    int result = -1;
    play(&result);
    ASSERT_EQ(result, PLAY_OK);
    const long after_one_pass = process_status_kib("VmRSS");
    set_playback_repeat(true);
    set_playback_timer_minutes(8 * 60);
    const std::string out = play(&result);
    ASSERT_EQ(result, PLAY_OK) << out;
    const uint64_t eight_hours = 8ull * 3600 * RATE;
    const PlaybackReport *report = last_playback_report();
    EXPECT_EQ(report->played_all, eight_hours);
    // Eight hours are a whole number of passes: the timer ends with the last one.
    const uint64_t passes = (eight_hours + N_SAMPLES - 1) / N_SAMPLES;
    EXPECT_EQ(report->passes, passes);
    char line[200];
    std::snprintf(line, sizeof line,
                  "\nplay_wave_file_o():  Playback ended by the timer after %llu noise frames: pass %llu, %u of %u\n",
                  static_cast<unsigned long long>(eight_hours), static_cast<unsigned long long>(passes),
                  static_cast<unsigned>(eight_hours - (passes - 1) * N_SAMPLES), static_cast<unsigned>(N_SAMPLES));
    EXPECT_EQ(out, line);
    EXPECT_LE(process_status_kib("VmRSS"), after_one_pass + 1024) << "the process grew over the session";
}

}  // namespace
