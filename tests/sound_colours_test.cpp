// The endless noises, measured: their spectra in third-octave bands, their
// loudness and peaks, brown's bounds over an hour, the PRNG's streams, and
// the generator's first samples against a reference written another way.
#include "colours.h"
#include "sound_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char *name(NoiseColour c)
{
    return noise_colour_name(c);
}

// ---------------------------------------------------------------------------
// Spectra: slope within 0.1 dB/oct of the ideal, every band from 25 Hz to
// 16 kHz within 0.5 dB of the fitted line, on four minutes of output.

struct SpectrumCase {
    NoiseColour colour;
    double rate;
};

class ColourSpectrum : public testing::TestWithParam<SpectrumCase> {};

TEST_P(ColourSpectrum, SlopeAndEveryBandOnTheLine)
{
    const SpectrumCase c = GetParam();
    const std::vector<float> noise = colour_run(c.colour, c.rate, 240, 1000 + static_cast<uint64_t>(c.rate));
    BandLevels bands;
    third_octave_levels(noise.data(), noise.size(), 1, c.rate, &bands);
    const SlopeFit fit = fit_slope(bands, 24, 17000);
    const double upper = std::fmin(17000, c.rate / 2 / std::pow(10.0, 0.05));
    int expected_bands = 0;
    for (double hz : bands.exact_hz)
        expected_bands += hz >= 24 && hz <= upper;
    EXPECT_EQ(fit.bands, expected_bands);
    EXPECT_GE(fit.bands, 27);
    EXPECT_NEAR(fit.slope_db_per_octave, ideal_slope(c.colour), 0.1);
    EXPECT_LT(fit.worst_deviation_db, 0.5);
    // Four minutes of brown hold its RMS to about 0.05 dB (one standard
    // deviation: its power sits at 12 - 40 Hz, few independent cycles); the
    // loudness itself is checked on longer runs below.
    EXPECT_NEAR(rms_dbfs(noise.data(), noise.size(), 1), NOISE_RMS_DBFS, 0.15);
    std::printf("%s %.0f Hz: slope %+.4f dB/oct (ideal %+.4f), worst band %.3f dB, RMS %+.3f dBFS\n", name(c.colour),
                c.rate, fit.slope_db_per_octave, ideal_slope(c.colour), fit.worst_deviation_db,
                rms_dbfs(noise.data(), noise.size(), 1));
}

std::string spectrum_case_name(const testing::TestParamInfo<SpectrumCase> &info)
{
    return std::string(name(info.param.colour)) + "_" + std::to_string(static_cast<int>(info.param.rate));
}

INSTANTIATE_TEST_SUITE_P(Rates, ColourSpectrum,
                         testing::Values(SpectrumCase{NOISE_PINK, 44100}, SpectrumCase{NOISE_PINK, 48000},
                                         SpectrumCase{NOISE_PINK, 96000}, SpectrumCase{NOISE_BROWN, 44100},
                                         SpectrumCase{NOISE_BROWN, 48000}, SpectrumCase{NOISE_BROWN, 96000},
                                         SpectrumCase{NOISE_WHITE, 44100}, SpectrumCase{NOISE_WHITE, 48000},
                                         SpectrumCase{NOISE_WHITE, 96000}, SpectrumCase{NOISE_PINK, 32000},
                                         SpectrumCase{NOISE_BROWN, 32000}, SpectrumCase{NOISE_PINK, 192000},
                                         SpectrumCase{NOISE_BROWN, 192000}),
                         spectrum_case_name);

// ---------------------------------------------------------------------------
// Loudness: +2.0 dBFS RMS, and at -22 dB, -20 dBFS with no sample beyond
// full scale. Measured block by block over long runs.

struct RunFigures {
    double rms_dbfs = 0;
    double peak = 0;
};

RunFigures measure_run(NoiseColour colour, double rate, double seconds, uint64_t seed, double gain)
{
    NoiseRng rng;
    seed_noise_rng_with(&rng, seed);
    ColourGenerator g;
    init_colour_generator(&g, colour, rate, rng);
    std::vector<float> block(4800);
    const size_t blocks = static_cast<size_t>(seconds * rate / block.size());
    double sum = 0;
    RunFigures figures;
    for (size_t b = 0; b < blocks; ++b) {
        generate_colour(&g, block.data(), block.size());
        for (float v : block) {
            const float s = static_cast<float>(v * gain);
            sum += static_cast<double>(s) * s;
            figures.peak = std::fmax(figures.peak, std::fabs(s));
        }
    }
    figures.rms_dbfs = 10 * std::log10(sum / (static_cast<double>(blocks) * block.size()));
    return figures;
}

