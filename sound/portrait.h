// A noise measured for the window: a few seconds of it as it plays (the
// file's own samples, or an endless generator's), through its band, in
// third-octave bands with the slope fitted, and its levels. What the
// spectrum picture draws and the heard level names: never the formula.
#pragma once

#include "analysis.h"
#include "levels.h"
#include "source.h"

#include <string>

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

// The ideal slope of a colour (the file is pink).
double ideal_slope_of(NoiseColour colour);

// Measures `seconds` of an endless colour, made at `rate` from `seed`,
// through the band of choice.
void portrait_of_colour(const NoiseChoice &choice, double rate, double seconds, uint64_t seed,
                        NoisePortrait *portrait);

// Measures samples already made (the noise file's), through the band.
void portrait_of_samples(const float *samples, size_t frames, double rate, const NoiseChoice &choice,
                         NoisePortrait *portrait);

// Reads up to `seconds` of a one-channel sound file and measures it; false
// when it cannot be read.
bool portrait_of_file(const char *path, double seconds, const NoiseChoice &choice, NoisePortrait *portrait);
