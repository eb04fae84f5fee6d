// The spectrum picture's measurement: it reads the noise file through the
// one reader, so nothing at the file's name holds it, and it leaves out the
// time a band's filters take to settle.
#include "colours.h"
#include "noise.h"
#include "portrait.h"
#include "temp_dir_fixture.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <cmath>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

class NoisePortraitFile : public InTempDir {};

struct Reading {
    std::atomic<bool> done{false};
    bool read = true;
    NoisePortrait portrait;
};

void *read_portrait(void *arg)
{
    Reading *reading = static_cast<Reading *>(arg);
    std::vector<float> scratch;
    reading->read = portrait_of_file(NOISE_FILE_NAME, 30.0, NoiseChoice{}, &scratch, &reading->portrait);
    reading->done.store(true);
    return nullptr;
}

TEST_F(NoisePortraitFile, WhatIsNotARegularFileIsRefusedAtOnce)
{
    const struct {
        const char *name;
        bool (*make)(void);
    } things[] = {
        {"a FIFO", [] { return mkfifo(NOISE_FILE_NAME, 0644) == 0; }},
        {"a folder", [] { return mkdir(NOISE_FILE_NAME, 0755) == 0; }},
        {"a link to a character device", [] { return symlink("/dev/zero", NOISE_FILE_NAME) == 0; }},
    };
    for (const auto &thing : things) {
        SCOPED_TRACE(thing.name);
        unlink(NOISE_FILE_NAME);
        rmdir(NOISE_FILE_NAME);
        ASSERT_TRUE(thing.make());
        Reading reading;
        pthread_t reader;
        const gint64 started = g_get_monotonic_time();
        ASSERT_EQ(pthread_create(&reader, nullptr, read_portrait, &reading), 0);
        while (!reading.done.load() && g_get_monotonic_time() - started < 2 * G_USEC_PER_SEC)
            g_usleep(1000);
        const gint64 took = g_get_monotonic_time() - started;
        if (!reading.done.load()) {
            // A reader stuck in the FIFO's open is let go by a writer that
            // comes and goes, so that the test ends.
            const int writer = open(NOISE_FILE_NAME, O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                close(writer);
        }
        pthread_join(reader, nullptr);
        EXPECT_LT(took, G_USEC_PER_SEC) << "the portrait waited on what stands at the name";
        EXPECT_FALSE(reading.read);
        EXPECT_FALSE(reading.portrait.measured);
    }
    unlink(NOISE_FILE_NAME);
    rmdir(NOISE_FILE_NAME);
}

// Quiet white noise, seeded, with `offset` added: a step at the very
// start, which a band's filters answer with a transient until they settle.
std::vector<float> quiet_noise(double rate, double seconds, float offset)
{
    NoiseRng rng;
    seed_noise_rng_with(&rng, 27);
    std::vector<float> samples(static_cast<size_t>(rate * seconds));
    for (float &sample : samples) {
        const double uniform = static_cast<double>(next_noise_random(&rng) >> 11) * 0x1p-53;
        sample = offset + static_cast<float>(0.02 * (uniform - 0.5));
    }
    return samples;
}

TEST(NoisePortrait, ABandsFiltersSettlingIsNotMeasured)
{
    const double rate = 48000.0;
    for (NoiseBand band : {BAND_SPEAKER, BAND_SUB}) {
        SCOPED_TRACE(noise_band_name(band));
        NoiseChoice choice;
        choice.noise = NOISE_PINK;
        choice.band = band;
        std::vector<float> steady = quiet_noise(rate, 10.0, 0.0f);
        std::vector<float> stepped = quiet_noise(rate, 10.0, 0.5f);
        NoisePortrait without_step, with_step;
        portrait_of_samples(&steady, rate, choice, &without_step);
        portrait_of_samples(&stepped, rate, choice, &with_step);
        ASSERT_TRUE(without_step.measured && with_step.measured);
        // The band passes no offset once settled: the picture of the noise
        // with a step at its start is the picture of the noise alone.
        EXPECT_NEAR(with_step.levels.peak_db, without_step.levels.peak_db, 1.0);
        EXPECT_NEAR(with_step.levels.rms_db, without_step.levels.rms_db, 0.5);
        ASSERT_EQ(with_step.bands.power_db.size(), without_step.bands.power_db.size());
        for (size_t i = 0; i < with_step.bands.power_db.size(); ++i)
            EXPECT_NEAR(with_step.bands.power_db[i], without_step.bands.power_db[i], 1.0)
                << with_step.bands.centre_hz[i] << " Hz";
    }
}

}  // namespace
