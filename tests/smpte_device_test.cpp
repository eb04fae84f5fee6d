// The SMPTE reference as the recording device receives it from the player,
// at the default Level, against the second computation of the standard in
// smpte_reference.h: every sample of a period and a half, at the rates the
// standard's generator has two sizes for. The device takes the stream at
// the rate its configuration forces, and its WAV header says which; STOP
// comes once the callback has handed out the period and a half, told by
// the device itself holding at that point.
#include "noise.h"
#include "playback.h"
#include "player_support.h"
#include "smpte.h"
#include "smpte_reference.h"
#include "support.h"
#include "tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

class SmpteOnTheDevice : public Player, public testing::WithParamInterface<uint32_t> {
protected:
    // The standard's noise is made a whole period ahead before it plays.
    unsigned seconds_allowed() const override { return 60; }

    // Frames the callback must have handed out before STOP.
    uint64_t frames_wanted = 0;
    bool stopped = false;

    // On the main loop, with the device held: STOP once the period and a
    // half has been handed out, else hold again when the device can have
    // taken the rest.
    static uint64_t stop_once_handed_out(void *data)
    {
        SmpteOnTheDevice *test = static_cast<SmpteOnTheDevice *>(data);
        const uint64_t played = playback_progress().played;
        if (played >= test->frames_wanted) {
            stop_playback_o(nullptr, nullptr);
            test->stopped = true;
            return 0;
        }
        const uint64_t missing = test->frames_wanted - played;
        return test->gated_bytes() + (missing > 8192 ? missing : 8192) * sizeof(float);
    }
};

std::string rate_name(const testing::TestParamInfo<uint32_t> &info)
{
    return std::to_string(info.param);
}

TEST_P(SmpteOnTheDevice, EverySampleOfAPeriodAndAHalfIsTheStandards)
{
    const uint32_t rate = GetParam();
    ReferenceSmpte reference = reference_after_its_first_period(rate);
    const size_t period = reference.modulus;
    ASSERT_EQ(smpte_period(rate), period);
    frames_wanted = period + period / 2;

    // A WAV file device behind a plug whose slave is fixed at the rate, so
    // that PortAudio reports it as the device's own and the noise is made
    // at it: the plug then converts nothing.
    const uint64_t wav_header = 44;
    open_gate(wav_header + frames_wanted * sizeof(float), stop_once_handed_out, this);
    use_alsa_config("pcm.rec { type file slave.pcm { type null } file \"" + recording_path() +
                    "\" format \"wav\" }\npcm.!default { type plug slave { pcm \"rec\" rate " +
                    std::to_string(rate) + " } }\n");

    const ColourRow *row = colour_row_of("smpte");
    ASSERT_NE(row, nullptr);
    NoiseChoice choice;
    choice.noise = row->id;
    set_playback_choice(choice);
    set_playback_level_db(SMPTE_UNITY_LEVEL_DB);
    set_playback_timer_minutes(0);
    int result = -1;
    play_in_main_loop(&result);
    EXPECT_EQ(result, PLAY_OK);
    ASSERT_TRUE(stopped) << "it ended before the period and a half was handed out";
    EXPECT_EQ(last_playback_report()->outcome, PLAY_OUTCOME_STOPPED);
    EXPECT_EQ(last_playback_report()->rate, rate);
    EXPECT_EQ(last_playback_report()->choice.noise, NOISE_SMPTE);

    // One stream, its header first: the rate and channels it was opened with.
    const std::vector<unsigned char> recorded = gated_recording();
    ASSERT_GE(recorded.size(), wav_header);
    ASSERT_EQ(std::memcmp(recorded.data(), "RIFF", 4), 0);
    uint16_t channels = 0;
    uint32_t header_rate = 0;
    std::memcpy(&channels, &recorded[22], 2);
    std::memcpy(&header_rate, &recorded[24], 4);
    EXPECT_EQ(header_rate, rate);
    ASSERT_EQ(channels, 1);
    const std::vector<float> samples = floats_from_bytes(recorded, wav_header);
    const size_t start = leading_silence(samples);
    ASSERT_GE(samples.size(), start + frames_wanted) << "the device took less than a period and a half";

    double worst = 0;
    for (size_t i = 0; i < frames_wanted; ++i) {
        const double expected = reference.next();
        const double difference = std::fabs(samples[start + i] - expected);
        worst = std::fmax(worst, difference);
        ASSERT_LE(difference, 1e-6) << "sample " << i << " of the period and a half";
    }
    std::printf("%u Hz on the device: %zu frames of leading silence, %zu compared, largest difference %.2e\n", rate,
                start, frames_wanted, worst);
}

INSTANTIATE_TEST_SUITE_P(Rates, SmpteOnTheDevice, testing::Values(48000u, 96000u, 44100u), rate_name);

}  // namespace
