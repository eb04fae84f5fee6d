// The calibration bands: the speaker's range, 500 Hz - 2 kHz, and the
// subwoofer's, 20 - 80 Hz, cut out of a noise and brought back to the
// noise's full-range loudness.
#pragma once

#include "biquad.h"
#include "source.h"

#include <cstddef>

constexpr int BAND_MAX_BIQUADS = 4;

// One channel's filter: run one per channel.
struct BandFilter {
    NoiseBand band = BAND_FULL;
    double rate = 48000;
    int biquad_count = 0;  // 0: the identity (BAND_FULL)
    Biquad biquads[BAND_MAX_BIQUADS];
    // Brings the band's RMS to the full-range RMS of the noise it filters.
    double makeup_gain = 1;
};

// The design the calibration bands' rows name: a fourth-order Chebyshev
// high-pass at low_hz and low-pass at high_hz, for f->rate.
void design_chebyshev_band(BandFilter *f, double low_hz, double high_hz);

// Designs the band for `rate` as its row says, with its states at rest; a
// band whose row has no design, or that has no row, is the identity. The makeup gain makes
// the band's RMS equal to the full-range RMS of `colour` (NOISE_FILE is
// taken with the file's own pink spectrum).
void init_band_filter(BandFilter *f, NoiseBand band, NoiseColour colour, double rate);
// Filters samples[0], samples[stride], ... samples[(frames-1)*stride] in
// place. BAND_FULL leaves the samples untouched, bit for bit. No allocation,
// no lock, no system call.
void run_band_filter(BandFilter *f, float *samples, size_t frames, size_t stride);
// Sets the states back to rest, keeping the design.
void reset_band_filter(BandFilter *f);
// The edges of a band in hertz, from its row (0, 0 for BAND_FULL and for a
// band without a row).
void noise_band_edges(NoiseBand band, double *low_hz, double *high_hz);
