// Levels of a block of samples, in dB relative to full scale (1.0).
#pragma once

#include <cstdint>
#include <limits>

struct NoiseLevels {
    double rms_db = -std::numeric_limits<double>::infinity();  // -inf for silence or no samples
    double peak_db = -std::numeric_limits<double>::infinity();
};

NoiseLevels measure_noise_levels(const float *samples, uint64_t count);
