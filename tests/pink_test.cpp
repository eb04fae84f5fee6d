/*
 * Pins the noise generator down to the bit, from the mapping of integer draws to white values
 * through the random generator and the filter to the finished store. Expected values come from
 * fixed bit patterns, from the C library's rand(), and from a slow reference that repeats the
 * filter arithmetic on volatile variables. The reference step takes its multiply-add as a function
 * pointer, so the same code also shows what fused arithmetic would give. Comparisons with rand()
 * call srand() first, because that generator's state is shared by the whole process.
 */
#include "noise.h"
#include "pink.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

// Comparing patterns instead of floats tells -0.0 from 0.0 and lets a NaN equal itself, which ==
// would not.
static uint32_t bits_of(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

static float float_of(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Both ends are included: every draw from first to last must give exactly white.
struct DrawRange {
    int32_t first;
    int32_t last;
    float white;
};

TEST(WhiteFromDraw, BoundaryDrawsMapExactly)
{
    const float just_above_minus_one = std::nextafter(-1.0f, 0.0f);
    const float second_below_one = 1.0f - std::ldexp(1.0f, -23);
    // Near -1 the floats are 2^-24 apart and one draw is worth 2^-30, so draw 32 lies 2^-25 above
    // -1, a tie that rounds to even and stays -1, while 33 goes to the next float. Just under 2^31
    // the floats are 128 apart: INT32_MAX - 63 is 2^31 - 64, a tie that rounds up to 2^31 and
    // gives 1, while INT32_MAX - 64 falls to 2^31 - 128, which gives 1 - 2^-23.
    const DrawRange ranges[] = {
        {0, 32, -1.0f},
        {33, 33, just_above_minus_one},
        {1 << 30, 1 << 30, 0.0f},
        {INT32_MAX - 190, INT32_MAX - 64, second_below_one},
        {INT32_MAX - 63, INT32_MAX, 1.0f},
    };
    // The counter has 64 bits because the last range ends at INT32_MAX, where incrementing a
    // 32-bit one would overflow.
    for (const DrawRange &range : ranges)
        for (int64_t draw = range.first; draw <= range.last; ++draw)
            ASSERT_EQ(bits_of(white_from_draw(static_cast<int32_t>(draw))), bits_of(range.white))
                << "draw " << draw;
}

TEST(WhiteFromDraw, NeverTakesTheFloatJustBelowOne)
{
    // The largest float below 2^31 ends up as 1 - 2^-23 and the next one up as 1, so 1 - 2^-24
    // between them is out of reach.
    const float just_below_one = std::nextafter(1.0f, 0.0f);
    for (int64_t draw = INT32_MAX - 100000; draw <= INT32_MAX; ++draw)
        ASSERT_NE(bits_of(white_from_draw(static_cast<int32_t>(draw))), bits_of(just_below_one)) << draw;
}

struct FilterCase {
    const char *name;
    std::vector<float> whites;
    std::vector<uint32_t> expected_bits;
};

TEST(PinkFilter, KnownSequencesFromTheZeroState)
{
    // For white 1 from the zero state the first output is half the sum of the first six gains and
    // the direct gain: (2.6184921 + 0.0499220) / 2 = 1.334207, which is 0x3FAAC74C. The last two
    // filters add nothing before the second sample.
    const FilterCase cases[] = {
        {"all ones", {1, 1, 1, 1, 1}, {0x3FAAC74C, 0x3FFE09C2, 0x401C62A4, 0x4033F75E, 0x40482B84}},
        {"all minus ones", {-1, -1, -1, -1, -1}, {0xBFAAC74C, 0xBFFE09C2, 0xC01C62A4, 0xC033F75E, 0xC0482B84}},
        {"mixed", {1, -1, 0, 1}, {0x3FAAC74C, 0xBF2F09AD, 0xBE443772, 0x3F9F353A}},
        {"silence", {0}, {0x00000000}},
    };
    for (const FilterCase &c : cases) {
        // The state carries over from sample to sample, so each case needs its own zeroed filter.
        PinkFilter filter;
        reset_pink_filter(&filter);
        for (size_t i = 0; i < c.whites.size(); ++i)
            EXPECT_EQ(bits_of(filter_pink_sample(&filter, c.whites[i])), c.expected_bits[i])
                << c.name << ", sample " << i;
    }
}

TEST(PinkFilter, KnownValuesReadBackAsTheirShortestDecimals)
{
    EXPECT_EQ(float_of(0x3FAAC74C), 1.334207f);
    EXPECT_EQ(float_of(0xBF2F09AD), -0.6837414f);
    EXPECT_EQ(float_of(0x40482B84), 3.127656f);
}

TEST(PinkRandom, MatchesTheCLibraryGenerator)
{
    const unsigned int seeds[] = {0u, 1u, 42u, 1766365169u, UINT_MAX};
    for (unsigned int seed : seeds) {
        PinkRandom random;
        seed_pink_random(&random, seed);
        // Nothing else may draw from rand() between this call and the end of the loop, or the two
        // sequences would fall out of step.
        std::srand(seed);
        for (int i = 0; i < 200000; ++i)
            ASSERT_EQ(draw_pink_random(&random), std::rand()) << "seed " << seed << ", draw " << i;
    }
}

// Stepping gives the expected state for jumping. Distance 0 must change nothing, and the 100 draws
// afterwards compare the state left behind rather than a single value.
TEST(PinkRandom, JumpingAheadLandsWhereSteppingDoes)
{
    const uint64_t distances[] = {0, 1, 2, 3, 28, 30, 31, 32, 33, 100, 4096, 1000003, 4410000};
    for (unsigned int seed : {1u, 2024u, 4294967295u}) {
        for (uint64_t distance : distances) {
            PinkRandom stepped, jumped;
            seed_pink_random(&stepped, seed);
            draw_pink_random(&stepped);  // from somewhere other than the start
            copy_pink_random(&jumped, &stepped);
            skip_pink_draws(&stepped, distance);
            jump_pink_random(&jumped, distance);
            for (int i = 0; i < 100; ++i)
                ASSERT_EQ(draw_pink_random(&jumped), draw_pink_random(&stepped))
                    << "seed " << seed << ", " << distance << " ahead, draw " << i;
        }
    }
}

// The copy is drained first: if it shared state with the original, the original would go on 50
// draws later and the lists would differ.
TEST(PinkRandom, ACopyGoesOnIndependently)
{
    PinkRandom original, copy;
    seed_pink_random(&original, 99);
    skip_pink_draws(&original, 17);
    copy_pink_random(&copy, &original);
    std::vector<int32_t> from_copy, from_original;
    for (int i = 0; i < 50; ++i)
        from_copy.push_back(draw_pink_random(&copy));
    for (int i = 0; i < 50; ++i)
        from_original.push_back(draw_pink_random(&original));
    EXPECT_EQ(from_copy, from_original);
}

// The reference forces every rounding through a volatile, which no compiler
// may fuse or widen across; the generator must agree with it bit for bit.
// The fused variants show what a compiler that contracted a*b + c*d into a
// fused multiply-add would compute instead.
typedef double (*Combine)(double pole, double state, double gain, double white);

// Rounds three times to double, once for each product and once for the sum; the cast to float in
// reference_step() is a fourth rounding.
static double combine_rounded(double pole, double state, double gain, double white)
{
    volatile double product_state = pole * state;
    volatile double product_white = gain * white;
    volatile double sum = product_state + product_white;
    return sum;
}

// Only gain * white is rounded before the sum; pole * state enters it exactly.
static double combine_fused_state(double pole, double state, double gain, double white)
{
    return std::fma(pole, state, gain * white);
}

// The mirror image, with pole * state rounded first. A contracting compiler may choose either
// product, so both are modelled.
static double combine_fused_white(double pole, double state, double gain, double white)
{
    return std::fma(gain, white, pole * state);
}

// The order matters: reference_step() applies entries 0 to 5 before it sums the output and entries
// 6 and 7 after it.
static const double POLES[8] = {0.99765, 0.963, 0.57, 0.16, 0.084, 0.046, 0.992, 0.87};
static const double GAINS[8] = {0.099046, 0.2965164, 1.0526913, 0.3752564, 0.4844964, 0.3104856, 0.1074814, 0.0940362};

static float reference_step(Combine combine, float b[8], float white)
{
    for (int k = 0; k < 6; ++k)
        b[k] = static_cast<float>(combine(POLES[k], b[k], GAINS[k], white));
    // b[6] and b[7] still hold what the previous sample left. Updating them before this sum would
    // turn the first output for white 1 from 1.334207 into 1.434966.
    volatile float sum = b[0];
    for (int k = 1; k < 8; ++k)
        sum = sum + b[k];
    // A pole of 1.0 reduces the combine to sum + gain * white, so the fused variants act on this
    // step too.
    volatile float y = static_cast<float>(combine(1.0, sum, 0.049922035, white));
    y = y * 0.5f;
    for (int k = 6; k < 8; ++k)
        b[k] = static_cast<float>(combine(POLES[k], b[k], GAINS[k], white));
    return y;
}

// The conversion rounds the draw to 24 significant bits. Dividing by 2^31 and doubling are exact,
// so the subtraction is the only other place that rounds. Draw 2^30 becomes 0.5, then 1, then 0.
static float reference_white(int draw)
{
    volatile float white = static_cast<float>(draw);
    white = white / 2147483648.0f;
    white = white + white;
    white = white - 1.0f;
    return white;
}

static std::vector<float> reference_pink_noise(size_t count, unsigned int seed)
{
    std::vector<float> out(count);
    float b[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::srand(seed);
    for (size_t i = 0; i < count; ++i)
        out[i] = reference_step(combine_rounded, b, reference_white(std::rand()));
    return out;
}

TEST(PinkGenerator, AgreesBitForBitWithAStrictlyRoundedReference)
{
    const size_t count = 300000;
    for (unsigned int seed : {1u, 1766365169u}) {
        std::vector<float> expected = reference_pink_noise(count, seed);
        std::vector<float> got(count);
        generate_pink_noise(got.data(), count, seed);
        for (size_t i = 0; i < count; ++i)
            ASSERT_EQ(bits_of(got[i]), bits_of(expected[i])) << "seed " << seed << ", sample " << i;
    }
}

// Filter states, found by search, at which a fused multiply-add gives a
// different float than the separately rounded products and sum. Ordinary
// noise hardly ever meets such a state, so these are what catch a build that
// contracted anything.
struct FusionCase {
    // In the order b1 to b8, as bit patterns, because a state that is off by one bit may no longer
    // show the difference.
    uint32_t state[8];
    int32_t draw;
};

static const FusionCase FUSION_CASES[] = {
    {{0x4068D424, 0x3FAE8C1C, 0xBE97C028, 0xBF86ACB0, 0xC0625EC1, 0xBF00E11C, 0xBFC93608, 0x3E676E40}, 1326141762},
    {{0xC0463BF6, 0xC00C0D3A, 0xC063224B, 0xC05037B7, 0xBF9F8362, 0x4060D1E6, 0x40587DE8, 0x3F8B1858}, 1223872985},
    {{0xBF29915C, 0xBEA715D0, 0x3FE939EC, 0xBFAE5260, 0x3F4EE318, 0xC07000CF, 0x407E12DA, 0x4029E1AC}, 1559981785},
    {{0x405698B2, 0x3F321AC0, 0xBFE0E36C, 0x4069F666, 0x3ECDCB90, 0x3F49FD48, 0x3F4D7E10, 0x40267BE6}, 886101799},
    {{0xC01BBCC0, 0x3FF08758, 0x4045FB70, 0x4026AC00, 0xC0694F33, 0xC03A6246, 0x3FB8E640, 0xBFB187A4}, 7541830},
    {{0x3FE7E4FC, 0xC05E666E, 0x400730A8, 0x4070A516, 0xC06B555B, 0xBFB5467C, 0xBFED7106, 0xBFCFCEBE}, 362541807},
    {{0x3B121000, 0x3FF69014, 0x404FDDA2, 0xC05EE6A2, 0xBF959A96, 0xC017426A, 0x3FFE9990, 0xBEA376C8}, 92362656},
    {{0x40550A6C, 0x3FCD3A58, 0xC0736A2D, 0xBFC1DBA2, 0x4008A6B6, 0x402ADDC2, 0x40038828, 0x3FF53408}, 456781790},
    {{0xC0671830, 0xC05F3B96, 0x40618898, 0xC077444D, 0xBECA0EC0, 0x3FEE6070, 0x3FB9D244, 0xBE429400}, 2128941818},
    {{0x3F9D75A4, 0x3E5B8860, 0xC06EA506, 0x40570C06, 0x3F32B2D0, 0x4076216A, 0xC01C1F9E, 0x40038488}, 58541800},
    {{0x400310A4, 0xBE17B730, 0xC04E8594, 0x4050344A, 0xC0468248, 0xBF9AF7D4, 0xC0669E48, 0xC06744CD}, 2100781864},
    {{0x4055ECC2, 0xC0023AB6, 0xC012AC9F, 0x4020F3CC, 0x400C4880, 0x3F9A7C3C, 0x3FEC49A4, 0xBFCE7304}, 272701869},
};

static void load_state(const uint32_t bits[8], float b[8])
{
    for (int k = 0; k < 8; ++k)
        b[k] = float_of(bits[k]);
}

// States and output both count: a fused update of b[6] or b[7] does not reach y until the next
// sample.
static bool same_step(const float b1[8], float y1, const float b2[8], float y2)
{
    return std::memcmp(b1, b2, 8 * sizeof(float)) == 0 && bits_of(y1) == bits_of(y2);
}

TEST(PinkFilter, FusionSensitiveStatesAreComputedWithoutFusion)
{
    bool caught_state_order = false, caught_white_order = false;
    for (const FusionCase &c : FUSION_CASES) {
        const float white = reference_white(c.draw);
        float strict[8], fused_state[8], fused_white[8];
        load_state(c.state, strict);
        load_state(c.state, fused_state);
        load_state(c.state, fused_white);
        float y_strict = reference_step(combine_rounded, strict, white);
        // reference_step() changes its array in place and same_step() receives that array as a
        // pointer, so the comparison sees the updated states although the call stands among its
        // own arguments.
        bool state_differs = !same_step(strict, y_strict, fused_state, reference_step(combine_fused_state, fused_state, white));
        bool white_differs = !same_step(strict, y_strict, fused_white, reference_step(combine_fused_white, fused_white, white));
        ASSERT_TRUE(state_differs || white_differs) << "fixture with draw " << c.draw << " no longer shows fusion";
        caught_state_order |= state_differs;
        caught_white_order |= white_differs;

        float start[8];
        load_state(c.state, start);
        PinkFilter filter = {start[0], start[1], start[2], start[3], start[4], start[5], start[6], start[7]};
        float y = filter_pink_sample(&filter, white_from_draw(c.draw));
        const float got[8] = {filter.b1, filter.b2, filter.b3, filter.b4, filter.b5, filter.b6, filter.b7, filter.b8};
        EXPECT_TRUE(same_step(got, y, strict, y_strict)) << "draw " << c.draw;
    }
    // One fixture may expose just one of the fused orders; over the whole table each order has to
    // show at least once.
    EXPECT_TRUE(caught_state_order && caught_white_order);
}

TEST(PinkGenerator, SameSeedGivesTheSameStoreAndEveryRunStartsFromZero)
{
    generate_pink_store(1234);
    std::vector<float> seeded(lfa_pink_noise, lfa_pink_noise + N_SAMPLES);
    generate_pink_store(99);  // leaves the filters somewhere else entirely
    EXPECT_NE(std::memcmp(seeded.data(), lfa_pink_noise, sizeof lfa_pink_noise), 0);
    generate_pink_store(1234);
    EXPECT_EQ(std::memcmp(seeded.data(), lfa_pink_noise, sizeof lfa_pink_noise), 0);

    // The first sample of a run depends only on the first draw and the zero state.
    std::srand(1234);
    // The store holds the run for seed 1234 again at this point, so its first sample is the one to
    // compare with.
    PinkFilter fresh;
    reset_pink_filter(&fresh);
    EXPECT_EQ(bits_of(lfa_pink_noise[0]), bits_of(filter_pink_sample(&fresh, white_from_draw(std::rand()))));
}

TEST(PinkGenerator, NoiseIsUnclippedWithTheExpectedLevel)
{
    generate_pink_store(7);
    // Millions of squares are added up, so the total is a double, in which one more small square
    // still counts.
    double energy = 0;
    size_t outside = 0;
    for (uint64_t i = 0; i < lfa_eleNum; ++i) {
        energy += static_cast<double>(lfa_pink_noise[i]) * lfa_pink_noise[i];
        outside += std::fabs(lfa_pink_noise[i]) > 1.0f;
    }
    EXPECT_NEAR(std::sqrt(energy / static_cast<double>(lfa_eleNum)), 1.26, 0.1);
    // Clipping to the range -1 to 1 would leave nothing outside. More than a tenth must be, which
    // is 441000 samples of a store of 4410000.
    EXPECT_GT(outside, lfa_eleNum / 10);
}
