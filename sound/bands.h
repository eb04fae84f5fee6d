// The calibration bands: the speaker's range, 500 Hz - 2 kHz, and the
// subwoofer's, 20 - 80 Hz, cut out of a noise and brought back to the
// noise's full-range loudness.
#pragma once

#include "source.h"

#include <cstddef>

constexpr int BAND_MAX_BIQUADS = 4;

// One second-order section in direct form I, in double.
struct BandBiquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

// One channel's filter: run one per channel.
struct BandFilter {
    NoiseBand band = BAND_FULL;
    double rate = 48000;
    int biquad_count = 0;  // 0 for BAND_FULL: the identity
    BandBiquad biquads[BAND_MAX_BIQUADS];
    // Brings the band's RMS to the full-range RMS of the noise it filters.
    double makeup_gain = 1;
};

// Designs the band for `rate`, with its states at rest. The makeup gain makes
// the band's RMS equal to the full-range RMS of `colour` (NOISE_FILE is
// taken with the file's own pink spectrum).
void init_band_filter(BandFilter *f, NoiseBand band, NoiseColour colour, double rate);
// Filters samples[0], samples[stride], ... samples[(frames-1)*stride] in
// place. BAND_FULL leaves the samples untouched, bit for bit. No allocation,
// no lock, no system call.
void run_band_filter(BandFilter *f, float *samples, size_t frames, size_t stride);
// Sets the states back to rest, keeping the design.
void reset_band_filter(BandFilter *f);
// The edges of a band in hertz (0, 0 for BAND_FULL).
void noise_band_edges(NoiseBand band, double *low_hz, double *high_hz);
