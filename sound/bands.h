// The calibration bands, cut out of a noise and brought back to the noise's
// full-range loudness: the speaker's range, 500 Hz - 2 kHz, the subwoofer's,
// 20 - 80 Hz, and the octave and third-octave bands an equaliser is set
// with (IEC 61260-1, base ten).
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

// The design the speaker and subwoofer bands' rows name: a fourth-order
// Chebyshev high-pass at low_hz and low-pass at high_hz, for f->rate.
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

// One band of a series of 1/fraction-octave bands (fraction 1 or 3), as
// IEC 61260-1 defines them in base ten: G = 10^0.3, the exact centre
// 1000 G^(x/fraction) Hz, the edges a half band either side of it, and the
// nominal centre the standard names it by (31.5 Hz, 1.25 kHz), in tenths
// of a hertz so that it is exact.
struct FractionalBand {
    int fraction = 3;
    int x = 0;  // 0 at 1 kHz
    double centre_hz = 1000, low_hz = 0, high_hz = 0;
    long nominal_tenths = 10000;
};

// The series offered: octaves at 31.5 Hz ... 16 kHz, third-octaves at
// 20 Hz ... 20 kHz.
constexpr int OCTAVE_BANDS = 10;
constexpr int THIRD_OCTAVE_BANDS = 31;
// Band `position` of a series, from 0 at its lowest; false, and *out left
// alone, for a fraction or position outside the series offered.
bool fractional_band(int fraction, int position, FractionalBand *out);
// The design the octave and third-octave bands' rows name: a class 1
// band-pass over [low_hz, high_hz] for f->rate (see bands.cpp).
void design_butterworth_band(BandFilter *f, double low_hz, double high_hz);
