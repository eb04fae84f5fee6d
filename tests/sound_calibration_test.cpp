// The calibration signals, measured: the SMPTE ST 2095-1 reference pink
// against a second computation of the standard written here, its level,
// peaks and period; the octave and third-octave bands' centres, their
// level against the full range's, and the class 1 limits of their filters,
// measured with sines through them.
#include "bands.h"
#include "levels.h"
#include "pink.h"
#include "smpte.h"
#include "smpte_reference.h"
#include "sound_support.h"
#include "tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string rate_name(const testing::TestParamInfo<double> &info)
{
    return std::to_string(static_cast<int>(info.param));
}

class Smpte : public testing::TestWithParam<double> {};

// A period and a half after the reference's own warm-up period, sample by
// sample, in float (as played and exported) and in double.
TEST_P(Smpte, EverySampleMatchesASecondComputation)
{
    const double rate = GetParam();
    ReferenceSmpte reference = reference_after_its_first_period(rate);
    const size_t period = reference.modulus;
    SmpteGenerator as_float, as_double;
    init_smpte_generator(&as_float, rate);
    as_double = as_float;
    ASSERT_EQ(smpte_period(rate), period);
    const size_t n = period + period / 2;
    std::vector<float> played(n);
    std::vector<double> exact(n);
    generate_smpte(&as_float, played.data(), n);
    generate_smpte_double(&as_double, exact.data(), n);
    double worst_float = 0, worst_double = 0;
    for (size_t i = 0; i < n; ++i) {
        const double expected = reference.next();
        worst_float = std::fmax(worst_float, std::fabs(played[i] - expected));
        worst_double = std::fmax(worst_double, std::fabs(exact[i] - expected));
        ASSERT_NEAR(played[i], expected, 1e-6) << "sample " << i;
    }
    EXPECT_LT(worst_double, 1e-9);
    std::printf("%.0f Hz: largest difference %.2e in float, %.2e in double\n", rate, worst_float, worst_double);
}

TEST_P(Smpte, StandardLevelAndPeaksOverAPeriod)
{
    const double rate = GetParam();
    SmpteGenerator g;
    init_smpte_generator(&g, rate);
    std::vector<float> period(smpte_period(rate));
    generate_smpte(&g, period.data(), period.size());
    double peak = 0;
    for (float v : period)
        peak = std::fmax(peak, std::fabs(v));
    const double rms = rms_dbfs(period.data(), period.size(), 1);
    EXPECT_NEAR(rms, SMPTE_RMS_DBFS, 0.05);
    // The hold is the standard's, in double; the float nearest it may lie
    // an ulp above.
    EXPECT_LE(20 * std::log10(peak), -9.5 + 1e-6);
    // And the hold is met: the peaks reach it.
    EXPECT_GT(20 * std::log10(peak), -9.5 - 1e-6);
    std::printf("%.0f Hz: %.3f dBFS RMS (%.3f dB AES), peaks %.4f dBFS\n", rate, rms, rms + 3.0103,
                20 * std::log10(peak));
}

// From its first sample the output repeats every period, sample for
// sample, and it is the same stream whatever the blocks it is asked for in.
TEST_P(Smpte, PeriodicFromTheFirstSampleInBlocksOfAnySize)
{
    const double rate = GetParam();
    SmpteGenerator whole, pieces;
    init_smpte_generator(&whole, rate);
    pieces = whole;
    const size_t period = smpte_period(rate);
    std::vector<float> run(2 * period + 100);
    generate_smpte(&whole, run.data(), run.size());
    for (size_t i = 0; i + period < run.size(); ++i)
        ASSERT_EQ(std::memcmp(&run[i], &run[i + period], sizeof(float)), 0) << "sample " << i;

    std::vector<float> cut(run.size());
    size_t done = 0;
    for (size_t size = 1; done < cut.size(); size = size * 7 % 1021 + 1) {
        const size_t m = std::min(size, cut.size() - done);
        generate_smpte(&pieces, cut.data() + done, m);
        done += m;
    }
    EXPECT_EQ(std::memcmp(cut.data(), run.data(), run.size() * sizeof(float)), 0);
}

