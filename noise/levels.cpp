#include "levels.h"

#include <cmath>

NoiseLevels measure_noise_levels(const float *samples, uint64_t count)
{
    double sum_of_squares = 0.0;
    float peak = 0.0f;
    for (uint64_t i = 0; i < count; ++i) {
        const double x = samples[i];
        sum_of_squares += x * x;
        const float magnitude = std::fabs(samples[i]);
        if (magnitude > peak)
            peak = magnitude;
    }
    const double rms = count > 0 ? std::sqrt(sum_of_squares / static_cast<double>(count)) : 0.0;
    return NoiseLevels{20.0 * std::log10(rms), 20.0 * std::log10(static_cast<double>(peak))};
}
