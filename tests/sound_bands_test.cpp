// The calibration bands, measured on the noises they filter: the band's
// RMS equals the noise's full-range RMS, the stopbands are down, pink stays
// on its line inside, and the filter's response is the Chebyshev
// polynomial's own.
#include "bands.h"
#include "pink.h"
#include "sound_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

std::string case_name(NoiseBand band, NoiseColour colour, double rate)
{
    return std::string(noise_band_name(band)) + "_" + noise_colour_name(colour) + "_" +
           std::to_string(static_cast<int>(rate));
}

// The noise file's samples are GenNoise's pink: its own generator, as long
// as the test needs.
struct NoiseSource {
    NoiseColour colour;
    ColourGenerator generator;
    PinkNoise file;
};

void start_source(NoiseSource *s, NoiseColour colour, double rate, uint64_t seed)
{
    s->colour = colour;
    if (colour == NOISE_FILE) {
        start_pink_noise(&s->file, static_cast<unsigned int>(seed));
    } else {
        NoiseRng rng;
        seed_noise_rng_with(&rng, seed);
        init_colour_generator(&s->generator, colour, rate, rng);
    }
}

void next_samples(NoiseSource *s, float *out, size_t n)
{
    if (s->colour == NOISE_FILE)
        continue_pink_noise(&s->file, out, n);
    else
        generate_colour(&s->generator, out, n);
}

struct BandCase {
    NoiseBand band;
    NoiseColour colour;
    double rate;
};

std::string band_case_name(const testing::TestParamInfo<BandCase> &info)
{
    return case_name(info.param.band, info.param.colour, info.param.rate);
}

class BandLevel : public testing::TestWithParam<BandCase> {};

// Twenty minutes, block by block: the band's RMS against the full range's
// RMS of the same samples. The sub band's RMS and brown's full-range RMS
// each vary by about 0.02 dB from run to run over this length.
TEST_P(BandLevel, BandRmsEqualsFullRangeRms)
{
    const BandCase c = GetParam();
    NoiseSource source;
    start_source(&source, c.colour, c.rate, 20 + c.band);
    BandFilter filter;
    init_band_filter(&filter, c.band, c.colour, c.rate);
    std::vector<float> full(4096), band(4096);
    const size_t blocks = static_cast<size_t>(1200 * c.rate / full.size());
    double full_sum = 0, band_sum = 0;
    for (size_t b = 0; b < blocks; ++b) {
        next_samples(&source, full.data(), full.size());
        band = full;
        run_band_filter(&filter, band.data(), band.size(), 1);
        for (size_t i = 0; i < full.size(); ++i) {
            full_sum += static_cast<double>(full[i]) * full[i];
            band_sum += static_cast<double>(band[i]) * band[i];
        }
    }
    const double difference = 10 * std::log10(band_sum / full_sum);
    EXPECT_NEAR(difference, 0.0, 0.1);
    std::printf("%s: band RMS %+.3f dB against the full range\n", case_name(c.band, c.colour, c.rate).c_str(),
                difference);
}

INSTANTIATE_TEST_SUITE_P(
    Bands, BandLevel,
    testing::Values(BandCase{BAND_SPEAKER, NOISE_FILE, 44100}, BandCase{BAND_SPEAKER, NOISE_PINK, 44100},
                    BandCase{BAND_SPEAKER, NOISE_BROWN, 44100}, BandCase{BAND_SPEAKER, NOISE_WHITE, 44100},
                    BandCase{BAND_SUB, NOISE_FILE, 44100}, BandCase{BAND_SUB, NOISE_PINK, 44100},
                    BandCase{BAND_SUB, NOISE_BROWN, 44100}, BandCase{BAND_SUB, NOISE_WHITE, 44100},
                    BandCase{BAND_SPEAKER, NOISE_PINK, 48000}, BandCase{BAND_SUB, NOISE_PINK, 48000},
                    BandCase{BAND_SUB, NOISE_FILE, 48000}, BandCase{BAND_SUB, NOISE_BROWN, 96000}),
    band_case_name);

// Five minutes in third-octave bands, filtered against unfiltered: one
// octave outside each edge the band is at least 18 dB below its passband;
// inside, every band fully within the edges follows the noise, and pink
// keeps to a -3.01 dB/oct line.
class BandShape : public testing::TestWithParam<BandCase> {};

