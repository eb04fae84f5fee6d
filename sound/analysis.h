// Measuring a noise: Welch's power spectral density, third-octave band
// levels, a fitted slope and the RMS. Used by the tests, by the spectrum
// picture and by the export's report. Allocates; never call it from the
// audio callback.
#pragma once

#include <cstddef>
#include <vector>

// Third-octave bands (IEC 61260, base ten): the nominal centres from 20 Hz
// to 20 kHz whose upper edge lies below Nyquist, lowest first.
struct BandLevels {
    std::vector<double> centre_hz;  // nominal: 20, 25, 31.5, ... 20000
    std::vector<double> exact_hz;   // the exact midband, 1000 * 10^(n/10)
    // Spectral density averaged over the band, in dB relative to a mean
    // square of 1 per hertz: white noise gives the same level in every band.
    std::vector<double> level_db;
    // The band's share of the mean square in dB (dBFS of the band alone).
    std::vector<double> power_db;
};

// The one-sided PSD (mean square per hertz, so that its sum times the bin
// width is the mean square), Welch's method: Hann window, 50 % overlap,
// `fft_size` a power of two. Fewer frames than one segment give an empty
// result.
void welch_psd(const float *samples, size_t frames, size_t stride, double rate, size_t fft_size,
               std::vector<double> *psd);

// The mean square a PSD holds between two frequencies (bins cut by an edge
// count with their part inside).
double band_power_from_psd(const std::vector<double> &psd, double rate, size_t fft_size, double low_hz,
                           double high_hz);

// The segment length for third-octave levels: the smallest power of two
// that makes bins of at most 1.5 Hz, so that the 20 and 25 Hz bands (4.6
// and 5.8 Hz wide) span several bins at any rate: 2^15 at 44.1 and 48 kHz,
// 2^16 at 96 kHz.
size_t third_octave_fft_size(double rate);

// Third-octave band levels from a Welch PSD with third_octave_fft_size
// segments.
void third_octave_levels(const float *samples, size_t frames, size_t stride, double rate, BandLevels *out);
// The same from a PSD already computed (bin k at k * rate / fft_size).
void third_octave_levels_from_psd(const std::vector<double> &psd, double rate, size_t fft_size, BandLevels *out);

struct SlopeFit {
    double slope_db_per_octave = 0;
    double worst_deviation_db = 0;  // the largest |level - line| among the bands fitted
    double intercept_db = 0;        // the line's level at 1 kHz
    int bands = 0;                  // how many bands were fitted
};
// Least squares of level_db over log2(frequency), over the bands whose
// (exact) centre lies in [from_hz, to_hz].
SlopeFit fit_slope(const BandLevels &bands, double from_hz, double to_hz);

// 20 log10 of the RMS, full scale 1; -inf for silence or no frames.
double rms_dbfs(const float *samples, size_t frames, size_t stride);

// In-place radix-2 complex FFT of n = 2^k points (re, im separate), forward
// (e^{-i...}). Exposed for the tests.
void fft_radix2(double *re, double *im, size_t n);