class ColourLevel : public testing::TestWithParam<NoiseColour> {};

TEST_P(ColourLevel, TwoDbfsRmsOverHalfAnHour)
{
    // Thirty minutes: brown's RMS then varies by about 0.015 dB from run to
    // run, so 0.05 dB tests the gain, not the luck of the draw.
    const RunFigures f = measure_run(GetParam(), 48000, 1800, 7, 1.0);
    EXPECT_NEAR(f.rms_dbfs, NOISE_RMS_DBFS, 0.05);
    std::printf("%s: %+.4f dBFS RMS over 30 min\n", name(GetParam()), f.rms_dbfs);
}

TEST_P(ColourLevel, AtMinus22DbNoSampleReachesFullScale)
{
    const double gain = std::pow(10.0, -22.0 / 20.0);
    const RunFigures f = measure_run(GetParam(), 48000, 600, 8, gain);
    EXPECT_NEAR(f.rms_dbfs, -20.0, 0.1);
    EXPECT_LT(f.peak, 1.0);
    std::printf("%s at -22 dB: %+.3f dBFS RMS, peak %.3f over 10 min\n", name(GetParam()), f.rms_dbfs, f.peak);
}

INSTANTIATE_TEST_SUITE_P(Colours, ColourLevel, testing::Values(NOISE_PINK, NOISE_BROWN, NOISE_WHITE),
                         [](const testing::TestParamInfo<NoiseColour> &info) { return std::string(name(info.param)); });

// An hour of brown at 48 kHz: no minute's mean wanders off zero, the peak
// stays that of a bounded Gaussian noise, and the loudness holds.
TEST(Brown, DoesNotDriftOverAnHour)
{
    NoiseRng rng;
    seed_noise_rng_with(&rng, 3600);
    ColourGenerator g;
    init_colour_generator(&g, NOISE_BROWN, 48000, rng);
    std::vector<float> minute(48000 * 60);
    double worst_mean = 0, peak = 0;
    std::vector<double> ten_minute_ms(6, 0.0);
    for (int m = 0; m < 60; ++m) {
        generate_colour(&g, minute.data(), minute.size());
        double sum = 0, sum_sq = 0;
        for (float v : minute) {
            sum += v;
            sum_sq += static_cast<double>(v) * v;
            peak = std::fmax(peak, std::fabs(v));
        }
        worst_mean = std::fmax(worst_mean, std::fabs(sum / minute.size()));
        ten_minute_ms[m / 10] += sum_sq / minute.size() / 10;
    }
    // A minute's mean of a noise without DC is of the order of 1e-3 here;
    // an integrator that leaked too little would wander by whole units.
    EXPECT_LT(worst_mean, 0.01);
    // 172.8 million samples of a Gaussian noise at RMS 1.26 peak near 7;
    // ten is far beyond chance.
    EXPECT_LT(peak, 10.0);
    for (double ms : ten_minute_ms)
        EXPECT_NEAR(10 * std::log10(ms), NOISE_RMS_DBFS, 0.2);
    std::printf("brown, one hour: worst minute mean %.2e, peak %.3f\n", worst_mean, peak);
}

// ---------------------------------------------------------------------------
// The PRNG.

TEST(NoiseRng, SeededStreamsAreReproducibleAndDistinct)
{
    NoiseRng a, b, c;
    seed_noise_rng_with(&a, 12345);
    seed_noise_rng_with(&b, 12345);
    seed_noise_rng_with(&c, 12346);
    int same_as_other_seed = 0;
    for (int i = 0; i < 100000; ++i) {
        const uint64_t x = next_noise_random(&a);
        ASSERT_EQ(x, next_noise_random(&b));
        same_as_other_seed += x == next_noise_random(&c);
    }
    EXPECT_EQ(same_as_other_seed, 0);
    // The generator's published sequence from the state {1, 2, 3, 4}.
    NoiseRng known;
    known.s[0] = 1;
    known.s[1] = 2;
    known.s[2] = 3;
    known.s[3] = 4;
    EXPECT_EQ(next_noise_random(&known), 11520u);
    EXPECT_EQ(next_noise_random(&known), 0u);
    EXPECT_EQ(next_noise_random(&known), 1509978240u);
    EXPECT_EQ(next_noise_random(&known), 1215971899390074240u);
}

