// The sloped colours and the shape, measured: blue, violet and slopes in
// third-octave bands of their output; every colour's lowest and highest
// band held to its ideal line by its filters' impulse response; a shape of
// gains of both signs at its centres and between them, in noise and by a
// sine sweep through the running stage; its glide; the drift over eight
// minutes in windows; loudness and peaks at the default level.
#include "colours.h"
#include "shape.h"
#include "sound_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr double DB_PER_OCTAVE_PER_POWER = 3.010299956639812;

struct Design {
    const char *name;
    void (*design)(ColourGenerator *);
    double slope_db;  // the design's slope, and the line it is held to
};

const Design PINK{"pink", design_pink_colour, -DB_PER_OCTAVE_PER_POWER};
const Design BROWN{"brown", design_brown_colour, -2 * DB_PER_OCTAVE_PER_POWER};
const Design WHITE{"white", design_white_colour, 0};
const Design BLUE{"blue", design_blue_colour, DB_PER_OCTAVE_PER_POWER};
const Design VIOLET{"violet", design_violet_colour, 2 * DB_PER_OCTAVE_PER_POWER};

Design slope(double db)
{
    return Design{"slope", design_slope_colour, db};
}

void init(ColourGenerator *g, const Design &d, double rate, uint64_t seed)
{
    NoiseRng rng;
    seed_noise_rng_with(&rng, seed);
    init_colour_generator_with(g, d.design, d.slope_db, rate, rng);
}

std::vector<float> run(const Design &d, double rate, double seconds, uint64_t seed)
{
    ColourGenerator g;
    init(&g, d, rate, seed);
    std::vector<float> out(static_cast<size_t>(seconds * rate));
    generate_colour(&g, out.data(), out.size());
    return out;
}

std::string case_name(const Design &d, double rate)
{
    std::string s = d.name;
    if (d.design == design_slope_colour) {
        char text[32];
        std::snprintf(text, sizeof text, "%s%.1f", d.slope_db < 0 ? "minus" : "plus", std::fabs(d.slope_db));
        for (char *c = text; *c; ++c)
            if (*c == '.')
                *c = '_';
        s += text;
    }
    return s + "_" + std::to_string(static_cast<int>(rate));
}

// ---------------------------------------------------------------------------
// The new colours' output: fitted slope within 0.1 dB/oct of the ideal,
// every band from 25 Hz to 16 kHz within 0.5 dB of the fitted line, the
// loudness at +2 dBFS RMS, on four minutes.

struct SlopeCase {
    Design design;
    double rate;
};

class SlopedSpectrum : public testing::TestWithParam<SlopeCase> {};

TEST_P(SlopedSpectrum, SlopeAndEveryBandOnTheLine)
{
    const SlopeCase c = GetParam();
    const std::vector<float> noise = run(c.design, c.rate, 240, 2900 + static_cast<uint64_t>(c.rate));
    BandLevels bands;
    third_octave_levels(noise.data(), noise.size(), 1, c.rate, &bands);
    const SlopeFit fit = fit_slope(bands, 24, 17000);
    EXPECT_GE(fit.bands, 27);
    EXPECT_NEAR(fit.slope_db_per_octave, c.design.slope_db, 0.1);
    EXPECT_LT(fit.worst_deviation_db, 0.5);
    const double rms = rms_dbfs(noise.data(), noise.size(), 1);
    EXPECT_NEAR(rms, NOISE_RMS_DBFS, 0.15);
    std::printf("%s: slope %+.4f dB/oct (ideal %+.4f), worst band %.3f dB, RMS %+.3f dBFS\n",
                case_name(c.design, c.rate).c_str(), fit.slope_db_per_octave, c.design.slope_db,
                fit.worst_deviation_db, rms);
}