// As the Noise choice makes it: its row's generator, at the Level that
// plays it as made, gives the standard's samples, from the first on.
TEST_P(Smpte, TheNoiseChoiceAtItsLevelIsTheStandardsSamples)
{
    const double rate = GetParam();
    ReferenceSmpte reference = reference_after_its_first_period(rate);
    const size_t period = reference.modulus;
    const ColourRow *row = colour_row_of("smpte");
    ASSERT_NE(row, nullptr);
    ColourGenerator g;
    init_colour_generator(&g, row->id, rate, NoiseRng{});
    std::vector<float> played(period + period / 2);
    generate_colour(&g, played.data(), played.size());
    const float level = static_cast<float>(linear_of_db(SMPTE_UNITY_LEVEL_DB));
    for (size_t i = 0; i < played.size(); ++i)
        ASSERT_NEAR(played[i] * level, reference.next(), 1e-6) << "sample " << i;
}

// Wide stereo's second signal is the same reference a third of a period
// on: sample for sample the first's, shifted, and uncorrelated with it.
TEST_P(Smpte, TheSecondSignalIsAThirdOfAPeriodOn)
{
    const double rate = GetParam();
    ColourGenerator first, second;
    init_colour_generator(&first, NOISE_SMPTE, rate, NoiseRng{});
    init_colour_generator(&second, NOISE_SMPTE, rate, NoiseRng{});
    move_a_third_of_a_period_on(&second);
    const size_t period = smpte_period(rate);
    std::vector<float> a(period * 2), b(period);
    generate_colour(&first, a.data(), a.size());
    generate_colour(&second, b.data(), b.size());
    EXPECT_EQ(std::memcmp(b.data(), a.data() + period / 3, b.size() * sizeof(float)), 0);
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < period; ++i) {
        ab += static_cast<double>(a[i]) * b[i];
        aa += static_cast<double>(a[i]) * a[i];
        bb += static_cast<double>(b[i]) * b[i];
    }
    EXPECT_LT(std::fabs(ab / std::sqrt(aa * bb)), 0.02);
    // The other noises' second generators are left as they were made.
    ColourGenerator pink, moved;
    NoiseRng rng;
    seed_noise_rng_with(&rng, 3);
    init_colour_generator(&pink, NOISE_PINK, rate, rng);
    moved = pink;
    move_a_third_of_a_period_on(&moved);
    std::vector<float> p(256), q(256);
    generate_colour(&pink, p.data(), p.size());
    generate_colour(&moved, q.data(), q.size());
    EXPECT_EQ(std::memcmp(p.data(), q.data(), p.size() * sizeof(float)), 0);
}

INSTANTIATE_TEST_SUITE_P(Rates, Smpte, testing::Values(48000.0, 96000.0, 44100.0), rate_name);

// The bands on the SMPTE reference: at its full range's RMS too. Its
// samples repeat every period, so a band's mean square is what one period
// holds, spread by about 1 / sqrt(B T) with T the period: the bands wide
// enough for that to stay within a few hundredths of a decibel.
TEST(SmpteBands, WideBandsAtTheFullRangeRms)
{
    const double rate = 48000;
    ColourGenerator g;
    init_colour_generator(&g, NOISE_SMPTE, rate, NoiseRng{});
    std::vector<float> period(smpte_period(rate));
    generate_colour(&g, period.data(), period.size());
    const double full = rms_dbfs(period.data(), period.size(), 1);
    for (const char *word : {"octave-1000", "octave-4000", "octave-8000", "third-2000", "third-5000", "third-10000"}) {
        const BandRow *row = band_row_of(word);
        ASSERT_NE(row, nullptr);
        BandFilter filter;
        init_band_filter(&filter, row->id, NOISE_SMPTE, rate);
        // One period to settle, the next measured.
        std::vector<float> band = period;
        run_band_filter(&filter, band.data(), band.size(), 1);
        band = period;
        run_band_filter(&filter, band.data(), band.size(), 1);
        const double difference = rms_dbfs(band.data(), band.size(), 1) - full;
        EXPECT_NEAR(difference, 0.0, 0.2) << word;
        std::printf("%s on the SMPTE reference: %+.3f dB against its full range\n", word, difference);
    }
}

