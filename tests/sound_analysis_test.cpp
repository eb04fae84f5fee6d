// The measuring tools checked against signals whose spectrum is known by
// construction: a naive DFT, sines, independent white noise and noise
// shaped in the frequency domain.
#include "analysis.h"
#include "sound_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

TEST(SoundAnalysis, FftMatchesANaiveDft)
{
    for (size_t n : {2u, 8u, 256u, 2048u}) {
        std::mt19937_64 random(n);
        std::normal_distribution<double> normal;
        std::vector<double> re(n), im(n);
        for (size_t i = 0; i < n; ++i) {
            re[i] = normal(random);
            im[i] = normal(random);
        }
        std::vector<std::complex<long double>> expected(n);
        for (size_t k = 0; k < n; ++k)
            for (size_t t = 0; t < n; ++t) {
                const long double angle = -2.0L * M_PI * static_cast<long double>((k * t) % n) / n;
                expected[k] += std::complex<long double>(re[t], im[t]) *
                               std::complex<long double>(std::cos(angle), std::sin(angle));
            }
        fft_radix2(re.data(), im.data(), n);
        for (size_t k = 0; k < n; ++k) {
            ASSERT_NEAR(re[k], static_cast<double>(expected[k].real()), 1e-9 * std::sqrt(n)) << n << " bin " << k;
            ASSERT_NEAR(im[k], static_cast<double>(expected[k].imag()), 1e-9 * std::sqrt(n)) << n << " bin " << k;
        }
    }
}

TEST(SoundAnalysis, RmsOfKnownSignals)
{
    std::vector<float> sine(48000), half(1000, 0.5f), interleaved(2000);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = static_cast<float>(std::sin(2 * M_PI * 1000.0 * i / 48000.0));
    for (size_t i = 0; i < 1000; ++i) {
        interleaved[2 * i] = 1.0f;
        interleaved[2 * i + 1] = 0.25f;
    }
    EXPECT_NEAR(rms_dbfs(sine.data(), sine.size(), 1), -3.0103, 1e-3);
    EXPECT_NEAR(rms_dbfs(half.data(), half.size(), 1), -6.0206, 1e-4);
    EXPECT_NEAR(rms_dbfs(interleaved.data(), 1000, 2), 0.0, 1e-9);
    EXPECT_NEAR(rms_dbfs(interleaved.data() + 1, 1000, 2), -12.0412, 1e-4);
    EXPECT_EQ(rms_dbfs(half.data(), 0, 1), -INFINITY);
}

// Each sine's power (A^2 / 2) lands in the third-octave band that holds
// it, whatever its place among the FFT's bins. What its neighbours get is
// the Hann window's leakage: tens of dB down within a few bins of an edge
// (1.46 Hz bins here), nothing measurable farther away.
TEST(SoundAnalysis, ASineLandsInItsBand)
{
    const double rate = 48000;
    struct Tone {
        double hz;
        double nominal;
        double neighbours_below_db;
    };
    for (const Tone tone :
         {Tone{31.0, 31.5, 30}, Tone{1000.0, 1000, 80}, Tone{1117.3, 1000, 45}, Tone{12345.6, 12500, 80}}) {
        std::vector<float> signal(static_cast<size_t>(rate * 20));
        const double amplitude = 0.5;
        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * tone.hz * i / rate + 0.3));
        BandLevels bands;
        third_octave_levels(signal.data(), signal.size(), 1, rate, &bands);
        ASSERT_EQ(bands.centre_hz.size(), 31u);  // 20 Hz .. 20 kHz fit below 24 kHz
        for (size_t i = 0; i < bands.centre_hz.size(); ++i) {
            if (bands.centre_hz[i] == tone.nominal)
                EXPECT_NEAR(bands.power_db[i], 10 * std::log10(amplitude * amplitude / 2), 0.05) << tone.hz;
            else
                EXPECT_LT(bands.power_db[i], 10 * std::log10(amplitude * amplitude / 2) - tone.neighbours_below_db)
                    << tone.hz << " in " << bands.centre_hz[i];
        }
    }
}

TEST(SoundAnalysis, BandsStopBelowNyquist)
{
    std::vector<float> silence(40000, 0.0f);
    silence[7] = 1.0f;
    BandLevels bands;
    third_octave_levels(silence.data(), silence.size(), 1, 44100, &bands);
    ASSERT_EQ(bands.centre_hz.size(), 30u);  // the 20 kHz band reaches 22.4 kHz
    EXPECT_EQ(bands.centre_hz.front(), 20);
    EXPECT_EQ(bands.centre_hz.back(), 16000);
    EXPECT_NEAR(bands.exact_hz[12], 316.228, 1e-3);
    third_octave_levels(silence.data(), 1000, 1, 44100, &bands);
    EXPECT_TRUE(bands.centre_hz.empty());  // shorter than one segment
}