INSTANTIATE_TEST_SUITE_P(
    Colours, SlopedSpectrum,
    testing::Values(SlopeCase{BLUE, 44100}, SlopeCase{BLUE, 48000}, SlopeCase{BLUE, 88200}, SlopeCase{BLUE, 96000},
                    SlopeCase{VIOLET, 44100}, SlopeCase{VIOLET, 48000}, SlopeCase{VIOLET, 88200},
                    SlopeCase{VIOLET, 96000}, SlopeCase{slope(-6), 44100}, SlopeCase{slope(-6), 96000},
                    SlopeCase{slope(-4.5), 48000}, SlopeCase{slope(-4.5), 88200}, SlopeCase{slope(1.5), 44100},
                    SlopeCase{slope(1.5), 48000}, SlopeCase{slope(6), 48000}, SlopeCase{slope(6), 96000}),
    [](const testing::TestParamInfo<SlopeCase> &info) { return case_name(info.param.design, info.param.rate); });

// ---------------------------------------------------------------------------
// The ends of the line. The output's bands scatter by a tenth of a dB at
// 25 Hz in minutes of noise, and a line fitted to them leans to meet a bent
// end; the filters' own response does neither. So: the impulse response,
// its power spectrum in third-octave bands, and the line of the ideal slope
// through the middle bands (100 Hz - 4 kHz). The 25 Hz and 16 kHz bands are
// the ones a misplaced lowest corner or a correction fitted short of the
// top bends first.

BandLevels response_bands(const Design &d, double rate)
{
    ColourGenerator g;
    init(&g, d, rate, 1);
    size_t n = 1;
    while (static_cast<double>(n) < rate * 4)
        n *= 2;
    std::vector<double> impulse(n, 0.0), response(n);
    impulse[0] = 1;
    filter_colour_block(&g, impulse.data(), response.data(), n);
    std::vector<double> im(n, 0.0);
    fft_radix2(response.data(), im.data(), n);
    std::vector<double> psd(n / 2 + 1);
    for (size_t k = 0; k < psd.size(); ++k)
        psd[k] = response[k] * response[k] + im[k] * im[k];
    BandLevels bands;
    third_octave_levels_from_psd(psd, rate, n, &bands);
    return bands;
}

// Each band's distance from the ideal line through the middle bands.
std::vector<double> off_the_line(const BandLevels &bands, double slope_db)
{
    double offset = 0;
    int middle = 0;
    for (size_t i = 0; i < bands.level_db.size(); ++i)
        if (bands.exact_hz[i] > 90 && bands.exact_hz[i] < 4500) {
            offset += bands.level_db[i] - slope_db * std::log2(bands.exact_hz[i] / 1000);
            ++middle;
        }
    offset /= middle;
    std::vector<double> off;
    for (size_t i = 0; i < bands.level_db.size(); ++i)
        off.push_back(bands.level_db[i] - offset - slope_db * std::log2(bands.exact_hz[i] / 1000));
    return off;
}

// The held colours' filters put their end bands within 0.025 dB of the
// line. A lowest pink pole an octave too high (6 Hz) moves the 25 Hz band by
// 0.08 dB; a correction fitted only up to half Nyquist moves the 16 kHz
// band at 44.1 kHz by 0.05 (pink) and 0.07 dB (brown). The new colours'
// steepest slopes bend a little more at 25 Hz (0.065 dB), well inside the
// 0.5 dB every band is held to.
struct EndsCase {
    Design design;
    double rate;
    double low_tolerance_db;   // the 25 Hz band
    double high_tolerance_db;  // the 16 kHz band
};

constexpr double HELD_LOW = 0.04, HELD_HIGH = 0.03, NEW_ENDS = 0.1;

class LineEnds : public testing::TestWithParam<EndsCase> {};