// ---------------------------------------------------------------------------
// The bands' series.

std::vector<FractionalBand> series(int fraction)
{
    std::vector<FractionalBand> bands;
    FractionalBand b;
    for (int i = 0; fractional_band(fraction, i, &b); ++i)
        bands.push_back(b);
    return bands;
}

TEST(FractionalBands, TheStandardsNominalCentresAndContiguousEdges)
{
    const double thirds[] = {20,   25,   31.5, 40,   50,   63,   80,    100,   125,   160,   200,
                             250,  315,  400,  500,  630,  800,  1000,  1250,  1600,  2000,  2500,
                             3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000};
    const double octaves[] = {31.5, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
    const std::vector<FractionalBand> third = series(3), octave = series(1);
    ASSERT_EQ(third.size(), std::size(thirds));
    ASSERT_EQ(octave.size(), std::size(octaves));
    EXPECT_EQ(third.size(), static_cast<size_t>(THIRD_OCTAVE_BANDS));
    EXPECT_EQ(octave.size(), static_cast<size_t>(OCTAVE_BANDS));
    for (size_t i = 0; i < third.size(); ++i) {
        EXPECT_EQ(third[i].nominal_tenths, std::lround(thirds[i] * 10)) << i;
        // A nominal centre names its exact one to within the rounding of
        // the preferred numbers (31.5 for 31.62 is the farthest).
        EXPECT_NEAR(third[i].centre_hz / thirds[i], 1.0, 0.021) << thirds[i];
        EXPECT_NEAR(third[i].high_hz / third[i].low_hz, std::pow(10.0, 0.1), 1e-12);
        if (i > 0) {
            EXPECT_NEAR(third[i].low_hz, third[i - 1].high_hz, 1e-9 * third[i].low_hz) << thirds[i];
        }
    }
    EXPECT_DOUBLE_EQ(third[17].centre_hz, 1000.0);
    for (size_t i = 0; i < octave.size(); ++i) {
        EXPECT_EQ(octave[i].nominal_tenths, std::lround(octaves[i] * 10)) << i;
        // An octave is the three third-octaves around its centre.
        const FractionalBand &middle = third[2 + 3 * i];
        EXPECT_EQ(middle.nominal_tenths, octave[i].nominal_tenths);
        EXPECT_NEAR(octave[i].low_hz, third[1 + 3 * i].low_hz, 1e-9 * octave[i].low_hz);
        EXPECT_NEAR(octave[i].high_hz, third[3 + 3 * i].high_hz, 1e-9 * octave[i].high_hz);
    }
    FractionalBand untouched;
    EXPECT_FALSE(fractional_band(3, 31, &untouched));
    EXPECT_FALSE(fractional_band(1, -1, &untouched));
    EXPECT_FALSE(fractional_band(2, 0, &untouched));
    EXPECT_EQ(untouched.nominal_tenths, FractionalBand{}.nominal_tenths);
}

// Each band of both series is a row, in order after the bands of their own:
// its word and label by its nominal centre, its edges the standard's. Only
// the words themselves parse.
TEST(FractionalBands, EachIsARowWithItsWordLabelAndEdges)
{
    std::vector<std::string> words;
    std::vector<const BandRow *> rows;
    for (const BandRow &row : band_rows())
        if (row.fraction != 0) {
            words.push_back(row.word);
            rows.push_back(&row);
        }
    std::vector<std::string> expected;
    for (const char *kind : {"octave", "third"})
        for (const FractionalBand &b : series(std::string(kind) == "octave" ? 1 : 3)) {
            char word[32];
            std::snprintf(word, sizeof word, "%s-%g", kind, static_cast<double>(b.nominal_tenths) / 10);
            expected.push_back(word);
        }
    ASSERT_EQ(words, expected);
    ASSERT_EQ(rows.front()->id, BAND_OCTAVE_FIRST);
    ASSERT_EQ(rows.back()->id, BAND_THIRD_LAST);
    for (size_t i = 0; i < rows.size(); ++i) {
        NoiseBand parsed = BAND_FULL;
        ASSERT_TRUE(parse_noise_band(words[i].c_str(), &parsed)) << words[i];
        EXPECT_EQ(parsed, rows[i]->id);
        EXPECT_EQ(noise_band_name(rows[i]->id), words[i]);
        EXPECT_EQ(rows[i]->design, design_butterworth_band) << words[i];
        EXPECT_LT(rows[i]->low_hz, rows[i]->high_hz) << words[i];
    }
    const std::pair<const char *, const char *> labels[] = {{"octave-31.5", "31.5 Hz octave"},
                                                            {"octave-16000", "16 kHz octave"},
                                                            {"third-20", "20 Hz third-octave"},
                                                            {"third-1250", "1.25 kHz third-octave"},
                                                            {"third-12500", "12.5 kHz third-octave"}};
    for (const auto &l : labels) {
        const BandRow *row = band_row_of(l.first);
        ASSERT_NE(row, nullptr) << l.first;
        EXPECT_STREQ(row->label, l.second);
        EXPECT_STREQ(row->stream_name, l.second);
    }
    NoiseBand untouched = BAND_SUB;
    for (const char *bad : {"third-1000.0", "third-1260", "octave-20", "Third-1250", "third-", "octave-31,5"})
        EXPECT_FALSE(parse_noise_band(bad, &untouched)) << bad;
    EXPECT_EQ(untouched, BAND_SUB);
}

// ---------------------------------------------------------------------------
// Each band's RMS against the full range's RMS of the same noise. A band B
// hertz wide measured over T seconds has a relative spread of its mean
// square of about 1 / sqrt(B T): each band is measured for as long as makes
// that 1 % (0.04 dB), so the narrowest, 4.6 Hz at 20 Hz, for over half an
// hour of noise; all the bands run on the same noise at once. The full
// range is measured over the whole run, and at least twenty minutes: most
// of brown's power, and much of pink's, lies in its lowest few hertz, where
// a shorter run's mean square strays by a tenth of a decibel.

struct LevelCase {
    NoiseColour colour;
    double rate;
    int fraction;  // 0: both series
};

std::string level_case_name(const testing::TestParamInfo<LevelCase> &info)
{
    const LevelCase &c = info.param;
    return std::string(noise_colour_name(c.colour)) + "_" + std::to_string(static_cast<int>(c.rate)) +
           (c.fraction == 1 ? "_octaves" : c.fraction == 3 ? "_thirds" : "");
}

class FractionalBandLevel : public testing::TestWithParam<LevelCase> {};

TEST_P(FractionalBandLevel, EveryBandAtTheFullRangeRms)
{
    const LevelCase c = GetParam();
    std::vector<const BandRow *> bands;
    for (const BandRow &row : band_rows())
        if (row.fraction != 0 && (c.fraction == 0 || c.fraction == row.fraction))
            bands.push_back(&row);
    ASSERT_EQ(bands.size(), static_cast<size_t>(c.fraction == 1   ? OCTAVE_BANDS
                                                : c.fraction == 3 ? THIRD_OCTAVE_BANDS
                                                                  : OCTAVE_BANDS + THIRD_OCTAVE_BANDS));
    constexpr double SPREAD_PRODUCT = 10000;  // B T
    constexpr double SHORTEST_SECONDS = 30;
    constexpr double FULL_RANGE_SECONDS = 1200;
    std::vector<BandFilter> filters(bands.size());
    std::vector<size_t> frames_wanted(bands.size());
    std::vector<double> band_sum(bands.size());
    size_t longest = static_cast<size_t>(c.rate * FULL_RANGE_SECONDS);
    for (size_t i = 0; i < bands.size(); ++i) {
        init_band_filter(&filters[i], bands[i]->id, c.colour, c.rate);
        const double width = std::fmin(bands[i]->high_hz, c.rate / 2) - bands[i]->low_hz;
        frames_wanted[i] = static_cast<size_t>(c.rate * std::fmax(SHORTEST_SECONDS, SPREAD_PRODUCT / width));
        longest = std::max(longest, frames_wanted[i]);
    }
    ColourGenerator generator;
    PinkNoise file;
    if (c.colour == NOISE_FILE) {
        start_pink_noise(&file, 28);
    } else {
        NoiseRng rng;
        seed_noise_rng_with(&rng, 28);
        init_colour_generator(&generator, c.colour, c.rate, rng);
    }
    constexpr size_t BLOCK = 8192;
    std::vector<float> full(BLOCK), band(BLOCK);
    double full_sum = 0;
    size_t done = 0;
    for (; done < longest; done += BLOCK) {
        if (c.colour == NOISE_FILE)
            continue_pink_noise(&file, full.data(), BLOCK);
        else
            generate_colour(&generator, full.data(), BLOCK);
        for (float v : full)
            full_sum += static_cast<double>(v) * v;
        for (size_t i = 0; i < bands.size(); ++i) {
            if (done >= frames_wanted[i])
                continue;
            band = full;
            run_band_filter(&filters[i], band.data(), BLOCK, 1);
            for (float v : band)
                band_sum[i] += static_cast<double>(v) * v;
        }
    }
    const double full_mean_square = full_sum / static_cast<double>(done);
    for (size_t i = 0; i < bands.size(); ++i) {
        const size_t frames = (frames_wanted[i] + BLOCK - 1) / BLOCK * BLOCK;
        const double difference = 10 * std::log10(band_sum[i] / static_cast<double>(frames) / full_mean_square);
        EXPECT_NEAR(difference, 0.0, 0.2) << bands[i]->word;
        std::printf("%s: %+.3f dB against the full range\n", bands[i]->word, difference);
    }
}

INSTANTIATE_TEST_SUITE_P(Bands, FractionalBandLevel,
                         testing::Values(LevelCase{NOISE_PINK, 48000, 0}, LevelCase{NOISE_PINK, 44100, 0},
                                         LevelCase{NOISE_FILE, 44100, 1}, LevelCase{NOISE_BROWN, 48000, 1},
                                         LevelCase{NOISE_WHITE, 96000, 1}),
                         level_case_name);

// ---------------------------------------------------------------------------
// The class 1 limits, measured with sines through the filter: flat within
// 0.5 dB of the centre's gain across the band's middle (a quarter band
// either side of the centre), and at least 17 dB down at the neighbouring
// centres and 35 dB two centres away, or 12 and 30 dB for a band reaching
// past a quarter of the rate. Centres at or past Nyquist are not there to
// be measured.

// The gain in dB for a unit sine at `hz`, measured after the filter has
// settled (its slowest poles decay at 1.2 times the band's width in hertz,
// in nepers a second: twelve seconds over the width leave less than a
// millionth of the start), over a whole number of the sine's periods.
double sine_gain_db(BandFilter filter, double width_hz, double hz)
{
    reset_band_filter(&filter);
    const double rate = filter.rate;
    const size_t settle = static_cast<size_t>(rate * std::fmax(0.05, 12.0 / width_hz));
    const double cycles = std::ceil(std::fmax(50.0, 0.2 * hz));
    const size_t measured = static_cast<size_t>(std::lround(cycles * rate / hz));
    std::vector<float> x(settle + measured);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
    std::vector<float> y = x;
    run_band_filter(&filter, y.data(), y.size(), 1);
    return rms_dbfs(y.data() + settle, measured, 1) - rms_dbfs(x.data() + settle, measured, 1);
}

struct LimitCase {
    const char *word;
    double rate;
};

std::string limit_case_name(const testing::TestParamInfo<LimitCase> &info)
{
    std::string name = std::string(info.param.word) + "_" + std::to_string(static_cast<int>(info.param.rate));
    for (char &ch : name)
        if (ch == '-' || ch == '.')
            ch = '_';
    return name;
}

class FractionalBandClass1 : public testing::TestWithParam<LimitCase> {};

TEST_P(FractionalBandClass1, FlatInTheMiddleAndDownAtTheNeighbours)
{
    const LimitCase c = GetParam();
    const BandRow *row = band_row_of(c.word);
    ASSERT_NE(row, nullptr);
    ASSERT_NE(row->fraction, 0);
    FractionalBand band;
    bool found = false;
    for (const FractionalBand &b : series(row->fraction))
        if (static_cast<double>(b.nominal_tenths) == row->nominal_hz * 10) {
            band = b;
            found = true;
        }
    ASSERT_TRUE(found);
    EXPECT_EQ(row->low_hz, band.low_hz);
    EXPECT_EQ(row->high_hz, band.high_hz);
    const int fraction = row->fraction;
    BandFilter filter;
    init_band_filter(&filter, row->id, NOISE_PINK, c.rate);
    const double width = band.high_hz - band.low_hz;
    const double step = std::pow(10.0, 0.3 / fraction);  // one centre to the next
    const double centre = sine_gain_db(filter, width, band.centre_hz);
    const double nyquist = c.rate / 2;

    double worst_middle = 0;
    for (int k = -4; k <= 4; ++k) {
        const double hz = band.centre_hz * std::pow(step, k / 16.0);
        if (hz >= 0.98 * nyquist)
            continue;
        const double deviation = sine_gain_db(filter, width, hz) - centre;
        EXPECT_NEAR(deviation, 0.0, 0.5) << hz << " Hz";
        worst_middle = std::fmax(worst_middle, std::fabs(deviation));
    }
    const bool near_nyquist = band.high_hz > c.rate / 4;
    const double neighbour = near_nyquist ? 12 : 17, second = near_nyquist ? 30 : 35;
    double worst[2] = {INFINITY, INFINITY};
    for (int distance : {1, 2})
        for (double hz : {band.centre_hz / std::pow(step, distance), band.centre_hz * std::pow(step, distance)}) {
            if (hz >= 0.98 * nyquist)
                continue;
            const double down = centre - sine_gain_db(filter, width, hz);
            EXPECT_GE(down, distance == 1 ? neighbour : second) << hz << " Hz";
            worst[distance - 1] = std::fmin(worst[distance - 1], down);
        }
    std::printf("%s at %.0f Hz: middle within %.2f dB, %.1f dB down at the neighbours, %.1f two centres away\n",
                c.word, c.rate, worst_middle, worst[0], worst[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Bands, FractionalBandClass1,
    testing::Values(LimitCase{"octave-31.5", 48000}, LimitCase{"octave-1000", 48000}, LimitCase{"octave-8000", 48000},
                    LimitCase{"octave-16000", 48000}, LimitCase{"third-20", 48000}, LimitCase{"third-125", 48000},
                    LimitCase{"third-1250", 48000}, LimitCase{"third-10000", 48000},
                    LimitCase{"third-16000", 48000}, LimitCase{"third-20000", 48000},
                    LimitCase{"octave-31.5", 44100}, LimitCase{"octave-4000", 44100},
                    LimitCase{"octave-8000", 44100}, LimitCase{"octave-16000", 44100}, LimitCase{"third-20", 44100},
                    LimitCase{"third-630", 44100}, LimitCase{"third-12500", 44100},
                    LimitCase{"third-16000", 44100}, LimitCase{"third-20000", 44100},
                    LimitCase{"octave-16000", 96000}, LimitCase{"third-20", 96000},
                    LimitCase{"third-20000", 88200}),
    limit_case_name);

}  // namespace
