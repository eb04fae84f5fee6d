// Small helpers shared by the sound tests: a seeded colour run, long runs
// measured block by block, and the third-octave bands one octave outside
// an edge.
#pragma once

#include "analysis.h"
#include "colours.h"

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