TEST_P(LineEnds, LowestAndHighestBandsOnTheIdealLine)
{
    const EndsCase c = GetParam();
    const BandLevels bands = response_bands(c.design, c.rate);
    const std::vector<double> off = off_the_line(bands, c.design.slope_db);
    double worst = 0, low = std::nan(""), high = std::nan("");
    for (size_t i = 0; i < off.size(); ++i) {
        if (bands.centre_hz[i] < 24 || bands.centre_hz[i] > 17000)
            continue;
        worst = std::fmax(worst, std::fabs(off[i]));
        if (bands.centre_hz[i] == 25)
            low = off[i];
        if (bands.centre_hz[i] == 16000)
            high = off[i];
    }
    EXPECT_LT(std::fabs(low), c.low_tolerance_db) << "25 Hz";
    EXPECT_LT(std::fabs(high), c.high_tolerance_db) << "16 kHz";
    EXPECT_LT(worst, 0.1);
    std::printf("%s: 25 Hz %+.4f dB, 16 kHz %+.4f dB, worst band 25 Hz - 16 kHz %.4f dB\n",
                case_name(c.design, c.rate).c_str(), low, high, worst);
}

INSTANTIATE_TEST_SUITE_P(
    Colours, LineEnds,
    testing::Values(EndsCase{PINK, 44100, HELD_LOW, HELD_HIGH}, EndsCase{PINK, 48000, HELD_LOW, HELD_HIGH},
                    EndsCase{PINK, 88200, HELD_LOW, HELD_HIGH}, EndsCase{PINK, 96000, HELD_LOW, HELD_HIGH},
                    EndsCase{BROWN, 44100, HELD_LOW, HELD_HIGH}, EndsCase{BROWN, 48000, HELD_LOW, HELD_HIGH},
                    EndsCase{BROWN, 88200, HELD_LOW, HELD_HIGH}, EndsCase{BROWN, 96000, HELD_LOW, HELD_HIGH},
                    EndsCase{WHITE, 44100, HELD_LOW, HELD_HIGH}, EndsCase{WHITE, 48000, HELD_LOW, HELD_HIGH},
                    EndsCase{BLUE, 44100, NEW_ENDS, NEW_ENDS}, EndsCase{BLUE, 96000, NEW_ENDS, NEW_ENDS},
                    EndsCase{VIOLET, 44100, NEW_ENDS, NEW_ENDS}, EndsCase{VIOLET, 96000, NEW_ENDS, NEW_ENDS},
                    EndsCase{slope(-6), 44100, NEW_ENDS, NEW_ENDS}, EndsCase{slope(-4.5), 44100, NEW_ENDS, NEW_ENDS},
                    EndsCase{slope(1.5), 44100, NEW_ENDS, NEW_ENDS}, EndsCase{slope(6), 44100, NEW_ENDS, NEW_ENDS}),
    [](const testing::TestParamInfo<EndsCase> &info) { return case_name(info.param.design, info.param.rate); });

// ---------------------------------------------------------------------------
// The shape.

struct Gains {
    double db[SHAPE_BANDS];
};

// Gains of both signs side by side, the steepest the sliders allow, and
// one octave alone.
const Gains NEIGHBOURS{{0, 0, 6, -6, 12, -12, 0, 0, 3, -3}};
const Gains ZIGZAG{{12, -12, 12, -12, 12, -12, 12, -12, 12, -12}};
const Gains RAMP{{-12, -9, -6, -3, 0, 0.5, 3, 6, 9, 12}};
const Gains ONE_OCTAVE{{0, 0, 0, 0, 0, 12, 0, 0, 0, 0}};

ShapeDesign designed(const Gains &gains, double slope_db, double rate)
{
    ShapeWeights w;
    shape_weights_for_slope(&w, slope_db, rate);
    ShapeDesign d;
    design_shape(&d, gains.db, w);
    return d;
}

