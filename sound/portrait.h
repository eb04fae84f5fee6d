// A noise measured for the window: a few seconds of it as it plays (the
// file's own samples, or an endless generator's), through its band, in
// third-octave bands with the slope fitted, and its levels. What the
// spectrum picture draws and the heard level names: never the formula.
#pragma once

#include "analysis.h"
#include "levels.h"
#include "source.h"

#include <string>
#include <vector>

struct NoisePortrait {
    bool measured = false;
    NoiseChoice choice;
    double rate = 0;
    BandLevels bands;          // 20 Hz to 20 kHz, as far as the rate goes
    double ideal_slope = 0;    // the colour's: -3.01, -6.02 or 0 dB per octave
    double fit_from_hz = 0;    // the fit's range: 25 Hz - 16 kHz, or the band's inside
    double fit_to_hz = 0;
    SlopeFit fit;
    NoiseLevels levels;        // at 0 dB; one speaker's
};

// The ideal slope of a colour, from its row (the file is pink); 0 for an
// id without a row.
double ideal_slope_of(NoiseColour colour);

// Each takes the samples into `scratch`, which the caller keeps from one
// portrait to the next: a program that measures after every save then
// holds one buffer, instead of a new one of some megabytes each time.

// Measures `seconds` of an endless colour, made at `rate` from `seed`,
// through the band of choice.
void portrait_of_colour(const NoiseChoice &choice, double rate, double seconds, uint64_t seed,
                        std::vector<float> *scratch, NoisePortrait *portrait);

// Measures the samples in *samples (the noise file's), through the band,
// which filters them in place.
void portrait_of_samples(std::vector<float> *samples, double rate, const NoiseChoice &choice,
                         NoisePortrait *portrait);

// Reads up to `seconds` of a one-channel sound file and measures it; false
// when it cannot be read.
bool portrait_of_file(const char *path, double seconds, const NoiseChoice &choice, std::vector<float> *scratch,
                      NoisePortrait *portrait);
