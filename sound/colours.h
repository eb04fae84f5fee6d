// White, pink and brown noise at any sample rate, each from a private
// pseudo-random generator (never the C library's rand(), which belongs to
// GenNoise's reproducible file).
//
// The generators run inside the audio callback: generate_colour allocates
// nothing, takes no lock and makes no system call. This unit is built with
// -ffp-contract=off -fno-fast-math, so a seed gives the same samples on
// every build.
#pragma once

#include "biquad.h"
#include "smpte.h"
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

// The filters' sizes: fixed, so that a generator is one plain value and the
// inner loops have constant bounds (their states then stay in registers).
constexpr int PINK_POLES = 16;       // one pole/zero pair per octave, 3 Hz up
constexpr int BROWN_BIQUADS = 2;     // the integrator on a 4th-order high-pass
constexpr int COLOUR_FIR_TAPS = 9;   // the correction near Nyquist

// The filter structures a design can choose; filter_block runs the one
// its generator's design chose.
enum ColourFilter {
    COLOUR_FILTER_GAIN = 0,  // white: the scaling alone, no FIR
    COLOUR_FILTER_POLES,     // the FIR, then parallel one-pole branches (the scaling folded in)
    COLOUR_FILTER_BIQUADS,   // the FIR, then biquads in cascade, then the scaling
    // The SMPTE reference's own generator (smpte.h) in place of the PRNG and
    // the filters, then the scaling: its samples are its standard's.
    COLOUR_FILTER_SMPTE,
};

struct ColourGenerator {
    NoiseColour colour = NOISE_WHITE;
    // Set by the colour's design; a colour without one is not generated
    // (silence).
    bool generated = false;
    ColourFilter filter = COLOUR_FILTER_GAIN;
    double rate = 48000;
    // The sloped colour's slope in dB per octave (slopes.cpp); the other
    // designs do not read it.
    double slope_db = 0;
    NoiseRng rng;
    // The low half of the last 64-bit draw, when only the high half was used:
    // a draw gives two samples, and the stream does not depend on how the
    // caller cuts it into blocks.
    uint32_t spare_draw = 0;
    bool has_spare_draw = false;
    // The filters' input is the draw itself, a signed 32-bit integer; this
    // takes a unit-variance white value to that scale.
    double draw_per_unit = 2147483648.0 / 1.7320508075688772;
    // A short symmetric FIR on the input, applied first; oldest input first.
    int fir_taps = 0;
    double fir[COLOUR_FIR_TAPS] = {};
    double fir_history[COLOUR_FIR_TAPS - 1] = {};
    // Pink: the cascade of pole/zero pairs, prod (1 - zero z^-1) / (1 - pole
    // z^-1), as it was designed, and as it runs: in parallel form,
    //   y = direct x + sum residue_k s_k,  s_k = pole_k s_k[-1] + x,
    // the output scaling folded into direct and the residues.
    double pink_pole[PINK_POLES] = {};
    double pink_zero[PINK_POLES] = {};
    double pink_residue[PINK_POLES] = {};
    double pink_direct = 0;
    double pink_state[PINK_POLES] = {};
    // Brown: two biquads, then the gain.
    Biquad biquads[BROWN_BIQUADS];
    int biquad_count = 0;
    // White, and brown after its biquads: the output scaling.
    double gain = 0;
    // The SMPTE reference, and its filters alone at rest, for measuring
    // them by their impulse response.
    SmpteGenerator smpte;
    SmpteState smpte_probe;
};

// The colours' designs, named by their rows (tables.h): each fills in the
// filters for g->rate and chooses g->filter. The output's scaling to
// NOISE_RMS_DBFS is worked out afterwards from the design's impulse
// response, whatever the design.
void design_white_colour(ColourGenerator *g);
void design_pink_colour(ColourGenerator *g);
void design_brown_colour(ColourGenerator *g);
// The SMPTE reference is made at its standard's level, not at
// NOISE_RMS_DBFS: scaled so that the default Level, SMPTE_UNITY_LEVEL_DB,
// plays its standard's samples.
void design_smpte_colour(ColourGenerator *g);
// In slopes.cpp: +3.01 and +6.02 dB per octave, and g->slope_db.
void design_blue_colour(ColourGenerator *g);
void design_violet_colour(ColourGenerator *g);
void design_slope_colour(ColourGenerator *g);

// The pieces the designs share. The digital real pole (or zero) whose
// section is exactly an analog first-order corner at u = a, u = 2 sin(w/2).
double colour_pole_for_corner(double a);
// The near-Nyquist FIR correction: sinc(w/2)^power in amplitude.
void design_colour_fir(ColourGenerator *g, double power);
// pink_pole and pink_zero (the cascade) into pink_direct and pink_residue
// (the parallel form that runs).
void colour_poles_to_parallel(ColourGenerator *g);

// Designs the generator for `rate` (44100, 48000, 88200, 96000 or any other
// from 8000 up) and takes a copy of `rng` as its own. The output is mono
// float at NOISE_RMS_DBFS. A colour whose row has no design (NOISE_FILE: the
// player reads the file) or no row at all writes silence.
void init_colour_generator(ColourGenerator *g, NoiseColour colour, double rate, const NoiseRng &rng);
// The same with the slope in dB per octave that the sloped colour's design
// reads (any from -6.02 to +6.02; the program offers the half-dB grid).
void init_sloped_colour_generator(ColourGenerator *g, NoiseColour colour, double slope_db, double rate,
                                  const NoiseRng &rng);
// The generator's design alone, by its function, at `rate` and `slope_db`,
// scaled to NOISE_RMS_DBFS: for a design without a row of its own.
void init_colour_generator_with(ColourGenerator *g, void (*design)(ColourGenerator *), double slope_db,
                                double rate, const NoiseRng &rng);
// The next `frames` samples. No allocation, no lock, no system call.
void generate_colour(ColourGenerator *g, float *out, size_t frames);
// How many samples the generator's noise takes to repeat: 0 for the
// noises that never do, the period for the SMPTE reference.
size_t colour_period(const ColourGenerator *g);
// Moves a noise that repeats a third of its period on, for the second
// signal of wide stereo, which then shares no stretch with the first. Not
// half: the SMPTE generator's numbers half a period apart are the first's
// with their top bit turned over, and its pink there is half correlated.
// The other noises are left as they are, their second generator being
// independent already. Off the audio thread: it makes and drops the third.
void move_a_third_of_a_period_on(ColourGenerator *g);

// One step of the generator's filters on a given input (unit variance
// white in, NOISE_RMS_DBFS out), without the PRNG: for measuring the
// filters by their impulse response.
double colour_filter_step(ColourGenerator *g, double white);
// Puts the filters back at rest, keeping the design and the PRNG.
void reset_colour_states(ColourGenerator *g);
// The same over a block of n inputs (unit-variance white in).
void filter_colour_block(ColourGenerator *g, const double *white, double *out, size_t n);