// A sine through the running stage, its level in dB once the shelves have
// settled.
double swept_level_db(const ShapeDesign &d, double hz, double rate)
{
    ShapeStage stage;
    init_shape_stage(&stage, d, 1);
    const size_t settle = static_cast<size_t>(rate / 4), measure = static_cast<size_t>(rate);
    std::vector<float> x(settle + measure);
    for (size_t n = 0; n < x.size(); ++n)
        x[n] = static_cast<float>(0.25 * std::sin(2.0 * M_PI * hz * static_cast<double>(n) / rate));
    std::vector<float> in(x.begin() + settle, x.end());
    run_shape_stage(&stage, x.data(), x.size(), 1);
    double out_power = 0, in_power = 0;
    for (size_t n = 0; n < measure; ++n) {
        out_power += static_cast<double>(x[settle + n]) * x[settle + n];
        in_power += static_cast<double>(in[n]) * in[n];
    }
    return 10.0 * std::log10(out_power / in_power);
}

struct ShapeCase {
    const char *name;
    Gains gains;
    double rate;
};

class ShapeSweep : public testing::TestWithParam<ShapeCase> {};

// The cascade as it runs, swept by sines at the centres and a sixth of an
// octave apart between them: the same as the design evaluated on the unit
// circle, through every gain at its centre, between two gains between
// them, and level beyond the outer centres.
TEST_P(ShapeSweep, ThroughEveryGainAndBetweenNeighbours)
{
    const ShapeCase c = GetParam();
    const ShapeDesign d = designed(c.gains, -DB_PER_OCTAVE_PER_POWER, c.rate);
    // The makeup and the lowest octave's level move the whole response
    // together (the loudness is checked on noise below): the response is
    // measured from its mean distance to the gains at the centres.
    double makeup = 0;
    for (int j = 0; j < SHAPE_BANDS; ++j)
        makeup += (shape_response_db(d, shape_exact_centre(j), c.rate) - c.gains.db[j]) / SHAPE_BANDS;
    double worst_centre = 0, worst_between = 0, worst_design = 0;
    for (int j = 0; j < SHAPE_BANDS; ++j) {
        const double at = swept_level_db(d, shape_exact_centre(j), c.rate) - makeup;
        worst_design = std::fmax(worst_design, std::fabs(at + makeup - shape_response_db(d, shape_exact_centre(j), c.rate)));
        EXPECT_NEAR(at, c.gains.db[j], 0.25) << SHAPE_BAND_NAMES[j];
        worst_centre = std::fmax(worst_centre, std::fabs(at - c.gains.db[j]));
        if (j + 1 == SHAPE_BANDS)
            break;
        const double low = std::fmin(c.gains.db[j], c.gains.db[j + 1]) - 0.5;
        const double high = std::fmax(c.gains.db[j], c.gains.db[j + 1]) + 0.5;
        for (int sixth = 1; sixth < 6; ++sixth) {
            const double hz = shape_exact_centre(j) * std::pow(2.0, sixth / 6.0);
            const double between = swept_level_db(d, hz, c.rate) - makeup;
            EXPECT_GE(between, low) << hz << " Hz";
            EXPECT_LE(between, high) << hz << " Hz";
            worst_between = std::fmax(worst_between, std::fmax(low - between, between - high) + 0.5);
        }
    }
    // Beyond the outer centres: near the outer gains (the outer shelf, made
    // taller against its neighbour's pull, carries on a little past the
    // centre: 1.7 dB at the steepest zigzag).
    EXPECT_NEAR(swept_level_db(d, 20, c.rate) - makeup, c.gains.db[0], 2.0);
    EXPECT_NEAR(swept_level_db(d, c.rate * 0.45, c.rate) - makeup, c.gains.db[SHAPE_BANDS - 1], 2.0);
    EXPECT_LT(worst_design, 0.03);
    std::printf("%s %.0f Hz: worst at a centre %.3f dB, past a neighbour %.3f dB (0.5 allowed), against the design %.4f dB\n",
                c.name, c.rate, worst_centre, worst_between - 0.5, worst_design);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ShapeSweep,
                         testing::Values(ShapeCase{"neighbours", NEIGHBOURS, 48000},
                                         ShapeCase{"neighbours", NEIGHBOURS, 44100},
                                         ShapeCase{"zigzag", ZIGZAG, 44100}, ShapeCase{"zigzag", ZIGZAG, 96000},
                                         ShapeCase{"ramp", RAMP, 48000}, ShapeCase{"one_octave", ONE_OCTAVE, 88200}),
                         [](const testing::TestParamInfo<ShapeCase> &info) {
                             return std::string(info.param.name) + "_" + std::to_string(static_cast<int>(info.param.rate));
                         });

