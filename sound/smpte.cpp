// Every constant here is the standard's own, and so is the order of the
// operations: the samples must match its published generator's to within
// 1e-6 on any machine, which is why this unit keeps every intermediate in
// double and is built without contraction into fused multiply-adds.
#include "smpte.h"

#include <cmath>

#if defined(__FAST_MATH__)
#error "the SMPTE reference noise must not be built with fast-math"
#endif

namespace {

constexpr uint32_t LCG_MULTIPLIER = 1664525;
// The period and increment: at most 48 kHz, and above.
constexpr uint32_t PERIOD_LOW_RATES = uint32_t{1} << 19;
constexpr uint32_t STEP_LOW_RATES = 52737;
constexpr uint32_t PERIOD_HIGH_RATES = uint32_t{1} << 20;
constexpr uint32_t STEP_HIGH_RATES = 163841;

// The pink filter: five one-pole low-passes (pole, gain), a direct path
// and one on the previous white sample.
constexpr double PINK_POLE[SMPTE_PINK_POLES] = {0.9994551, 0.9969859, 0.9844470, 0.9161757, 0.6563399};
constexpr double PINK_GAIN[SMPTE_PINK_POLES] = {0.00198166688621989, 0.00263702334184061, 0.00643213710202331,
                                                0.01438952538362820, 0.02698408541064610};
constexpr double PINK_DIRECT = 0.0342675832159306;
constexpr double PINK_PREVIOUS = 0.0088766118009356;

constexpr double HIGHPASS_HZ = 10.0;
constexpr double LOWPASS_HZ = 22400.0;
// Where 22.4 kHz comes too close to Nyquist (at 44.1 kHz), the corner
// keeps the place it has at 48 kHz relative to the rate.
constexpr double LOWPASS_MAX_FRACTION = 0.4667;
constexpr double LOWPASS_FRACTION_AT_48K = 22.4 / 48.0;
// The fourth-order Butterworth's pole pairs: (sin, cos) of their angles,
// and their Q.
constexpr double HIGHPASS_PQ[2][2] = {{0.3826835, 0.9238795}, {0.9238795, 0.3826835}};
constexpr double LOWPASS_Q[2] = {1.306563, 0.541196};

constexpr double PEAK_DBFS = -9.5;

// The high-pass by the matched z-transform: the analog poles mapped by
// z = e^(sT), the double zero at DC, unity gain at Nyquist.
SmpteSection matched_highpass(double p, double q, double w0t)
{
    SmpteSection s;
    s.a1 = -2.0 * std::exp(-p * w0t) * std::cos(q * w0t);
    s.a2 = std::exp(-2.0 * p * w0t);
    s.b0 = (1.0 - s.a1 + s.a2) / 4.0;
    s.b1 = -2.0 * s.b0;
    s.b2 = s.b0;
    return s;
}

// The low-pass by the bilinear transform, k = tan(pi fc / rate).
SmpteSection bilinear_lowpass(double q, double k)
{
    SmpteSection s;
    const double k2 = k * k;
    const double d = k2 + k / q + 1.0;
    s.b0 = k2 / d;
    s.b1 = 2.0 * s.b0;
    s.b2 = s.b0;
    s.a1 = 2.0 * (k2 - 1.0) / d;
    s.a2 = (k2 - k / q + 1.0) / d;
    return s;
}

// The filters on one white sample, in the standard's order.
inline double smpte_filters(const SmpteGenerator &g, SmpteState &s, double white)
{
    double pink = 0;
    for (int i = 0; i < SMPTE_PINK_POLES; ++i) {
        s.lowpass[i] = PINK_POLE[i] * s.lowpass[i] + PINK_GAIN[i] * white;
        pink += s.lowpass[i];
    }
    pink = pink + s.previous_white + white * PINK_DIRECT;
    s.previous_white = white * PINK_PREVIOUS;
    for (int i = 0; i < SMPTE_SECTIONS; ++i) {
        const SmpteSection &c = g.sections[i];
        double *w = s.w[i];
        const double v = pink - c.a1 * w[0] - c.a2 * w[1];
        pink = c.b0 * v + c.b1 * w[0] + c.b2 * w[1];
        w[1] = w[0];
        w[0] = v;
    }
    return pink;
}

// One sample, in the standard's order.
inline double smpte_step(const SmpteGenerator &g, SmpteState &s)
{
    // The period is a power of two: the mask is the modulus, and the
    // product's bits above it, lost to unsigned wrap-around, never reach it.
    s.seed = (LCG_MULTIPLIER * s.seed + g.step) & (g.period - 1);
    const double white = static_cast<double>(s.seed) * g.white_scale - 1.0;
    double pink = smpte_filters(g, s, white);
    if (pink > g.peak)
        pink = g.peak;
    if (pink < -g.peak)
        pink = -g.peak;
    return pink;
}

// The state in a local for the length of the run, where it stays in
// registers. The seed is 0 once a period, after the period's last sample.
template <typename Sample> void run_smpte(SmpteGenerator *g, Sample *out, size_t frames)
{
    SmpteState s = g->now;
    for (size_t i = 0; i < frames; ++i) {
        out[i] = static_cast<Sample>(smpte_step(*g, s));
        if (s.seed == 0)
            s = g->period_start;
    }
    g->now = s;
}

}  // namespace

size_t smpte_period(double rate)
{
    return rate > 48000 ? PERIOD_HIGH_RATES : PERIOD_LOW_RATES;
}

void init_smpte_generator(SmpteGenerator *g, double rate)
{
    *g = SmpteGenerator{};
    g->rate = rate;
    g->period = static_cast<uint32_t>(smpte_period(rate));
    g->step = rate > 48000 ? STEP_HIGH_RATES : STEP_LOW_RATES;
    g->white_scale = 2.0 / static_cast<double>(g->period - 1);
    g->peak = std::pow(10.0, PEAK_DBFS / 20.0);

    const double w0t = 2.0 * M_PI * HIGHPASS_HZ / rate;
    g->sections[0] = matched_highpass(HIGHPASS_PQ[0][0], HIGHPASS_PQ[0][1], w0t);
    g->sections[1] = matched_highpass(HIGHPASS_PQ[1][0], HIGHPASS_PQ[1][1], w0t);
    const double fc = LOWPASS_HZ / rate > LOWPASS_MAX_FRACTION ? rate * LOWPASS_FRACTION_AT_48K : LOWPASS_HZ;
    const double k = std::tan(M_PI * fc / rate);
    g->sections[2] = bilinear_lowpass(LOWPASS_Q[0], k);
    g->sections[3] = bilinear_lowpass(LOWPASS_Q[1], k);

    // One whole period from rest: the seed is back at 0, and the filters'
    // start has died away (the slowest, the pink's first pole, in a few
    // thousand samples), so the period from here on is the steady one. The
    // state at the period's end is kept as every period's start.
    g->period_start = SmpteState{};
    SmpteState s;
    for (uint32_t i = 0; i < g->period; ++i)
        smpte_step(*g, s);
    g->period_start = s;
    g->now = s;
}

void generate_smpte(SmpteGenerator *g, float *out, size_t frames)
{
    run_smpte(g, out, frames);
}

void generate_smpte_double(SmpteGenerator *g, double *out, size_t frames)
{
    run_smpte(g, out, frames);
}

void filter_smpte_block(const SmpteGenerator *g, SmpteState *state, const double *in, double *out, size_t n)
{
    SmpteState s = *state;
    for (size_t i = 0; i < n; ++i)
        out[i] = smpte_filters(*g, s, in[i]);
    *state = s;
}
