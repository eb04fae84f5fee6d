#include "playback.h"

#include <gtest/gtest.h>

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