TEST(NoiseRng, KernelSeedsDifferEachCall)
{
    NoiseRng a, b;
    ASSERT_TRUE(seed_noise_rng(&a));
    ASSERT_TRUE(seed_noise_rng(&b));
    EXPECT_NE(std::memcmp(a.s, b.s, sizeof a.s), 0);
    EXPECT_NE(a.s[0] | a.s[1] | a.s[2] | a.s[3], 0u);
    EXPECT_NE(next_noise_random(&a), next_noise_random(&b));
}

double correlation(const std::vector<float> &x, const std::vector<float> &y, size_t lag)
{
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i + lag < x.size(); ++i) {
        xy += static_cast<double>(x[i]) * y[i + lag];
        xx += static_cast<double>(x[i]) * x[i];
        yy += static_cast<double>(y[i + lag]) * y[i + lag];
    }
    return xy / std::sqrt(xx * yy);
}

// Wide stereo is two generators: their channels must not be correlated.
TEST(NoiseRng, TwoGeneratorsAreUncorrelated)
{
    NoiseRng seed_a, seed_b;
    ASSERT_TRUE(seed_noise_rng(&seed_a));
    ASSERT_TRUE(seed_noise_rng(&seed_b));
    for (NoiseColour colour : {NOISE_WHITE, NOISE_PINK, NOISE_BROWN}) {
        ColourGenerator a, b;
        init_colour_generator(&a, colour, 48000, seed_a);
        init_colour_generator(&b, colour, 48000, seed_b);
        std::vector<float> x(48000 * 180), y(x.size());
        generate_colour(&a, x.data(), x.size());
        generate_colour(&b, y.data(), y.size());
        // Five standard deviations of the estimate: 1/sqrt(N) for white, and
        // for pink and brown 1/sqrt(T B) with their power's bandwidth B.
        const double bound = colour == NOISE_WHITE ? 5.0 / std::sqrt(x.size()) : colour == NOISE_PINK ? 0.03 : 0.06;
        for (size_t lag : {0u, 1u, 2u, 17u, 4800u}) {
            EXPECT_LT(std::fabs(correlation(x, y, lag)), bound) << name(colour) << " lag " << lag;
            EXPECT_LT(std::fabs(correlation(y, x, lag)), bound) << name(colour) << " lag " << lag;
        }
    }
}

TEST(NoiseRng, GeneratorsNeverCallRand)
{
    std::srand(1);
    const int first = std::rand(), second = std::rand();
    std::srand(1);
    NoiseRng rng;
    ASSERT_TRUE(seed_noise_rng(&rng));
    for (NoiseColour colour : {NOISE_PINK, NOISE_BROWN, NOISE_WHITE}) {
        ColourGenerator g;
        init_colour_generator(&g, colour, 44100, rng);
        std::vector<float> out(100000);
        generate_colour(&g, out.data(), out.size());
    }
    EXPECT_EQ(std::rand(), first);
    EXPECT_EQ(std::rand(), second);
}

// ---------------------------------------------------------------------------
// Never repeats: a 4096-sample window, taken once the filters have settled,
// appears nowhere else in ten minutes, not even approximately.

// Where `window` (taken at `at`) appears in `x` within `tolerance` per sample.
std::vector<size_t> find_window(const std::vector<float> &x, size_t at, size_t length, float tolerance)
{
    std::vector<size_t> found;
    const float *w = x.data() + at;
    for (size_t i = 0; i + length <= x.size(); ++i) {
        if (std::fabs(x[i] - w[0]) > tolerance || std::fabs(x[i + 1] - w[1]) > tolerance)
            continue;
        size_t j = 2;
        while (j < length && std::fabs(x[i + j] - w[j]) <= tolerance)
            ++j;
        if (j == length)
            found.push_back(i);
    }
    return found;
}