TEST_P(BandShape, StopbandsDownAndInsideFlat)
{
    const BandCase c = GetParam();
    NoiseSource source;
    start_source(&source, c.colour, c.rate, 40 + c.band);
    std::vector<float> full(static_cast<size_t>(300 * c.rate));
    next_samples(&source, full.data(), full.size());
    std::vector<float> band = full;
    BandFilter filter;
    init_band_filter(&filter, c.band, c.colour, c.rate);
    run_band_filter(&filter, band.data(), band.size(), 1);

    // Bins of 0.37 Hz at 48 kHz: the sub band's lower stop, 10 Hz, is
    // resolved by several bins.
    const size_t fft = 4 * third_octave_fft_size(c.rate);
    std::vector<double> psd_full, psd_band;
    welch_psd(full.data(), full.size(), 1, c.rate, fft, &psd_full);
    welch_psd(band.data(), band.size(), 1, c.rate, fft, &psd_band);
    auto change = [&](double centre) {
        double low, high;
        third_octave_edges(centre, &low, &high);
        return density_db(psd_band, c.rate, fft, low, high) - density_db(psd_full, c.rate, fft, low, high);
    };

    double edge_low, edge_high;
    noise_band_edges(c.band, &edge_low, &edge_high);
    // Third-octave bands (exact centres) fully inside [edge_low, edge_high].
    std::vector<double> inside;
    for (int n = -20; n <= 13; ++n) {
        const double centre = 1000.0 * std::pow(10.0, n / 10.0);
        double low, high;
        third_octave_edges(centre, &low, &high);
        if (low >= edge_low && high <= edge_high)
            inside.push_back(centre);
    }
    ASSERT_EQ(inside.size(), 5u);  // 630 .. 1600 Hz, or 25 .. 63 Hz
    double passband = 0;
    for (double centre : inside)
        passband += change(centre) / inside.size();
    for (double centre : inside)
        EXPECT_NEAR(change(centre), passband, 0.5) << centre << " Hz";
    EXPECT_LE(change(edge_low / 2), passband - 18) << "one octave below " << edge_low << " Hz";
    EXPECT_LE(change(edge_high * 2), passband - 18) << "one octave above " << edge_high << " Hz";

    if (c.colour == NOISE_PINK || c.colour == NOISE_FILE) {
        // The band's own levels against a line of pink's slope through them.
        std::vector<double> x, y;
        double offset = 0;
        for (double centre : inside) {
            double low, high;
            third_octave_edges(centre, &low, &high);
            x.push_back(std::log2(centre / 1000));
            y.push_back(density_db(psd_band, c.rate, fft, low, high));
            offset += (y.back() - ideal_slope(c.colour) * x.back()) / inside.size();
        }
        for (size_t i = 0; i < x.size(); ++i)
            EXPECT_NEAR(y[i], offset + ideal_slope(c.colour) * x[i], 0.5) << inside[i] << " Hz";
    }
    std::printf("%s: %.1f dB down an octave below, %.1f dB an octave above\n",
                case_name(c.band, c.colour, c.rate).c_str(), passband - change(edge_low / 2),
                passband - change(edge_high * 2));
}

INSTANTIATE_TEST_SUITE_P(
    Bands, BandShape,
    testing::Values(BandCase{BAND_SPEAKER, NOISE_FILE, 48000}, BandCase{BAND_SPEAKER, NOISE_PINK, 48000},
                    BandCase{BAND_SPEAKER, NOISE_BROWN, 48000}, BandCase{BAND_SPEAKER, NOISE_WHITE, 48000},
                    BandCase{BAND_SUB, NOISE_FILE, 48000}, BandCase{BAND_SUB, NOISE_PINK, 48000},
                    BandCase{BAND_SUB, NOISE_BROWN, 48000}, BandCase{BAND_SUB, NOISE_WHITE, 48000},
                    BandCase{BAND_SPEAKER, NOISE_PINK, 44100}, BandCase{BAND_SUB, NOISE_PINK, 44100},
                    BandCase{BAND_SPEAKER, NOISE_PINK, 96000}, BandCase{BAND_SUB, NOISE_PINK, 96000}),
    band_case_name);

// The filter's impulse response, taken through run_band_filter, against the
// Chebyshev type I filter's definition: |H|^2 = (1 + e^2) / (1 + e^2 T4(W)^2)
// with T4(x) = 8x^4 - 8x^2 + 1, e^2 = 10^(0.1/10) - 1, W = tan(w/2) / tan(pi
// f/rate) for the low-pass and its inverse for the high-pass (the bilinear
// transform's warping), times the makeup gain.
double chebyshev_power(double ratio)
{
    const double e2 = std::pow(10.0, 0.01) - 1.0;
    const double x2 = ratio * ratio;
    const double t4 = 8 * x2 * x2 - 8 * x2 + 1;
    return (1 + e2) / (1 + e2 * t4 * t4);
}

class BandResponse : public testing::TestWithParam<BandCase> {};

