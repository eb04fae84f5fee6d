// Levels of a block of samples, in dB relative to full scale (1.0).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// How many samples lie beyond full scale once turned down by whole dB:
// beyond[k] counts those with a magnitude above 10^(k/20), for k from 0 to
// CLIP_STEPS - 1, so that the window can say what any level of its slider
// (0 to -60 dB) makes of the file without reading it again.
constexpr int CLIP_STEPS = 61;

struct NoiseLevels {
    double rms_db = -std::numeric_limits<double>::infinity();  // -inf for silence or no samples
    double peak_db = -std::numeric_limits<double>::infinity();
    uint64_t count = 0;
    uint64_t beyond[CLIP_STEPS] = {};
};

// A level in dB as a linear gain, 10^(dB/20): the one conversion the
// program makes, for the slider, the export, the media controls' volume
// and the thresholds above.
inline double linear_of_db(double db)
{
    return std::pow(10.0, db / 20.0);
}

NoiseLevels measure_noise_levels(const float *samples, uint64_t count);

// The same, gathered piece by piece, for samples that arrive a piece at a
// time (a file decoded while it plays).
struct LevelTally {
    double sum_of_squares = 0.0;
    float peak = 0.0f;
    NoiseLevels levels;  // the counts so far; the levels once tallied_levels says
};
void tally_levels(LevelTally *tally, const float *samples, uint64_t count);
NoiseLevels tallied_levels(const LevelTally &tally);

// The share of the samples (0 to 1) beyond full scale at a gain of gain_db
// (at most 0), from the counts of whole dB at or below it.
double share_beyond_full_scale(const NoiseLevels &levels, double gain_db);
