// A noise measured for the window: a few seconds of it as it plays (the
// file's own samples, or an endless generator's), through its band, in
// third-octave bands with the slope fitted, and its levels. What the
// spectrum picture draws and the heard level names: never the formula.
#pragma once

#include "analysis.h"
#include "levels.h"
#include "shape.h"
#include "source.h"

#include <string>
#include <vector>

// What makes an endless noise beyond its choice: the sloped colour's slope
// and the octaves' gains. The drift is not pictured: the picture shows what
// the controls are set to, not where the wander has taken them.
struct NoiseShaping {
    double slope_db = 0;
    double shape_db[SHAPE_BANDS] = {};
};

struct NoisePortrait {
    bool measured = false;
    NoiseChoice choice;
    NoiseShaping shaping;
    double rate = 0;
    BandLevels bands;          // 20 Hz to 20 kHz, as far as the rate goes
    double ideal_slope = 0;    // the colour's, or the slope chosen: -3.01 for pink
    // Some octave's gain is not 0: the ideal line is the colour's through
    // the shape, and the fit is of the bands to that line.
    bool shaped = false;
    ShapeDesign shape;
    double fit_from_hz = 0;    // the fit's range: 25 Hz - 16 kHz, or the band's inside
    double fit_to_hz = 0;
    // Unshaped, the straight line fitted; shaped, the shaped line placed
    // where the bands lie on average (its slope the colour's own).
    SlopeFit fit;
    NoiseLevels levels;        // at 0 dB; one speaker's
};

// The ideal level of the third-octave band at `hz`: the colour's line
// through the fit's level at 1 kHz and, when shaped, the shape's response
// taken over that band.
double portrait_ideal_db(const NoisePortrait &p, double hz);

// Each takes the samples into `scratch`, which the caller keeps from one
// portrait to the next: a program that measures after every save then
// holds one buffer, instead of a new one of some megabytes each time.

// Measures `seconds` of an endless colour, made at `rate` from `seed`,
// through the band of choice and shaped.
void portrait_of_colour(const NoiseChoice &choice, const NoiseShaping &shaping, double rate, double seconds,
                        uint64_t seed, std::vector<float> *scratch, NoisePortrait *portrait);

// Measures the samples in *samples (the noise file's), through the band,
// which filters them in place.
void portrait_of_samples(std::vector<float> *samples, double rate, const NoiseChoice &choice,
                         NoisePortrait *portrait);

// Reads up to `seconds` of a one-channel sound file and measures it; false
// when it cannot be read.
bool portrait_of_file(const char *path, double seconds, const NoiseChoice &choice, std::vector<float> *scratch,
                      NoisePortrait *portrait);