// The player designs a session's first shape into its stage and starts the
// stage from it: the shape chosen before PLAY is the one heard.
TEST(Shape, AStageStartedFromTheDesignItHoldsKeepsIt)
{
    ShapeStage stage;
    const ShapeDesign d = designed(NEIGHBOURS, -DB_PER_OCTAVE_PER_POWER, 48000);
    ASSERT_GT(d.sections, 0);
    stage.current = d;
    init_shape_stage(&stage, stage.current, 1);
    EXPECT_EQ(stage.current.sections, d.sections);
    EXPECT_EQ(stage.current.gain, d.gain);
    EXPECT_EQ(std::memcmp(stage.current.section, d.section, sizeof d.section), 0);
}

// A flat shape leaves the noise alone, bit for bit.
TEST(Shape, FlatIsUntouched)
{
    const Gains flat{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
    const ShapeDesign d = designed(flat, -DB_PER_OCTAVE_PER_POWER, 48000);
    EXPECT_EQ(d.sections, 0);
    ShapeStage stage;
    init_shape_stage(&stage, d, 2208);
    std::vector<float> noise = run(PINK, 48000, 1, 5), shaped = noise;
    run_shape_stage(&stage, shaped.data(), shaped.size() / 2, 2);
    EXPECT_EQ(noise, shaped);
}

// Shaped noise in third-octave bands: each centre's band within 0.75 dB of
// the colour's line plus its gain, the bands between two centres between
// their gains within 0.5 dB, and the loudness kept by the makeup.
struct ShapedNoiseCase {
    Design design;
    Gains gains;
    double rate;
};

class ShapedNoise : public testing::TestWithParam<ShapedNoiseCase> {};

TEST_P(ShapedNoise, CentresAndBetweenOnTheShapedLine)
{
    const ShapedNoiseCase c = GetParam();
    std::vector<float> noise = run(c.design, c.rate, 240, 77);
    ShapeStage stage;
    init_shape_stage(&stage, designed(c.gains, c.design.slope_db, c.rate), 1);
    run_shape_stage(&stage, noise.data(), noise.size(), 1);
    BandLevels bands;
    third_octave_levels(noise.data(), noise.size(), 1, c.rate, &bands);
    const double worst = expect_on_shaped_line(bands, c.design.slope_db, c.gains.db);
    const double rms = rms_dbfs(noise.data(), noise.size(), 1);
    EXPECT_NEAR(rms, NOISE_RMS_DBFS, 0.2);
    std::printf("%s shaped: worst centre %.3f dB, RMS %+.3f dBFS\n", case_name(c.design, c.rate).c_str(), worst, rms);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ShapedNoise,
                         testing::Values(ShapedNoiseCase{PINK, NEIGHBOURS, 48000},
                                         ShapedNoiseCase{BROWN, NEIGHBOURS, 44100},
                                         ShapedNoiseCase{WHITE, ZIGZAG, 44100},
                                         ShapedNoiseCase{slope(-4.5), RAMP, 96000},
                                         ShapedNoiseCase{VIOLET, NEIGHBOURS, 48000}),
                         [](const testing::TestParamInfo<ShapedNoiseCase> &info) {
                             return case_name(info.param.design, info.param.rate);
                         });

// ---------------------------------------------------------------------------
// Loudness at the default level (-22 dB): -20 dBFS RMS and no sample beyond
// full scale, for the new colours alone and shaped colours, over minutes.

struct LevelCase {
    Design design;
    Gains gains;
};

class DefaultLevel : public testing::TestWithParam<LevelCase> {};

TEST_P(DefaultLevel, MinusTwentyDbfsAndNoSampleAtFullScale)
{
    const LevelCase c = GetParam();
    const double rate = 48000, gain = std::pow(10.0, -22.0 / 20.0);
    ColourGenerator g;
    init(&g, c.design, rate, 2222);
    ShapeStage stage;
    init_shape_stage(&stage, designed(c.gains, c.design.slope_db, rate), 1);
    std::vector<float> block(4800);
    double sum = 0, peak = 0;
    const int blocks = 600 * 10;  // ten minutes
    for (int b = 0; b < blocks; ++b) {
        generate_colour(&g, block.data(), block.size());
        run_shape_stage(&stage, block.data(), block.size(), 1);
        for (float v : block) {
            const float s = static_cast<float>(v * gain);
            sum += static_cast<double>(s) * s;
            peak = std::fmax(peak, std::fabs(s));
        }
    }
    const double rms = 10 * std::log10(sum / (static_cast<double>(blocks) * block.size()));
    EXPECT_NEAR(rms, -20.0, 0.2);
    EXPECT_LT(peak, 1.0);
    std::printf("%s at -22 dB: %+.3f dBFS RMS, peak %.3f over 10 min\n", case_name(c.design, rate).c_str(), rms, peak);
}

const Gains FLAT{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
const Gains BASS{{12, 12, 6, 0, -6, -12, -12, -12, -12, -12}};
const Gains TREBLE{{-12, -12, -12, -12, -12, -6, 0, 6, 12, 12}};

INSTANTIATE_TEST_SUITE_P(Colours, DefaultLevel,
                         testing::Values(LevelCase{BLUE, FLAT}, LevelCase{VIOLET, FLAT}, LevelCase{slope(-6), FLAT},
                                         LevelCase{slope(6), FLAT}, LevelCase{PINK, NEIGHBOURS},
                                         LevelCase{BROWN, BASS}, LevelCase{PINK, TREBLE}, LevelCase{WHITE, ONE_OCTAVE}),
                         [](const testing::TestParamInfo<LevelCase> &info) {
                             return case_name(info.param.design, 48000) + "_" + std::to_string(info.index);
                         });

// ---------------------------------------------------------------------------
// A change glides: a 1 kHz tone while its octave goes from 0 to +12 dB
// rises smoothly from one level to the other, never below the first, never
// past the second, and no step between samples is larger than the louder
// tone's own.

TEST(Shape, AChangeGlidesWithoutAClickOrAGap)
{
    const double rate = 48000, hz = 1000, amplitude = 0.05;
    const uint32_t fade = static_cast<uint32_t>(0.046 * rate);
    ShapeStage stage;
    init_shape_stage(&stage, designed(FLAT, 0, rate), fade);
    ShapeMailbox mailbox;
    std::vector<float> x(static_cast<size_t>(rate));
    for (size_t n = 0; n < x.size(); ++n)
        x[n] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(n) / rate));
    const size_t buffer = 256, change_at = buffer * 94;
    for (size_t at = 0; at < x.size(); at += buffer) {
        if (at == change_at) {
            *shape_mailbox_back(&mailbox) = designed(ONE_OCTAVE, 0, rate);
            shape_mailbox_publish(&mailbox);
        }
        shape_stage_poll(&stage, &mailbox);
        run_shape_stage(&stage, x.data() + at, std::min(buffer, x.size() - at), 1);
    }
    const ShapeDesign after = designed(ONE_OCTAVE, 0, rate);
    const double high = amplitude * std::pow(10.0, shape_response_db(after, hz, rate) / 20);
    // Each period's peak, from the change on.
    const size_t period = static_cast<size_t>(rate / hz);
    double previous = amplitude * 0.99, largest_step = 0;
    for (size_t at = change_at; at + period <= x.size(); at += period) {
        double peak = 0;
        for (size_t n = at; n < at + period; ++n)
            peak = std::fmax(peak, std::fabs(x[n]));
        EXPECT_GE(peak, previous * 0.99) << "at " << at;
        EXPECT_LE(peak, high * 1.01) << "at " << at;
        previous = peak;
    }
    for (size_t n = 1; n < x.size(); ++n)
        largest_step = std::fmax(largest_step, std::fabs(x[n] - x[n - 1]));
    EXPECT_LE(largest_step, 2.0 * M_PI * hz / rate * high * 1.01);
    EXPECT_NEAR(previous, high, high * 0.01);
}