// Gaussian white noise from the standard library (not our generator): the
// PSD holds its mean square, and its levels are flat.
TEST(SoundAnalysis, IndependentWhiteNoiseIsFlat)
{
    const double rate = 48000;
    std::mt19937_64 random(2024);
    std::normal_distribution<float> normal(0.0f, 0.3f);
    std::vector<float> white(static_cast<size_t>(rate * 180));
    for (float &v : white)
        v = normal(random);
    std::vector<double> psd;
    welch_psd(white.data(), white.size(), 1, rate, 32768, &psd);
    EXPECT_NEAR(10 * std::log10(band_power_from_psd(psd, rate, 32768, 0, rate / 2)),
                rms_dbfs(white.data(), white.size(), 1), 0.02);
    BandLevels bands;
    third_octave_levels_from_psd(psd, rate, 32768, &bands);
    const SlopeFit fit = fit_slope(bands, 25, 16000);
    EXPECT_EQ(fit.bands, 29);
    EXPECT_NEAR(fit.slope_db_per_octave, 0.0, 0.03);
    EXPECT_LT(fit.worst_deviation_db, 0.5);
    // 0.09 per hertz: the variance over the 24 kHz of a one-sided PSD.
    EXPECT_NEAR(fit.intercept_db, 10 * std::log10(0.09 / 24000), 0.05);
}

// Noise made in the frequency domain with amplitudes 1/f^(power/2) and
// random phases, then an inverse FFT: a spectrum known by construction,
// made by a different method from the generators.
static std::vector<float> shaped_noise(double rate, int log2_size, double power, uint64_t seed)
{
    const size_t n = size_t{1} << log2_size;
    std::vector<double> re(n, 0.0), im(n, 0.0);
    std::mt19937_64 random(seed);
    std::normal_distribution<double> normal;
    for (size_t k = 1; k < n / 2; ++k) {
        const double hz = k * rate / n;
        const double amplitude = std::pow(hz, -power / 2);
        re[k] = amplitude * normal(random);
        im[k] = amplitude * normal(random);
        // Hermitian, so the signal is real; the inverse transform is the
        // forward one of the conjugate.
        re[n - k] = re[k];
        im[n - k] = -im[k];
    }
    for (size_t k = 0; k < n; ++k)
        im[k] = -im[k];
    fft_radix2(re.data(), im.data(), n);
    double peak = 0;
    for (size_t i = 0; i < n; ++i)
        peak = std::fmax(peak, std::fabs(re[i]));
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(0.5 * re[i] / peak);
    return out;
}

TEST(SoundAnalysis, FrequencyShapedSpectraGiveTheirSlopes)
{
    struct Case {
        double power;
        double slope;
    };
    for (const Case c : {Case{2, -6.0206}, Case{1, -3.0103}}) {
        const std::vector<float> noise = shaped_noise(48000, 22, c.power, 99);
        BandLevels bands;
        third_octave_levels(noise.data(), noise.size(), 1, 48000, &bands);
        const SlopeFit fit = fit_slope(bands, 25, 16000);
        EXPECT_NEAR(fit.slope_db_per_octave, c.slope, 0.05) << c.power;
        EXPECT_LT(fit.worst_deviation_db, 0.5) << c.power;
    }
}

TEST(SoundAnalysis, FitOfAnExactLine)
{
    BandLevels bands;
    const double nominal[] = {20, 25, 31.5, 40, 50, 63, 80, 100};
    for (int i = 0; i < 8; ++i) {
        const double exact = 1000.0 * std::pow(10.0, (i - 17) / 10.0);
        bands.centre_hz.push_back(nominal[i]);
        bands.level_db.push_back(-4.5 * std::log2(exact / 1000.0) + 7.0 + (i == 3 ? 0.25 : 0.0));
    }
    const SlopeFit fit = fit_slope(bands, 24, 90);
    EXPECT_EQ(fit.bands, 6);  // 25 .. 80 Hz
    EXPECT_NEAR(fit.slope_db_per_octave, -4.5, 0.05);
    // The outlier's residual is its offset times one less its leverage
    // (1/6 + (x - mean)^2 / sum (x - mean)^2, in third-octave steps).
    EXPECT_NEAR(fit.worst_deviation_db, 0.25 * (1.0 - (1.0 / 6.0 + 0.25 / 17.5)), 1e-9);
    EXPECT_EQ(fit_slope(bands, 1000, 2000).bands, 0);
}
