// White, pink and brown noise at any sample rate, each from a private
// pseudo-random generator (never the C library's rand(), which belongs to
// GenNoise's reproducible file).
//
// The generators run inside the audio callback: generate_colour allocates
// nothing, takes no lock and makes no system call. This unit is built with
// -ffp-contract=off -fno-fast-math, so a seed gives the same samples on
// every build.
#pragma once

#include "source.h"

#include <cstddef>
#include <cstdint>

// xoshiro256** (Blackman and Vigna): period 2^256 - 1, 64 bits a step. An
// all-zero state is the one state it cannot leave; the seeding functions
// never produce it.
struct NoiseRng {
    uint64_t s[4] = {0, 0, 0, 0};
};

// From the kernel's random pool (getrandom); false if the system refuses,
// and *rng is then left alone.
bool seed_noise_rng(NoiseRng *rng);
// Reproducible, for tests and benches: the seed expanded with splitmix64.
void seed_noise_rng_with(NoiseRng *rng, uint64_t seed);
// The next 64 bits.
uint64_t next_noise_random(NoiseRng *rng);
// Moves the generator 2^128 steps ahead: streams split this way never
// overlap in any practical length.
void jump_noise_rng(NoiseRng *rng);

// The filters' sizes: fixed, so that a generator is one plain value.
constexpr int COLOUR_MAX_SECTIONS = 40;  // first-order pole/zero pairs (pink)
constexpr int COLOUR_MAX_BIQUADS = 2;    // second-order sections (brown)
constexpr int COLOUR_FIR_TAPS = 9;       // the correction near Nyquist

// One first-order section y = b0 x + b1 x[-1] - a1 y[-1], in direct form I.
struct ColourSection {
    double b0 = 1, b1 = 0, a1 = 0;
    double x1 = 0, y1 = 0;
};

// One second-order section in direct form I.
struct ColourBiquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

struct ColourGenerator {
    NoiseColour colour = NOISE_WHITE;
    double rate = 48000;
    NoiseRng rng;
    // Converts a uniform draw to the filters' input, and the filters'
    // output to NOISE_RMS_DBFS.
    double input_scale = 1;
    double gain = 1;
    int section_count = 0;
    ColourSection sections[COLOUR_MAX_SECTIONS];
    int biquad_count = 0;
    ColourBiquad biquads[COLOUR_MAX_BIQUADS];
    // A short symmetric FIR on the white input, most recent input first.
    int fir_taps = 0;
    double fir[COLOUR_FIR_TAPS] = {};
    double fir_history[COLOUR_FIR_TAPS] = {};
};

// Designs the generator for `rate` (44100, 48000, 88200, 96000 or any other
// from 8000 up) and takes a copy of `rng` as its own. The output is mono
// float at NOISE_RMS_DBFS. NOISE_FILE is not generated here (the player
// reads the file): that generator writes silence.
void init_colour_generator(ColourGenerator *g, NoiseColour colour, double rate, const NoiseRng &rng);
// The next `frames` samples. No allocation, no lock, no system call.
void generate_colour(ColourGenerator *g, float *out, size_t frames);
