// When the system refuses threads (pthread_create wrapped at link time, in
// this test alone), every part of the program that starts one does the
// work on the calling thread instead, with the same result: the
// generator's segments, GenNoise started from the window, the console.
#include "gen_loop.h"
#include "gen_noise.h"
#include "noise.h"
#include "parallel.h"
#include "pink.h"
#include "support.h"
#include "temp_dir_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <vector>

// The linker's wrap option sends calls to pthread_create to the __wrap_ function below and binds
// this __real_ name to the system's own, so an attempt that is let through still starts a true
// thread.
extern "C" int __real_pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*body)(void *),
                                     void *arg);

namespace {

// Which attempts to start a thread fail, told by their number, counted from 0 since the last
// refuse().
enum Refusal {
    REFUSE_NONE,
    REFUSE_ALL,
    REFUSE_EVERY_OTHER,
    REFUSE_ALL_BUT_THE_FIRST,
    REFUSE_THE_FIRST,
};

// Atomic because threads may be started from several threads at once. Until a test sets a refusal,
// every attempt goes through.
std::atomic<int> refusal{REFUSE_NONE};
std::atomic<int> attempts{0};
std::atomic<int> refused{0};

// Decides by the attempt's number alone. With eight attempts, REFUSE_EVERY_OTHER turns down 0, 2,
// 4 and 6, so the first is refused and half of them succeed.
bool refuse_attempt(int n)
{
    switch (refusal.load()) {
    case REFUSE_ALL:
        return true;
    case REFUSE_EVERY_OTHER:
        return n % 2 == 0;
    case REFUSE_ALL_BUT_THE_FIRST:
        return n > 0;
    case REFUSE_THE_FIRST:
        return n == 0;
    default:
        return false;
    }
}

}  // namespace

extern "C" int __wrap_pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*body)(void *), void *arg)
{
    // fetch_add gives the count before the addition, so the first attempt is number 0. Attempts
    // that are let through count too.
    if (refuse_attempt(attempts.fetch_add(1))) {
        refused.fetch_add(1);
        // pthread_create reports failure by its return value, not through errno; EAGAIN is its
        // error for a lack of resources.
        return EAGAIN;
    }
    return __real_pthread_create(thread, attr, body, arg);
}

