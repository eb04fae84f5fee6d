#include "analysis.h"

#include <cmath>

void welch_psd(const float *, size_t, size_t, double, size_t, std::vector<double> *psd)
{
    psd->clear();
}

void third_octave_levels_from_psd(const std::vector<double> &, double, size_t, BandLevels *out)
{
    *out = BandLevels{};
}

void third_octave_levels(const float *samples, size_t frames, size_t stride, double rate, BandLevels *out)
{
    std::vector<double> psd;
    welch_psd(samples, frames, stride, rate, 32768, &psd);
    third_octave_levels_from_psd(psd, rate, 32768, out);
}

SlopeFit fit_slope(const BandLevels &, double, double)
{
    return SlopeFit{};
}

double rms_dbfs(const float *samples, size_t frames, size_t stride)
{
    double sum = 0;
    for (size_t i = 0; i < frames; ++i)
        sum += static_cast<double>(samples[i * stride]) * samples[i * stride];
    return frames == 0 ? -INFINITY : 10 * std::log10(sum / frames);
}

void fft_radix2(double *, double *, size_t)
{
}