TEST(Colours, NoRepetitionWithinTenMinutes)
{
    for (NoiseColour colour : {NOISE_WHITE, NOISE_PINK, NOISE_BROWN}) {
        std::vector<float> x = colour_run(colour, 48000, 600, 600);
        const size_t at = 2 * 48000, length = 4096;
        // A repeat of the draws would come back within 1e-6 once the
        // filters' memory of the start has gone (their slowest pole forgets
        // by e^-35 in two seconds).
        EXPECT_EQ(find_window(x, at, length, 1e-4f), std::vector<size_t>{at}) << name(colour);
        // The search does find a window placed again near the end.
        std::memcpy(x.data() + x.size() - 2 * length, x.data() + at, length * sizeof(float));
        EXPECT_EQ(find_window(x, at, length, 1e-4f), (std::vector<size_t>{at, x.size() - 2 * length}))
            << name(colour);
    }
}

// ---------------------------------------------------------------------------
// Step by step: the generator's first samples against a reference written
// another way, in long double: the draws turned into white by hand, the
// FIR as a plain convolution, pink as the cascade of its pole/zero pairs
// (the generator runs the partial fractions), brown as a running sum into a
// Butterworth high-pass derived here from its analog poles (the generator
// runs two biquads designed from the quality factors), each scaled to
// NOISE_RMS_DBFS by its own impulse response's energy.

typedef long double Real;

std::vector<Real> reference_white(NoiseRng rng, size_t n)
{
    std::vector<Real> w;
    while (w.size() < n) {
        const uint64_t r = next_noise_random(&rng);
        for (uint32_t half : {static_cast<uint32_t>(r >> 32), static_cast<uint32_t>(r)}) {
            int32_t v;
            std::memcpy(&v, &half, sizeof v);
            w.push_back(static_cast<Real>(v) * std::sqrt(3.0L) / 2147483648.0L);
        }
    }
    w.resize(n);
    return w;
}

std::vector<Real> reference_fir(const ColourGenerator &g, const std::vector<Real> &w)
{
    std::vector<Real> v(w.size(), 0);
    for (size_t n = 0; n < w.size(); ++n)
        for (int j = 0; j < g.fir_taps; ++j)
            if (n >= static_cast<size_t>(j))
                v[n] += static_cast<Real>(g.fir[g.fir_taps - 1 - j]) * w[n - j];
    return v;
}

std::vector<Real> reference_pink_cascade(const ColourGenerator &g, std::vector<Real> x)
{
    for (int k = 0; k < PINK_POLES; ++k) {
        Real x1 = 0, y1 = 0;
        const Real p = g.pink_pole[k], z = g.pink_zero[k];
        for (Real &v : x) {
            const Real y = v - z * x1 + p * y1;
            x1 = v;
            y1 = y;
            v = y;
        }
    }
    return x;
}

// The fourth-order Butterworth high-pass at 12 Hz through the bilinear
// transform: analog poles K e^{i pi (2k + 5) / 8} (K = tan(pi fc / rate)),
// mapped by z = (1 + s) / (1 - s), four zeros at z = 1, unit gain at
// Nyquist; after a running sum.
std::vector<Real> reference_brown(double rate, std::vector<Real> x)
{
    typedef std::complex<Real> Complex;
    const Real k = std::tan(static_cast<Real>(M_PI) * 12 / static_cast<Real>(rate));
    Complex den[5] = {1, 0, 0, 0, 0};  // prod (1 - z_k w)
    Complex at_nyquist = 1;
    for (int i = 0; i < 4; ++i) {
        const Real angle = static_cast<Real>(M_PI) * (2 * i + 5) / 8;
        const Complex s = k * Complex(std::cos(angle), std::sin(angle));
        const Complex zk = (Real(1) + s) / (Real(1) - s);
        for (int d = 4; d >= 1; --d)
            den[d] -= zk * den[d - 1];
        at_nyquist *= Real(1) + zk;
    }
    const Real gain = at_nyquist.real() / 16;
    Real sum = 0;
    std::vector<Real> s(x.size()), y(x.size());
    for (size_t n = 0; n < x.size(); ++n)
        s[n] = sum += x[n];
    const Real binomial[5] = {1, -4, 6, -4, 1};
    for (size_t n = 0; n < x.size(); ++n) {
        Real acc = 0;
        for (int d = 0; d <= 4; ++d)
            if (n >= static_cast<size_t>(d))
                acc += gain * binomial[d] * s[n - d];
        for (int d = 1; d <= 4; ++d)
            if (n >= static_cast<size_t>(d))
                acc -= den[d].real() * y[n - d];
        y[n] = acc;
    }
    return y;
}