namespace {

struct RefusalCase {
    const char *name;
    Refusal refusal;
};

// REFUSE_NONE has no place here: the tests that go through these cases expect at least one refusal
// in each.
const RefusalCase CASES[] = {
    {"every thread refused", REFUSE_ALL},
    {"every other thread refused", REFUSE_EVERY_OTHER},
    {"all but the first refused", REFUSE_ALL_BUT_THE_FIRST},
    {"only the first refused", REFUSE_THE_FIRST},
};

// Zeroes the counts before it sets the new rule, so the numbering starts afresh. Going back to
// REFUSE_NONE clears them as well, so a test must read its counts first.
void refuse(Refusal how)
{
    attempts.store(0);
    refused.store(0);
    refusal.store(how);
}

struct HandedParts {
    std::atomic<uint64_t> samples{0};
};

// Adds up the lengths of the ranges handed on, atomically since segments may report from different
// threads.
void count_part(uint64_t begin, uint64_t end, void *context)
{
    static_cast<HandedParts *>(context)->samples.fetch_add(end - begin);
}

TEST(ThreadRefusal, SegmentsWithoutAThreadAreComputedOnTheCallingThread)
{
    // Not a multiple of the eight segments (8 * 50000 + 3), so they cannot all be of equal length.
    constexpr uint64_t COUNT = 400003;
    constexpr unsigned SEGMENTS = 8;
    std::vector<float> expected(COUNT);
    generate_pink_noise(expected.data(), COUNT, 17);
    for (const RefusalCase &c : CASES) {
        SCOPED_TRACE(c.name);
        // The filler makes samples that no segment wrote show up in the comparison with the
        // one-thread run.
        std::vector<float> got(COUNT, -7.0f);
        HandedParts parts;
        refuse(c.refusal);
        generate_pink_parallel(got.data(), COUNT, 17, SEGMENTS, PINK_WARMUP, count_part, &parts, nullptr);
        const int asked = attempts.load(), refusals = refused.load();
        refuse(REFUSE_NONE);
        EXPECT_EQ(asked, static_cast<int>(SEGMENTS)) << "the segments did not each ask for a thread";
        EXPECT_GT(refusals, 0);
        EXPECT_EQ(std::memcmp(expected.data(), got.data(), COUNT * sizeof(float)), 0)
            << "differs from the one-thread run";
        EXPECT_GE(parts.samples.load(), COUNT) << "a segment was never handed on";
    }
}

class ThreadRefusalSave : public InTempDir {};

// The whole file as it must be on disk: the header, then the one-thread generator's floats as raw
// bytes, four to a sample.
std::vector<unsigned char> expected_file(unsigned seed)
{
    std::vector<unsigned char> bytes(WAV_HEADER_SIZE);
    build_wav_header(bytes.data(), N_SAMPLES);
    std::vector<float> samples(N_SAMPLES);
    generate_pink_noise(samples.data(), N_SAMPLES, seed);
    const unsigned char *raw = reinterpret_cast<const unsigned char *>(samples.data());
    bytes.insert(bytes.end(), raw, raw + 4u * N_SAMPLES);
    return bytes;
}

const std::string SAVED_LINES = "\ngenPinkNoise():  Done writing WAV Header! \n"
                                "\ngenPinkNoise(): Done writing WAV file! Real_pink_noise.wav \n"
                                "\ngenPinkNoise(): Return code 0 \n";

TEST_F(ThreadRefusalSave, GenNoiseStillWritesTheExactFileAndItsLines)
{
    const std::vector<unsigned char> expected = expected_file(23);
    for (const RefusalCase &c : CASES) {
        SCOPED_TRACE(c.name);
        // Without this, the file left by the case before could pass for this one's.
        unlink(NOISE_FILE_NAME);
        int result = 1;
        refuse(c.refusal);
        const std::string out = capture_stdout([&] { result = save_pink_noise(23); });
        const int refusals = refused.load();
        refuse(REFUSE_NONE);
        // Refusing all but the first needs at least two attempts to refuse anything.
        EXPECT_GT(refusals, 0) << "no thread was asked for";
        EXPECT_EQ(result, GEN_OK);
        EXPECT_EQ(out, SAVED_LINES);
        EXPECT_TRUE(read_file_bytes(NOISE_FILE_NAME) == expected) << "the file is not exact";
    }
}

TEST_F(ThreadRefusalSave, AStartedGenNoiseWithoutAThreadWorksHereAndStillEndsThroughTheLoop)
{
    refuse(REFUSE_ALL);
    LoopWatch watch;
    watch.loop = g_main_loop_new(nullptr, FALSE);
    watch.loop_thread = pthread_self();
    bool started = false, done_on_return = false, running_on_return = false;
    const std::string out = capture_stdout([&] {
        started = start_gen_noise(24, nullptr, note_gen_end, &watch);
        // Read before the main loop has run, so a file of full length here was written during the
        // start call itself.
        done_on_return = read_file_bytes(NOISE_FILE_NAME).size() == WAV_HEADER_SIZE + 4u * N_SAMPLES;
        running_on_return = gen_noise_is_running();
        // The first run still counts as running until the loop delivers its end, so this start
        // must be turned down. Its seed differs, so a file written by it would fail the last
        // check.
        watch.second_start_refused = !start_gen_noise(25, nullptr, note_gen_end, &watch);
        const guint limit = g_timeout_add_seconds(20, stop_waiting, &watch);
        // With nothing started, no end would come and the loop would only wait for the time limit.
        if (started)
            g_main_loop_run(watch.loop);
        g_source_remove(limit);
        // Handles whatever is still pending without blocking, so that an end delivered twice would
        // be counted in watch.ends.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    });
    refuse(REFUSE_NONE);
    g_main_loop_unref(watch.loop);

    EXPECT_TRUE(started);
    EXPECT_TRUE(done_on_return) << "the work was not done on the calling thread";
    EXPECT_TRUE(running_on_return) << "the run was over before its end was delivered";
    EXPECT_TRUE(watch.second_start_refused);
    EXPECT_FALSE(watch.timed_out) << "the end never arrived";
    EXPECT_EQ(watch.ends, 1);
    EXPECT_TRUE(watch.end_on_loop_thread);
    EXPECT_FALSE(gen_noise_is_running());
    EXPECT_TRUE(watch.saved);
    EXPECT_EQ(watch.report.result, GEN_OK);
    EXPECT_EQ(watch.report.samples, uint64_t{N_SAMPLES});
    EXPECT_EQ(out, SAVED_LINES);
    EXPECT_TRUE(read_file_bytes(NOISE_FILE_NAME) == expected_file(24)) << "the file is not exact";
}

}  // namespace