// The mailbox hands over the newest design, once.
TEST(Shape, TheMailboxHandsOverTheNewestOnce)
{
    ShapeMailbox mailbox;
    EXPECT_EQ(shape_mailbox_take(&mailbox), nullptr);
    for (double g : {1.0, 2.0, 3.0}) {
        shape_mailbox_back(&mailbox)->gain = g;
        shape_mailbox_publish(&mailbox);
    }
    const ShapeDesign *d = shape_mailbox_take(&mailbox);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->gain, 3.0);
    EXPECT_EQ(shape_mailbox_take(&mailbox), nullptr);
    shape_mailbox_back(&mailbox)->gain = 4.0;
    shape_mailbox_publish(&mailbox);
    d = shape_mailbox_take(&mailbox);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->gain, 4.0);
}

// ---------------------------------------------------------------------------
// The drift: eight minutes of pink at 3 dB, designed again every half
// second and handed over through the mailbox as the player does, measured
// in windows of 48 s. Some octave moves by 1.5 dB or more, none strays past
// 3 dB from its setting (the bands' own scatter allowed), and each follows
// its planned wander.

TEST(Drift, WandersWithinItsDepthOverMinutes)
{
    const double rate = 48000, depth = 3, window_s = 48;
    const Gains base = NEIGHBOURS;
    ShapeDrift drift;
    init_shape_drift(&drift, 480);
    ShapeWeights weights;
    shape_weights_for_slope(&weights, PINK.slope_db, rate);
    ColourGenerator g;
    init(&g, PINK, rate, 4800);
    ShapeStage stage;
    double gains[SHAPE_BANDS];
    drift_gains(drift, depth, 0, base.db, gains);
    ShapeDesign first;
    design_shape(&first, gains, weights);
    init_shape_stage(&stage, first, static_cast<uint32_t>(0.046 * rate));
    ShapeMailbox mailbox;
    const size_t update = static_cast<size_t>(DRIFT_UPDATE_SECONDS * rate), buffer = 480;
    const size_t window = static_cast<size_t>(window_s * rate);
    std::vector<float> samples(window);
    std::vector<std::vector<double>> measured, planned;
    size_t frame = 0;
    for (int w = 0; w < 10; ++w) {
        for (size_t at = 0; at < window; at += buffer, frame += buffer) {
            if (frame % update == 0 && frame > 0) {
                drift_gains(drift, depth, static_cast<double>(frame) / rate, base.db, gains);
                design_shape(shape_mailbox_back(&mailbox), gains, weights);
                shape_mailbox_publish(&mailbox);
            }
            generate_colour(&g, samples.data() + at, buffer);
            shape_stage_poll(&stage, &mailbox);
            run_shape_stage(&stage, samples.data() + at, buffer, 1);
        }
        BandLevels bands;
        third_octave_levels(samples.data(), samples.size(), 1, rate, &bands);
        std::vector<double> m, p(SHAPE_BANDS, 0.0);
        for (int j = 0; j < SHAPE_BANDS; ++j)
            for (size_t i = 0; i < bands.exact_hz.size(); ++i)
                if (std::fabs(std::log2(bands.exact_hz[i] / shape_exact_centre(j))) < 0.01)
                    m.push_back(bands.level_db[i] - PINK.slope_db * std::log2(bands.exact_hz[i] / 1000));
        // The plan's mean over the window, from its own function.
        for (int t = 0; t < 96; ++t) {
            drift_gains(drift, depth, w * window_s + (t + 0.5) * window_s / 96, base.db, gains);
            for (int j = 0; j < SHAPE_BANDS; ++j)
                p[j] += gains[j] / 96;
        }
        measured.push_back(m);
        planned.push_back(p);
    }
    // The makeup moves all bands together: compare each window's bands
    // about their mean.
    double largest_move = 0, worst_stray = 0, worst_follow = 0;
    for (int j = 0; j < SHAPE_BANDS; ++j) {
        double lowest = 1e9, highest = -1e9;
        for (size_t w = 0; w < measured.size(); ++w) {
            double mean_m = 0, mean_p = 0;
            for (int k = 0; k < SHAPE_BANDS; ++k) {
                mean_m += measured[w][k] / SHAPE_BANDS;
                mean_p += planned[w][k] / SHAPE_BANDS;
            }
            const double at = measured[w][j] - mean_m + mean_p;
            lowest = std::fmin(lowest, at);
            highest = std::fmax(highest, at);
            worst_stray = std::fmax(worst_stray, std::fabs(at - base.db[j]));
            worst_follow = std::fmax(worst_follow, std::fabs(at - planned[w][j]));
        }
        largest_move = std::fmax(largest_move, highest - lowest);
    }
    EXPECT_GE(largest_move, 1.5);
    EXPECT_LT(worst_stray, depth + 0.75);
    EXPECT_LT(worst_follow, 0.75);
    // The plan itself, sampled as it is designed: never past the depth.
    double planned_stray = 0;
    for (double t = 0; t < 480; t += DRIFT_UPDATE_SECONDS) {
        drift_gains(drift, depth, t, base.db, gains);
        for (int j = 0; j < SHAPE_BANDS; ++j)
            planned_stray = std::fmax(planned_stray, std::fabs(gains[j] - base.db[j]));
    }
    EXPECT_LE(planned_stray, depth);
    std::printf("drift at %.0f dB over 8 min: largest move %.2f dB, worst stray %.2f dB (planned %.2f), "
                "worst off the plan %.2f dB\n", depth, largest_move, worst_stray, planned_stray, worst_follow);
}

