// The spectrum picture's measurement: it reads the noise file through the
// one reader, so nothing at the file's name holds it, and it leaves out the
// time a band's filters take to settle.
#include "colours.h"
#include "noise.h"
#include "portrait.h"
#include "temp_dir_fixture.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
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

struct PicturedCase {
    NoiseColour noise;
    double slope_db;
    double gains_db[SHAPE_BANDS];
    double line_slope;  // the colour's own line, that the shape lies on
};

// What the controls set is what is pictured: the sloped noise at its slope
// (not at the row's 0 dB per octave), and a shape through its gains. The
// bands are held to the colour's line plus each octave's gain at the
// octave's centre, as a person reads the picture; the drawn line passes
// through the same gains; the worst band is near the drawn line.
TEST(NoisePortrait, TheSlopeAndTheShapeChosenArePictured)
{
    const PicturedCase cases[] = {
        {NOISE_SLOPE, -4.5, {0}, -4.5},
        {NOISE_SLOPE, 1.5, {0}, 1.5},
        {NOISE_PINK, 0, {6, -6, 0, 0, 0, 0, 0, 0, 3, -3}, -3.0103},
        {NOISE_SLOPE, -4.5, {0, 0, 0, 0, -6, 6, 0, 0, 0, 0}, -4.5},
        {NOISE_BROWN, 2.5, {0, 0, 12, -12, 0, 0, 0, 0, 0, 0}, -6.0206},
    };
    for (const PicturedCase &c : cases) {
        NoiseChoice choice;
        choice.noise = c.noise;
        NoiseShaping shaping;
        shaping.slope_db = c.slope_db;
        std::copy(c.gains_db, c.gains_db + SHAPE_BANDS, shaping.shape_db);
        SCOPED_TRACE(std::string(noise_colour_name(c.noise)) + " at " + std::to_string(c.slope_db));
        std::vector<float> scratch;
        NoisePortrait p;
        portrait_of_colour(choice, shaping, 48000, 30, 5, &scratch, &p);
        ASSERT_TRUE(p.measured);
        EXPECT_EQ(p.ideal_slope, c.line_slope);
        const bool shaped = !shape_all_flat(c.gains_db);
        EXPECT_EQ(p.shaped, shaped);
        if (!shaped) {
            EXPECT_NEAR(p.fit.slope_db_per_octave, c.line_slope, 0.15);
            EXPECT_NEAR(portrait_ideal_db(p, 8000) - portrait_ideal_db(p, 1000), 3 * c.line_slope, 1e-9);
            continue;
        }
        double measured_off[SHAPE_BANDS], drawn_off[SHAPE_BANDS], measured_mean = 0, drawn_mean = 0;
        for (int j = 0; j < SHAPE_BANDS; ++j) {
            const double centre = 1000.0 * std::pow(10.0, 0.3 * (j - 5));
            const double line = c.line_slope * std::log2(centre / 1000.0) + c.gains_db[j];
            for (size_t i = 0; i < p.bands.exact_hz.size(); ++i)
                if (std::fabs(p.bands.exact_hz[i] / centre - 1) < 0.01)
                    measured_off[j] = p.bands.level_db[i] - line;
            drawn_off[j] = portrait_ideal_db(p, centre) - line;
            measured_mean += measured_off[j] / SHAPE_BANDS;
            drawn_mean += drawn_off[j] / SHAPE_BANDS;
        }
        for (int j = 0; j < SHAPE_BANDS; ++j) {
            // Half a minute's lowest bands scatter by some tenths of a dB.
            EXPECT_NEAR(measured_off[j], measured_mean, 1.0) << SHAPE_BAND_NAMES[j];
            EXPECT_NEAR(drawn_off[j], drawn_mean, 0.75) << SHAPE_BAND_NAMES[j];
        }
        // The drawn line sits where the bands are.
        EXPECT_NEAR(drawn_mean, measured_mean, 0.5);
        EXPECT_LT(p.fit.worst_deviation_db, 1.5);
        EXPECT_GT(p.fit.bands, 25);
        std::printf("%s at %+.1f, shaped: the worst band %.2f dB from the drawn line\n", noise_colour_name(c.noise),
                    c.slope_db, p.fit.worst_deviation_db);
    }
}

}  // namespace
