// Small helpers shared by the sound tests: a seeded colour run, long runs
// measured block by block, and the third-octave bands one octave outside
// an edge.
#pragma once

#include "analysis.h"
#include "colours.h"
#include "shape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

// `seconds` of `colour` at `rate` from a fixed seed.
inline std::vector<float> colour_run(NoiseColour colour, double rate, double seconds, uint64_t seed)
{
    NoiseRng rng;
    seed_noise_rng_with(&rng, seed);
    ColourGenerator g;
    init_colour_generator(&g, colour, rate, rng);
    std::vector<float> out(static_cast<size_t>(seconds * rate));
    generate_colour(&g, out.data(), out.size());
    return out;
}

inline double ideal_slope(NoiseColour colour)
{
    // 10 log10(2) per octave for each power of 1/f.
    const double per_power = 10.0 * std::log10(2.0);
    return colour == NOISE_PINK || colour == NOISE_FILE ? -per_power : colour == NOISE_BROWN ? -2 * per_power : 0;
}

// The level of a band [low, high] from a PSD, as a spectral density in dB.
inline double density_db(const std::vector<double> &psd, double rate, size_t fft_size, double low, double high)
{
    return 10.0 * std::log10(band_power_from_psd(psd, rate, fft_size, low, high) / (high - low));
}

// The third-octave band around `centre` (exact centres, base ten).
inline void third_octave_edges(double centre, double *low, double *high)
{
    *low = centre * std::pow(10.0, -0.05);
    *high = centre * std::pow(10.0, 0.05);
}

// The exact centre of the shape's octave `band` (0 for 31.5 Hz).
inline double shape_exact_centre(int band)
{
    return 1000.0 * std::pow(10.0, 0.3 * (band - 5));
}

// Third-octave bands of a shaped noise against its colour's line (slope_db
// per octave) plus the shape's gains: each octave's centre band within
// 0.75 dB of the line plus its gain, and the bands between two centres
// between their gains within 0.5 dB, all measured from the mean distance
// at the centres (the makeup moves the whole line). The worst centre's
// distance, for the figures.
inline double expect_on_shaped_line(const BandLevels &bands, double slope_db, const double *gains_db)
{
    std::vector<double> off;
    for (size_t i = 0; i < bands.level_db.size(); ++i)
        off.push_back(bands.level_db[i] - slope_db * std::log2(bands.exact_hz[i] / 1000));
    std::vector<size_t> centre_band(SHAPE_BANDS);
    double offset = 0;
    for (int j = 0; j < SHAPE_BANDS; ++j) {
        for (size_t i = 0; i < bands.exact_hz.size(); ++i)
            if (std::fabs(std::log2(bands.exact_hz[i] / shape_exact_centre(j))) < 0.01)
                centre_band[j] = i;
        offset += off[centre_band[j]] - gains_db[j];
    }
    offset /= SHAPE_BANDS;
    double worst = 0;
    for (int j = 0; j < SHAPE_BANDS; ++j) {
        const double at = off[centre_band[j]] - offset;
        EXPECT_NEAR(at, gains_db[j], 0.75) << SHAPE_BAND_NAMES[j];
        worst = std::fmax(worst, std::fabs(at - gains_db[j]));
        if (j + 1 == SHAPE_BANDS)
            break;
        for (size_t i = centre_band[j] + 1; i < centre_band[j + 1]; ++i) {
            const double between = off[i] - offset;
            EXPECT_GE(between, std::fmin(gains_db[j], gains_db[j + 1]) - 0.5) << bands.centre_hz[i] << " Hz";
            EXPECT_LE(between, std::fmax(gains_db[j], gains_db[j + 1]) + 0.5) << bands.centre_hz[i] << " Hz";
        }
    }
    return worst;
}