std::vector<Real> reference_filter(const ColourGenerator &g, const std::vector<Real> &w)
{
    if (g.colour == NOISE_WHITE)
        return w;
    const std::vector<Real> v = reference_fir(g, w);
    return g.colour == NOISE_PINK ? reference_pink_cascade(g, v) : reference_brown(g.rate, v);
}

struct StepCase {
    NoiseColour colour;
    double rate;
};

class ColourSteps : public testing::TestWithParam<StepCase> {};

TEST_P(ColourSteps, FirstSamplesMatchAReferenceWrittenAnotherWay)
{
    const StepCase c = GetParam();
    NoiseRng rng;
    seed_noise_rng_with(&rng, 77);
    ColourGenerator g;
    init_colour_generator(&g, c.colour, c.rate, rng);
    // The reference's own scale: its impulse response over four seconds.
    std::vector<Real> impulse(static_cast<size_t>(4 * c.rate), 0);
    impulse[0] = 1;
    const std::vector<Real> response = reference_filter(g, impulse);
    Real energy = 0;
    for (Real v : response)
        energy += v * v;
    const Real scale = std::pow(10.0L, static_cast<Real>(NOISE_RMS_DBFS) / 20) / std::sqrt(energy);

    const size_t n = 20000;
    const std::vector<Real> expected = reference_filter(g, reference_white(rng, n));
    std::vector<float> got(n);
    generate_colour(&g, got.data(), n);
    double worst = 0;
    for (size_t i = 0; i < n; ++i)
        worst = std::fmax(worst, std::fabs(static_cast<double>(got[i] - expected[i] * scale)));
    // The float output's own rounding is 1e-7 of the values (a few units).
    EXPECT_LT(worst, 2e-6) << name(c.colour);
}

INSTANTIATE_TEST_SUITE_P(Rates, ColourSteps,
                         testing::Values(StepCase{NOISE_PINK, 44100}, StepCase{NOISE_PINK, 48000},
                                         StepCase{NOISE_PINK, 96000}, StepCase{NOISE_BROWN, 44100},
                                         StepCase{NOISE_BROWN, 48000}, StepCase{NOISE_WHITE, 48000}),
                         [](const testing::TestParamInfo<StepCase> &info) {
                             return std::string(name(info.param.colour)) + "_" +
                                    std::to_string(static_cast<int>(info.param.rate));
                         });

// The stream does not depend on how the caller cuts it into blocks (the
// callback's buffer size varies), and the same seed gives the same noise.
TEST(Colours, BlocksOfAnySizeGiveTheSameStream)
{
    NoiseRng rng;
    seed_noise_rng_with(&rng, 5);
    for (NoiseColour colour : {NOISE_PINK, NOISE_BROWN, NOISE_WHITE}) {
        ColourGenerator whole, pieces;
        init_colour_generator(&whole, colour, 48000, rng);
        init_colour_generator(&pieces, colour, 48000, rng);
        std::vector<float> a(20000), b(20000);
        generate_colour(&whole, a.data(), a.size());
        const size_t cuts[] = {1, 7, 255, 256, 257, 1, 1000, 3, 4096, 511};
        size_t done = 0, i = 0;
        while (done < b.size()) {
            const size_t n = std::min(cuts[i++ % 10], b.size() - done);
            generate_colour(&pieces, b.data() + done, n);
            done += n;
        }
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0) << name(colour);
    }
}

TEST(Colours, TheFileIsNotGeneratedHere)
{
    ColourGenerator g;
    init_colour_generator(&g, NOISE_FILE, 48000, NoiseRng{});
    std::vector<float> out(1000, 1.0f);
    generate_colour(&g, out.data(), out.size());
    for (float v : out)
        ASSERT_EQ(v, 0.0f);
}

}  // namespace
