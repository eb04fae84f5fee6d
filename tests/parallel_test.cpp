// Generation on several cores against the one-thread run, bit for bit.
#include "noise.h"
#include "parallel.h"
#include "pink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The parts as they were handed on, from whichever thread, with a copy of
// what they held at that moment, as a writer would have written it.
struct PartLog {
    std::mutex lock;
    const float *out;
    std::vector<float> written;
    std::vector<int> times_handed;
};

void log_part(uint64_t begin, uint64_t end, void *context)
{
    PartLog *log = static_cast<PartLog *>(context);
    std::lock_guard<std::mutex> hold(log->lock);
    for (uint64_t i = begin; i < end; ++i) {
        log->written[i] = log->out[i];
        ++log->times_handed[i];
    }
}

struct ParallelCase {
    const char *name;
    uint64_t count;
    unsigned segments;
    uint64_t warmup;
    std::vector<unsigned> seeds;
    bool must_recompute;
};

void expect_same_as_one_thread(const ParallelCase &c, unsigned seed)
{
    std::vector<float> expected(c.count + 1, -7.0f), got(c.count + 1, -7.0f);
    generate_pink_noise(expected.data(), c.count, seed);
    PartLog log;
    log.out = got.data();
    log.written.assign(c.count, -7.0f);
    log.times_handed.assign(c.count, 0);
    ParallelPinkStats stats = {0, 0};
    generate_pink_parallel(got.data(), c.count, seed, c.segments, c.warmup, log_part, &log, &stats);
    EXPECT_EQ(std::memcmp(expected.data(), got.data(), got.size() * sizeof(float)), 0)
        << "seed " << seed << ": differs from the one-thread run (or wrote past the end)";
    // What a writer wrote last for each sample is the true sample.
    EXPECT_TRUE(c.count == 0 || std::memcmp(expected.data(), log.written.data(), c.count * sizeof(float)) == 0)
        << "seed " << seed << ": a part was handed on before its samples were final and not again after";
    for (uint64_t i = 0; i < c.count; ++i)
        ASSERT_GE(log.times_handed[i], 1) << "sample " << i << " was never handed on";
    if (c.must_recompute) {
        EXPECT_GT(stats.recomputed, 0u) << "the boundary check never failed, so the recompute path did not run";
    }
}

TEST(ParallelPink, EqualsTheOneThreadRunBitForBit)
{
    const std::vector<unsigned> many = {0u, 1u, 2u, 42u, 1766365169u, 4294967295u, 77u, 123456789u, 31337u, 9u};
    const ParallelCase cases[] = {
        {"the whole store on 15 segments", N_SAMPLES, 15, PINK_WARMUP, many, false},
        {"the whole store on 2 segments", N_SAMPLES, 2, PINK_WARMUP, {5u, 6u}, false},
        {"a count that does not divide evenly", 1000003, 7, PINK_WARMUP, {3u, 4u}, false},
        {"a prime count on 16 segments", 262147, 16, PINK_WARMUP, {8u}, false},
        {"no samples", 0, 4, PINK_WARMUP, {1u}, false},
        {"one sample", 1, 4, PINK_WARMUP, {1u}, false},
        {"two samples", 2, 4, PINK_WARMUP, {1u}, false},
        {"fewer samples than one warm-up", 1000, 4, PINK_WARMUP, {1u, 2u}, false},
        {"one segment", 100000, 1, PINK_WARMUP, {2u}, false},
        {"a warm-up too short to converge", 400000, 8, 16, {11u, 12u}, true},
        {"no warm-up at all", 400000, 8, 0, {13u}, true},
    };
    for (const ParallelCase &c : cases) {
        SCOPED_TRACE(c.name);
        for (unsigned seed : c.seeds)
            expect_same_as_one_thread(c, seed);
    }
}

TEST(ParallelPink, SegmentsFollowTheCoresAndTheCount)
{
    EXPECT_GE(pink_segments_for(N_SAMPLES), 1u);
    EXPECT_LE(pink_segments_for(N_SAMPLES), 16u);
    EXPECT_EQ(pink_segments_for(1000), 1u) << "a count shorter than a warm-up is not worth sharing";
    EXPECT_EQ(pink_segments_for(0), 1u);
}

// The store's own default, as the program starts: a test fixture that sets
// the count would hide a wrong one.
TEST(SampleStore, HoldsOneHundredSecondsAt44100FromTheStart)
{
    EXPECT_EQ(lfa_eleNum, 4410000u);
    EXPECT_EQ(N_SAMPLES, 4410000);
    EXPECT_EQ(sizeof lfa_pink_noise, 4u * 4410000u);
}

}  // namespace
