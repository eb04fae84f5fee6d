#include "playback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

struct CallbackCall {
    uint32_t copied;  // samples this call should take from the buffer
    int result;
};

struct CallbackCase {
    const char *name;
    uint32_t length;
    unsigned long frames_per_buffer;
    std::vector<CallbackCall> calls;
};

TEST(PlayCallback, HandsOutTheSamplesBufferByBuffer)
{
    const CallbackCase cases[] = {
        {"no samples", 0, 8, {{0, paComplete}}},
        {"10 samples in buffers of 8", 10, 8, {{8, paContinue}, {2, paComplete}}},
        {"16 samples in buffers of 8", 16, 8, {{8, paContinue}, {8, paComplete}}},
        {"calls after the end", 3, 8, {{3, paComplete}, {0, paComplete}, {0, paComplete}}},
        {"a buffer larger than the rest", 5, 8192, {{5, paComplete}}},
    };
    for (const CallbackCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> samples(c.length);
        for (uint32_t i = 0; i < c.length; ++i)
            samples[i] = 1.5f + static_cast<float>(i);  // distinct, and outside [-1, 1]: nothing clips
        paTestData data{};
        data.framedata_fp = samples.data();
        data.length = c.length;
        uint32_t expected_index = 0;
        for (const CallbackCall &call : c.calls) {
            // The library's buffer may hold anything; here it holds NaNs.
            std::vector<float> out(c.frames_per_buffer, std::nanf(""));
            int result = play_callback_o(nullptr, out.data(), c.frames_per_buffer, nullptr, 0, &data);
            EXPECT_EQ(result, call.result);
            for (uint32_t i = 0; i < call.copied; ++i)
                EXPECT_EQ(out[i], samples[expected_index + i]) << "position " << i;
            for (unsigned long i = call.copied; i < c.frames_per_buffer; ++i)
                ASSERT_TRUE(out[i] == 0.0f && !std::signbit(out[i])) << "position " << i << " is not silent";
            expected_index += call.copied;
            EXPECT_EQ(data.index, expected_index);
        }
        EXPECT_EQ(data.index, c.length);
    }
}

struct ClockedCall {
    double current;  // the stream's time now
    double dac;      // when this buffer's first frame will be heard
    int result;
};

struct TailCase {
    const char *name;
    uint32_t length;
    uint32_t drain_frames;
    bool has_clock;
    std::vector<ClockedCall> calls;
};

// After the last sample the stream goes on with silence until its clock
// says that sample has been heard, or until the silence allowed for a
// device without such a clock has gone.
TEST(PlayCallback, EndsOnlyOnceTheLastSampleHasBeenHeard)
{
    const TailCase cases[] = {
        {"heard by the clock", 10, 100000, true,
         {{0.900, 1.000, paContinue}, {0.950, 1.008, paContinue}, {1.000, 1.016, paContinue},
          {1.009, 1.024, paContinue}, {1.010, 1.032, paComplete}}},
        {"no samples at all", 0, 100000, true, {{0.5, 0.6, paContinue}, {0.59, 0.608, paContinue},
                                                {0.6, 0.616, paComplete}}},
        {"no clock: the allowed silence", 3, 20, false,
         {{0, 0, paContinue}, {0, 0, paContinue}, {0, 0, paComplete}}},
        {"a clock that does not move", 10, 20, true,
         {{1.0, 1.1, paContinue}, {1.0, 1.1, paContinue}, {1.0, 1.1, paContinue}, {1.0, 1.1, paComplete}}},
    };
    for (const TailCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> samples(c.length, 0.5f);
        paTestData data{};
        data.framedata_fp = samples.data();
        data.length = c.length;
        data.sample_rate = 1000.0;
        data.drain_frames = c.drain_frames;
        for (size_t k = 0; k < c.calls.size(); ++k) {
            PaStreamCallbackTimeInfo time = {0.0, c.calls[k].current, c.calls[k].dac};
            std::vector<float> out(8, 9.0f);
            EXPECT_EQ(play_callback_o(nullptr, out.data(), 8, c.has_clock ? &time : nullptr, 0, &data),
                      c.calls[k].result)
                << "call " << k;
        }
        EXPECT_EQ(data.position.load(), c.length);
    }
}

struct LevelCase {
    const char *name;
    float from, to;
    std::vector<float> factors;  // what each of 4 frames is multiplied by
};

TEST(PlayCallback, PlaysAtTheLevelAndGlidesToANewOneAcrossOneBuffer)
{
    const LevelCase cases[] = {
        {"unity", 1.0f, 1.0f, {1, 1, 1, 1}},
        {"steady at a tenth", 0.1f, 0.1f, {0.1f, 0.1f, 0.1f, 0.1f}},
        {"down to half", 1.0f, 0.5f, {0.875f, 0.75f, 0.625f, 0.5f}},
        {"back up to unity", 0.5f, 1.0f, {0.625f, 0.75f, 0.875f, 1.0f}},
    };
    const std::vector<float> samples = {0.3f, -1.7f, 2.5f, 0.01f, 0.4f, 0.4f, 0.4f, 0.4f};
    for (const LevelCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<float> target{c.to};
        paTestData data{};
        data.framedata_fp = const_cast<float *>(samples.data());
        data.length = static_cast<uint32_t>(samples.size());
        data.gain_target = &target;
        data.gain = c.from;
        std::vector<float> out(4);
        play_callback_o(nullptr, out.data(), 4, nullptr, 0, &data);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(out[i], samples[i] * c.factors[i]) << "frame " << i;
        // The next buffer stays at the new level.
        play_callback_o(nullptr, out.data(), 4, nullptr, 0, &data);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(out[i], samples[4 + i] * c.to) << "frame " << 4 + i;
    }
}
