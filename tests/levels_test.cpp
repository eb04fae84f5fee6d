// The levels the window states: RMS, peak, and how many samples each whole
// dB of gain below 0 would leave beyond full scale.
#include "levels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

float threshold(int k)
{
    return static_cast<float>(std::pow(10.0, k / 20.0));
}

// A sample exactly at a threshold is not beyond it: the callback's product
// with that gain is exactly full scale. The next float up is.
TEST(NoiseLevels, CountsWhatEachWholeDbWouldLeaveBeyondFullScale)
{
    const struct {
        const char *name;
        float sample;
        int beyond_up_to;  // beyond[k] counts it for k below this
    } cases[] = {
        {"silence", 0.0f, 0},
        {"within full scale", 0.999f, 0},
        {"exactly full scale", 1.0f, 0},
        {"just above full scale", std::nextafter(1.0f, 2.0f), 1},
        {"exactly +6 dB", threshold(6), 6},
        {"just above +6 dB", std::nextafter(threshold(6), 100.0f), 7},
        {"just below +6 dB", std::nextafter(threshold(6), 0.0f), 6},
        {"negative, +15.7 dB", -6.1f, 16},
        {"exactly +60 dB", threshold(60), 60},
        {"far beyond +60 dB", 1e6f, CLIP_STEPS},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> samples = {c.sample, 0.5f};
        const NoiseLevels levels = measure_noise_levels(samples.data(), samples.size());
        EXPECT_EQ(levels.count, 2u);
        for (int k = 0; k < CLIP_STEPS; ++k)
            ASSERT_EQ(levels.beyond[k], k < c.beyond_up_to ? 1u : 0u) << "k = " << k;
    }
}

TEST(NoiseLevels, PieceByPieceEqualsAllAtOnce)
{
    std::vector<float> samples(100000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 3.0f * std::sin(static_cast<float>(i) * 0.001f) * static_cast<float>((i * 7919) % 101) / 100.0f;
    const NoiseLevels whole = measure_noise_levels(samples.data(), samples.size());
    LevelTally tally;
    for (size_t at = 0; at < samples.size(); at += 4410)
        tally_levels(&tally, samples.data() + at, std::min<size_t>(4410, samples.size() - at));
    const NoiseLevels pieces = tallied_levels(tally);
    EXPECT_NEAR(pieces.rms_db, whole.rms_db, 1e-9);
    EXPECT_EQ(pieces.peak_db, whole.peak_db);
    for (int k = 0; k < CLIP_STEPS; ++k)
        EXPECT_EQ(pieces.beyond[k], whole.beyond[k]) << "k = " << k;
    EXPECT_NEAR(share_beyond_full_scale(whole, 0.0), static_cast<double>(whole.beyond[0]) / samples.size(), 1e-12);
    EXPECT_EQ(share_beyond_full_scale(whole, -60.5), 0.0);
}

TEST(NoiseLevels, SilenceAndNothingHaveNoLevel)
{
    const float zero = 0.0f;
    for (uint64_t count : {0u, 1u}) {
        const NoiseLevels levels = measure_noise_levels(&zero, count);
        EXPECT_TRUE(std::isinf(levels.rms_db) && levels.rms_db < 0);
        EXPECT_TRUE(std::isinf(levels.peak_db) && levels.peak_db < 0);
        EXPECT_EQ(share_beyond_full_scale(levels, 0.0), 0.0);
    }
}

}  // namespace