TEST_P(BandResponse, ImpulseResponseIsTheChebyshevDefinition)
{
    const BandCase c = GetParam();
    BandFilter filter;
    init_band_filter(&filter, c.band, c.colour, c.rate);
    const size_t n = size_t{1} << 18;
    std::vector<float> impulse(n, 0.0f);
    impulse[0] = 1.0f;
    run_band_filter(&filter, impulse.data(), n, 1);
    std::vector<double> re(impulse.begin(), impulse.end()), im(n, 0.0);
    fft_radix2(re.data(), im.data(), n);
    double low, high;
    noise_band_edges(c.band, &low, &high);
    const double kl = std::tan(M_PI * low / c.rate), kh = std::tan(M_PI * high / c.rate);
    double worst = 0;
    for (size_t k = 1; k < n / 2; ++k) {
        const double t = std::tan(M_PI * k / n);
        const double expected =
            filter.makeup_gain * std::sqrt(chebyshev_power(kl / t) * chebyshev_power(t / kh));
        worst = std::fmax(worst, std::fabs(std::hypot(re[k], im[k]) - expected));
    }
    // The response is held in float: its rounding is below 1e-7 of the
    // makeup gain; a misplaced edge or a wrong section is off by far more.
    EXPECT_LT(worst, 1e-6 * filter.makeup_gain);
}

INSTANTIATE_TEST_SUITE_P(Bands, BandResponse,
                         testing::Values(BandCase{BAND_SPEAKER, NOISE_PINK, 44100},
                                         BandCase{BAND_SPEAKER, NOISE_WHITE, 48000},
                                         BandCase{BAND_SUB, NOISE_PINK, 48000}, BandCase{BAND_SUB, NOISE_FILE, 96000},
                                         BandCase{BAND_SPEAKER, NOISE_BROWN, 192000}),
                         band_case_name);

TEST(BandFull, LeavesSamplesUntouchedBitForBit)
{
    std::vector<float> samples = {0.0f, -0.0f, 1.0f, -1.5f, std::numeric_limits<float>::denorm_min(),
                                  std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                                  3e38f, 0.25f};
    const std::vector<float> before = samples;
    for (NoiseColour colour : {NOISE_FILE, NOISE_PINK, NOISE_BROWN, NOISE_WHITE}) {
        BandFilter filter;
        init_band_filter(&filter, BAND_FULL, colour, 48000);
        run_band_filter(&filter, samples.data(), samples.size(), 1);
        run_band_filter(&filter, samples.data(), 4, 2);
        ASSERT_EQ(std::memcmp(samples.data(), before.data(), samples.size() * sizeof(float)), 0);
    }
}

// One filter per channel, at a stride: it touches its own channel only and
// gives what a mono run gives.
TEST(BandStride, OneChannelOfInterleavedStereo)
{
    const std::vector<float> mono = colour_run(NOISE_PINK, 48000, 2, 9);
    std::vector<float> stereo(2 * mono.size());
    for (size_t i = 0; i < mono.size(); ++i) {
        stereo[2 * i] = -7.0f;
        stereo[2 * i + 1] = mono[i];
    }
    BandFilter a, b;
    init_band_filter(&a, BAND_SPEAKER, NOISE_PINK, 48000);
    init_band_filter(&b, BAND_SPEAKER, NOISE_PINK, 48000);
    std::vector<float> expected = mono;
    run_band_filter(&a, expected.data(), expected.size(), 1);
    run_band_filter(&b, stereo.data() + 1, 1000, 2);
    run_band_filter(&b, stereo.data() + 2001, mono.size() - 1000, 2);
    for (size_t i = 0; i < mono.size(); ++i) {
        ASSERT_EQ(stereo[2 * i], -7.0f) << i;
        ASSERT_EQ(std::memcmp(&stereo[2 * i + 1], &expected[i], sizeof(float)), 0) << i;
    }
    // Back at rest, the filter starts over.
    reset_band_filter(&b);
    std::vector<float> again = mono;
    run_band_filter(&b, again.data(), again.size(), 1);
    EXPECT_EQ(std::memcmp(again.data(), expected.data(), again.size() * sizeof(float)), 0);
}

}  // namespace

namespace {

// When the noise stops (a pause ramps to zero) the band's states come to
// rest at exactly zero within seconds instead of lingering among the
// subnormals, whose arithmetic is many times slower (left alone, the sub
// band's slowest pole would take some thirty seconds to underflow).
TEST(BandSilence, StatesComeToRestAtZero)
{
    for (NoiseBand band : {BAND_SPEAKER, BAND_SUB}) {
        BandFilter filter;
        init_band_filter(&filter, band, NOISE_PINK, 48000);
        std::vector<float> noise = colour_run(NOISE_PINK, 48000, 1, 11);
        run_band_filter(&filter, noise.data(), noise.size(), 1);
        std::vector<float> silence;
        for (int second = 0; second < 5; ++second) {
            silence.assign(48000, 0.0f);
            run_band_filter(&filter, silence.data(), silence.size(), 1);
        }
        for (float v : silence)
            ASSERT_EQ(v, 0.0f) << noise_band_name(band);
        for (const Biquad &q : filter.biquads) {
            EXPECT_EQ(q.y1, 0.0) << noise_band_name(band);
            EXPECT_EQ(q.y2, 0.0) << noise_band_name(band);
        }
    }
}

}  // namespace
