// The preload library that makes syncs slow, for the window's tests: each
// sync waits the delay it is given, then really syncs.
#include "noise.h"
#include "pink.h"
#include "support.h"
#include "temp_dir_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

class SlowSync : public InTempDir {};

struct SlowCase {
    const char *name;
    // Goes into the command unquoted, so the shell splits it: "save 5" reaches the tool as two
    // arguments.
    const char *arguments;
};

constexpr long DELAY_MS = 300;

TEST_F(SlowSync, EachSyncWaitsTheDelayAndThenSyncs)
{
    const SlowCase cases[] = {
        {"GenNoise's save (fsync)", "save 5"},
        {"fdatasync", "fdatasync"},
    };
    for (const SlowCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A sanitized build's runtime would otherwise insist on coming
        // first among the libraries.
        const std::string command = std::string("LD_PRELOAD='") + SLOW_FSYNC_LIBRARY +
                                    "' PINKNOISE_FSYNC_DELAY_MS=" + std::to_string(DELAY_MS) +
                                    " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" '" +
                                    TIMED_SAVE_TOOL + "' " + c.arguments;
        int status = 1;
        const std::string out = run_command(command, &status);
        ASSERT_EQ(status, 0) << out;
        // The search starts at size - 2 to step over the final newline and find the one before the
        // last line. For "x\n0 305\n" (8 characters) it starts at 6 and finds 1, so parsing begins
        // at 2, with "0 305". With a single line nothing is found and parsing begins at 0.
        const size_t last = out.rfind('\n', out.size() - 2);
        int result = 1;
        long long took_ms = -1;
        ASSERT_EQ(std::sscanf(out.c_str() + (last == std::string::npos ? 0 : last + 1), "%d %lld", &result, &took_ms),
                  2)
            << out;
        EXPECT_EQ(result, 0) << out;
        // Only a lower bound: the real sync adds its own time on top of the 300 ms.
        EXPECT_GE(took_ms, DELAY_MS) << "the sync was not delayed";
    }
    // Seed 5 matches the "save 5" case, so the fdatasync case that runs after it must leave that
    // file as it was.
    std::vector<float> samples(N_SAMPLES);
    generate_pink_noise(samples.data(), N_SAMPLES, 5);
    const std::vector<unsigned char> bytes = read_file_bytes(NOISE_FILE_NAME);
    ASSERT_EQ(bytes.size(), WAV_HEADER_SIZE + 4u * N_SAMPLES);
    EXPECT_EQ(std::memcmp(bytes.data() + WAV_HEADER_SIZE, samples.data(), 4u * N_SAMPLES), 0)
        << "the slow save did not save the run";
}

}  // namespace