// Over many seeds, eight minutes at 3 dB move some octave by 1.5 dB or more,
// and a drift of 0 is none.
TEST(Drift, EverySeedMovesSomeOctave)
{
    const double zero[SHAPE_BANDS] = {};
    for (uint64_t seed = 0; seed < 200; ++seed) {
        ShapeDrift drift;
        init_shape_drift(&drift, seed);
        double lowest[SHAPE_BANDS], highest[SHAPE_BANDS], gains[SHAPE_BANDS];
        std::fill(lowest, lowest + SHAPE_BANDS, 1e9);
        std::fill(highest, highest + SHAPE_BANDS, -1e9);
        for (double t = 0; t < 480; t += 1) {
            drift_gains(drift, 3, t, zero, gains);
            for (int j = 0; j < SHAPE_BANDS; ++j) {
                lowest[j] = std::fmin(lowest[j], gains[j]);
                highest[j] = std::fmax(highest[j], gains[j]);
            }
        }
        double move = 0;
        for (int j = 0; j < SHAPE_BANDS; ++j)
            move = std::fmax(move, highest[j] - lowest[j]);
        EXPECT_GE(move, 1.5) << "seed " << seed;
        drift_gains(drift, 0, 123, zero, gains);
        for (double v : gains)
            EXPECT_EQ(v, 0.0);
    }
}

}  // namespace
