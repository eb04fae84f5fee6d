// The reference pink noise of SMPTE ST 2095-1: band-limited to 10 Hz -
// 22.4 kHz, -21.5 dBFS RMS (-18.5 dB AES), peaks held at -9.5 dBFS, and the
// same samples on every machine, because every step of it is fixed by the
// standard: its pseudo-random generator, its pink filter and its band
// limits. It repeats after one period of its generator (2^19 samples, 2^20
// above 48 kHz), as the standard's own files do.
//
// generate_smpte runs inside the audio callback: it allocates nothing, takes
// no lock and makes no system call. init_smpte_generator runs one whole
// period first, so it belongs off the audio thread. Built with
// -ffp-contract=off -fno-fast-math, in double precision throughout.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int SMPTE_PINK_POLES = 5;
constexpr int SMPTE_SECTIONS = 4;  // two high-pass, then two low-pass

// One second-order section's coefficients; it runs in direct form II, the
// form the standard's generator uses: w = x - a1 w1 - a2 w2,
// y = b0 w + b1 w1 + b2 w2.
struct SmpteSection {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// Everything that changes from sample to sample.
struct SmpteState {
    // The linear congruential generator: seed = (1664525 seed + step) mod
    // period, the period a power of two.
    uint32_t seed = 0;
    double lowpass[SMPTE_PINK_POLES] = {};
    double previous_white = 0;
    double w[SMPTE_SECTIONS][2] = {};  // each section's w1, w2
};

struct SmpteGenerator {
    double rate = 48000;
    uint32_t period = 0;
    uint32_t step = 0;
    double white_scale = 0;  // 2 / (period - 1)
    SmpteSection sections[SMPTE_SECTIONS];
    double peak = 0;  // 10^(-9.5/20)
    SmpteState now;
    // Where each period starts: after the first, the filters' states come
    // back to within rounding of it, and each period starts from it again,
    // so that every period is the same sample for sample.
    SmpteState period_start;
};

// The generator's period in samples at `rate`.
size_t smpte_period(double rate);
// Designs the generator for `rate` and runs it through one whole period,
// so that its first sample is the first of a period in steady state: what
// follows repeats exactly every smpte_period(rate) samples.
void init_smpte_generator(SmpteGenerator *g, double rate);
// The next `frames` samples, at the standard's level. No allocation, no
// lock, no system call.
void generate_smpte(SmpteGenerator *g, float *out, size_t frames);
// The same in double, as the standard computes them.
void generate_smpte_double(SmpteGenerator *g, double *out, size_t frames);

// The standard's filters alone (the pink network and the band limits,
// without the generator and the peak hold) over n given inputs, from and
// into `state`: for measuring them by their impulse response.
void filter_smpte_block(const SmpteGenerator *g, SmpteState *state, const double *in, double *out, size_t n);

// The standard's level: -21.5 dBFS RMS, which is -18.5 dB AES.
constexpr double SMPTE_RMS_DBFS = -21.5;
// The Level (the window's default) at which its samples play as they are.
constexpr double SMPTE_UNITY_LEVEL_DB = -22.0;
