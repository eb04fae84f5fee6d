#include "colours.h"

#include "levels.h"
#include "tables.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/random.h>
#include <utility>

#if defined(__FAST_MATH__)
#error "the colour generators must not be built with fast-math"
#endif

static inline uint64_t rotl(uint64_t x, int k)
{
    return (x << k) | (x >> (64 - k));
}

uint64_t next_noise_random(NoiseRng *rng)
{
    uint64_t *s = rng->s;
    const uint64_t result = rotl(s[1] * 5, 7) * 9;
    const uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
}

void jump_noise_rng(NoiseRng *rng)
{
    static const uint64_t JUMP[] = {0x180ec6d33cfd0aba, 0xd5a61266f0c9392c, 0xa9582618e03fc9aa, 0x39abdc4529b1661c};
    uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (uint64_t word : JUMP)
        for (int b = 0; b < 64; ++b) {
            if (word & (uint64_t{1} << b)) {
                s0 ^= rng->s[0];
                s1 ^= rng->s[1];
                s2 ^= rng->s[2];
                s3 ^= rng->s[3];
            }
            next_noise_random(rng);
        }
    rng->s[0] = s0;
    rng->s[1] = s1;
    rng->s[2] = s2;
    rng->s[3] = s3;
}

static uint64_t splitmix64(uint64_t *x)
{
    uint64_t z = (*x += 0x9e3779b97f4a7c15);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    return z ^ (z >> 31);
}

void seed_noise_rng_with(NoiseRng *rng, uint64_t seed)
{
    for (uint64_t &word : rng->s)
        word = splitmix64(&seed);
}

bool seed_noise_rng(NoiseRng *rng)
{
    uint64_t words[4];
    size_t got = 0;
    unsigned char *bytes = reinterpret_cast<unsigned char *>(words);
    while (got < sizeof words) {
        const ssize_t n = getrandom(bytes + got, sizeof words - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    if ((words[0] | words[1] | words[2] | words[3]) == 0)
        words[0] = 1;
    std::memcpy(rng->s, words, sizeof words);
    return true;
}

// ---------------------------------------------------------------------------
// The colours' filters.
//
// Pink and brown are white noise through a filter whose power response is
// 1/f or 1/f^2. A filter designed in the analog domain and mapped to z (as
// SoX's brown, a leaky integrator, in effect is) bends near Nyquist: its
// response there follows 2 sin(w/2) instead of w, and brown comes out 2 dB
// too loud at 16 kHz at 44.1 kHz. Two observations give a design that is
// exact for any rate instead:
//
// 1. A first-order digital section with a real pole p in (0, 1) has
//      |1 - p e^{-jw}|^2 = p (a^2 + u^2),   a = (1 - p) / sqrt(p),
//    where u = 2 sin(w/2). In the variable u it is exactly an analog
//    first-order corner at a. So a cascade of pole/zero pairs designed as an
//    analog 1/u filter in u, corners past u = 2 included (they are reachable:
//    a -> infinity as p -> 0), is exactly 1/u at every digital frequency.
//    The integrator 1 / (1 - z^-1) is exactly 1/u^2 in the same way.
// 2. The ideal response is 1/w^alpha (alpha 1 for pink, 2 for brown), and
//    1/w^alpha = (1/u^alpha) (u/w)^alpha, where u/w = sinc(w/2) is smooth and
//    the same at every rate. A short symmetric FIR, fitted by least squares
//    on w in [0, 0.87 pi], supplies (u/w)^(alpha/2) in amplitude.
//
// The rate enters through the corners, placed in hertz at the low end, and
// through where the audio bands fall in w.

// Running it: the pink cascade is turned into its parallel form (partial
// fractions), sixteen one-pole filters fed by the same input. Their states
// are independent, so a sample costs a few vector instructions instead of a
// chain of sixteen dependent sections, and the states stay in registers.
// Each draw of the PRNG gives two 32-bit samples.

namespace {

// Pink: one pole/zero pair per octave, each zero half an octave above its
// pole; at this spacing the 1/u approximation ripples by about 0.01 dB. The
// lowest pole, 3 Hz, is low enough that the 25 Hz band is on the line
// (0.01 dB off); sixteen octaves up the pattern ends beyond u = 2 at every
// rate up to 192 kHz, so nothing bends within the audio band.
constexpr double PINK_LOWEST_POLE_HZ = 3.0;
constexpr double PINK_PAIR_RATIO = 2.0;

// Brown: the integrator's pole is moved onto a fourth-order Butterworth
// high-pass at 12 Hz. Its zeros at DC cancel the integrator's pole, so
// nothing drifts however long it runs (there is no marginal pole), and the
// subsonic rumble that a gentle leak would leave as most of the RMS is cut
// off. Four poles keep it within 0.03 dB of the ideal line at 22.4 Hz, the
// lower edge of the 25 Hz band.
constexpr double BROWN_HIGHPASS_HZ = 12.0;

// The FIR correction is fitted up to this fraction of Nyquist: above the
// top edge of the highest third-octave band measured at 44.1 kHz
// (17.96 kHz = 0.815 of Nyquist).
constexpr double FIR_FIT_TOP = 0.87;

// Samples per block in generate_colour: the FIR runs over a block at a time.
constexpr size_t BLOCK = 256;

// The digital real pole (or zero) p whose section is an analog corner at
// u = a: (1 - p) / sqrt(p) = a.
double pole_for_corner(double a)
{
    const double s = (-a + std::sqrt(a * a + 4.0)) / 2.0;
    return s * s;
}

double sinc(double x)
{
    return x == 0 ? 1.0 : std::sin(x) / x;
}

// Least squares of a symmetric FIR c0 + 2 sum c_l cos(l w) against
// sinc(w/2)^power on [0, FIR_FIT_TOP pi], relative error weighted, so that
// the fit is even in dB.
void design_correction_fir(ColourGenerator *g, double power)
{
    constexpr int L = (COLOUR_FIR_TAPS - 1) / 2;
    constexpr int POINTS = 400;
    double normal[L + 1][L + 2] = {};
    for (int i = 0; i < POINTS; ++i) {
        const double w = FIR_FIT_TOP * M_PI * (i + 0.5) / POINTS;
        const double target = std::pow(sinc(w / 2), power);
        double basis[L + 1];
        basis[0] = 1.0 / target;
        for (int l = 1; l <= L; ++l)
            basis[l] = 2.0 * std::cos(l * w) / target;
        for (int r = 0; r <= L; ++r) {
            for (int c = 0; c <= L; ++c)
                normal[r][c] += basis[r] * basis[c];
            normal[r][L + 1] += basis[r];  // target / target
        }
    }
    // Gauss-Jordan with partial pivoting; the system is small and well
    // conditioned on this interval.
    for (int col = 0; col <= L; ++col) {
        int pivot = col;
        for (int r = col + 1; r <= L; ++r)
            if (std::fabs(normal[r][col]) > std::fabs(normal[pivot][col]))
                pivot = r;
        for (int c = 0; c <= L + 1; ++c)
            std::swap(normal[col][c], normal[pivot][c]);
        for (int r = 0; r <= L; ++r) {
            if (r == col)
                continue;
            const double factor = normal[r][col] / normal[col][col];
            for (int c = col; c <= L + 1; ++c)
                normal[r][c] -= factor * normal[col][c];
        }
    }
    g->fir_taps = COLOUR_FIR_TAPS;
    for (int l = -L; l <= L; ++l) {
        const int i = l < 0 ? -l : l;
        g->fir[l + L] = normal[i][L + 1] / normal[i][i];
    }
}

}  // namespace

void colour_poles_to_parallel(ColourGenerator *g)
{
    // prod (1 - z_j w) / (1 - p_j w) = direct + sum r_k / (1 - p_k w), w = z^-1:
    // direct is the limit w -> infinity, r_k the value of the rest at w = 1/p_k.
    g->pink_direct = 1;
    for (int k = 0; k < PINK_POLES; ++k) {
        g->pink_direct *= g->pink_zero[k] / g->pink_pole[k];
        double r = 1;
        for (int j = 0; j < PINK_POLES; ++j) {
            r *= 1.0 - g->pink_zero[j] / g->pink_pole[k];
            if (j != k)
                r /= 1.0 - g->pink_pole[j] / g->pink_pole[k];
        }
        g->pink_residue[k] = r;
    }
}

double colour_pole_for_corner(double a)
{
    return pole_for_corner(a);
}

void design_colour_fir(ColourGenerator *g, double power)
{
    design_correction_fir(g, power);
}

void design_white_colour(ColourGenerator *g)
{
    g->filter = COLOUR_FILTER_GAIN;
}

void design_pink_colour(ColourGenerator *g)
{
    g->filter = COLOUR_FILTER_POLES;
    double corner = 2.0 * M_PI * PINK_LOWEST_POLE_HZ / g->rate;
    for (int k = 0; k < PINK_POLES; ++k, corner *= PINK_PAIR_RATIO) {
        g->pink_pole[k] = pole_for_corner(corner);
        g->pink_zero[k] = pole_for_corner(corner * std::sqrt(PINK_PAIR_RATIO));
    }
    colour_poles_to_parallel(g);
    design_correction_fir(g, 0.5);
}

// The bilinear Butterworth high-pass of order 4 at fc, prewarped, as two
// sections; the first one's double zero at DC is divided by the
// integrator's pole, which leaves one zero.
void design_smpte_colour(ColourGenerator *g)
{
    g->filter = COLOUR_FILTER_SMPTE;
    init_smpte_generator(&g->smpte, g->rate);
}

void design_brown_colour(ColourGenerator *g)
{
    g->filter = COLOUR_FILTER_BIQUADS;
    const double k = std::tan(M_PI * BROWN_HIGHPASS_HZ / g->rate);
    const double qs[BROWN_BIQUADS] = {1.0 / (2.0 * std::cos(M_PI / 8.0)), 1.0 / (2.0 * std::cos(3.0 * M_PI / 8.0))};
    g->biquad_count = BROWN_BIQUADS;
    for (int i = 0; i < BROWN_BIQUADS; ++i) {
        const double q = qs[i];
        const double norm = 1.0 / (1.0 + k / q + k * k);
        Biquad &b = g->biquads[i];
        b.a1 = 2.0 * (k * k - 1.0) * norm;
        b.a2 = (1.0 - k / q + k * k) * norm;
        b.b0 = norm;
        b.b1 = i == 0 ? -norm : -2.0 * norm;
        b.b2 = i == 0 ? 0.0 : norm;
    }
    design_correction_fir(g, 1.0);
}

namespace {

// The steps below are the only arithmetic on samples; generation and the
// single step share them, so both give the same values. They are written
// with GCC's vector extension, two doubles a vector (SSE2, which every
// x86-64 has; elsewhere the compiler splits them): each operation is the
// plain IEEE one, element by element, so the values do not depend on it.

typedef double Pair __attribute__((vector_size(16)));
constexpr int PINK_PAIRS = PINK_POLES / 2;

// The symmetric FIR as c_mid w_mid + sum c_j (w_j + w_{taps-1-j}), for one
// sample (T = double) or two neighbours at once (T = Pair).
template <typename T> __attribute__((always_inline)) inline T fir_step(const double *fir, const T *window)
{
    constexpr int MID = (COLOUR_FIR_TAPS - 1) / 2;
    T acc = fir[MID] * window[MID];
#pragma GCC unroll 8
    for (int j = 0; j < MID; ++j)
        acc = acc + fir[j] * (window[j] + window[COLOUR_FIR_TAPS - 1 - j]);
    return acc;
}

// Sixteen one-pole states as eight pairs; branch k is element k % 2 of
// pair k / 2.
__attribute__((always_inline)) inline double pink_step(const Pair *pole, const Pair *residue, double direct,
                                                       Pair *s, double x)
{
    const Pair xx = {x, x};
    Pair t[PINK_PAIRS];
#pragma GCC unroll 8
    for (int i = 0; i < PINK_PAIRS; ++i) {
        s[i] = pole[i] * s[i] + xx;
        t[i] = residue[i] * s[i];
    }
    // A fixed pairwise tree, not a running sum: no long chain of additions.
    t[0] = (t[0] + t[4]) + (t[2] + t[6]);
    t[1] = (t[1] + t[5]) + (t[3] + t[7]);
    t[0] = t[0] + t[1];
    return direct * x + (t[0][0] + t[0][1]);
}

void load_pairs(Pair *to, const double *from)
{
    for (int i = 0; i < PINK_PAIRS; ++i)
        to[i] = Pair{from[2 * i], from[2 * i + 1]};
}

void store_pairs(double *to, const Pair *from)
{
    for (int i = 0; i < PINK_PAIRS; ++i) {
        to[2 * i] = from[i][0];
        to[2 * i + 1] = from[i][1];
    }
}

// The filters over one block: raw holds the last COLOUR_FIR_TAPS - 1 inputs
// of the block before (the FIR's history) and then the n new ones, in draw
// units; out gets n outputs at NOISE_RMS_DBFS. n is at most BLOCK.
void filter_block(ColourGenerator *g, double *raw, double *out, size_t n)
{
    constexpr size_t HISTORY = COLOUR_FIR_TAPS - 1;
    if (g->filter == COLOUR_FILTER_SMPTE) {
        filter_smpte_block(&g->smpte, &g->smpte_probe, raw + HISTORY, out, n);
        for (size_t i = 0; i < n; ++i)
            out[i] *= g->gain;
        return;
    }
    if (g->filter == COLOUR_FILTER_GAIN) {
        for (size_t i = 0; i < n; ++i)
            out[i] = raw[HISTORY + i] * g->gain;
        return;
    }
    for (size_t j = 0; j < HISTORY; ++j)
        raw[j] = g->fir_history[j];
    double x[BLOCK];
    size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        Pair window[COLOUR_FIR_TAPS];
#pragma GCC unroll 9
        for (int j = 0; j < COLOUR_FIR_TAPS; ++j)
            std::memcpy(&window[j], raw + i + j, sizeof window[j]);
        const Pair y = fir_step(g->fir, window);
        std::memcpy(x + i, &y, sizeof y);
    }
    for (; i < n; ++i)
        x[i] = fir_step(g->fir, raw + i);
    for (size_t j = 0; j < HISTORY; ++j)
        g->fir_history[j] = raw[n + j];
    if (g->filter == COLOUR_FILTER_POLES) {
        Pair s[PINK_PAIRS], pole[PINK_PAIRS], residue[PINK_PAIRS];
        load_pairs(s, g->pink_state);
        load_pairs(pole, g->pink_pole);
        load_pairs(residue, g->pink_residue);
        const double direct = g->pink_direct;
        for (size_t k = 0; k < n; ++k)
            out[k] = pink_step(pole, residue, direct, s, x[k]);
        store_pairs(g->pink_state, s);
    } else {
        Biquad b0 = g->biquads[0], b1 = g->biquads[1];
        const double gain = g->gain;
        for (size_t k = 0; k < n; ++k)
            out[k] = biquad_step(b1, biquad_step(b0, x[k])) * gain;
        g->biquads[0] = b0;
        g->biquads[1] = b1;
    }
}

// Fills raw[0..n) with draws as signed 32-bit integers, two to a PRNG step.
void draw_block(ColourGenerator *g, double *raw, size_t n)
{
    size_t i = 0;
    if (n > 0 && g->has_spare_draw) {
        raw[i++] = static_cast<double>(static_cast<int32_t>(g->spare_draw));
        g->has_spare_draw = false;
    }
    for (; i + 2 <= n; i += 2) {
        const uint64_t r = next_noise_random(&g->rng);
        raw[i] = static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(r >> 32)));
        raw[i + 1] = static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(r)));
    }
    if (i < n) {
        const uint64_t r = next_noise_random(&g->rng);
        raw[i] = static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(r >> 32)));
        g->spare_draw = static_cast<uint32_t>(r);
        g->has_spare_draw = true;
    }
}

}  // namespace

void reset_colour_states(ColourGenerator *g)
{
    for (double &h : g->fir_history)
        h = 0;
    for (double &s : g->pink_state)
        s = 0;
    for (Biquad &b : g->biquads)
        b.x1 = b.x2 = b.y1 = b.y2 = 0;
    g->smpte_probe = SmpteState{};
}

void filter_colour_block(ColourGenerator *g, const double *white, double *out, size_t n)
{
    if (!g->generated) {
        for (size_t i = 0; i < n; ++i)
            out[i] = 0;
        return;
    }
    constexpr size_t HISTORY = COLOUR_FIR_TAPS - 1;
    double raw[HISTORY + BLOCK];
    while (n > 0) {
        const size_t m = n < BLOCK ? n : BLOCK;
        for (size_t i = 0; i < m; ++i)
            raw[HISTORY + i] = white[i] * g->draw_per_unit;
        filter_block(g, raw, out, m);
        white += m;
        out += m;
        n -= m;
    }
}

double colour_filter_step(ColourGenerator *g, double white)
{
    double y;
    filter_colour_block(g, &white, &y, 1);
    return y;
}

void init_colour_generator(ColourGenerator *g, NoiseColour colour, double rate, const NoiseRng &rng)
{
    init_sloped_colour_generator(g, colour, 0.0, rate, rng);
}

void init_sloped_colour_generator(ColourGenerator *g, NoiseColour colour, double slope_db, double rate,
                                  const NoiseRng &rng)
{
    const ColourRow *row = colour_row(colour);
    init_colour_generator_with(g, row == nullptr ? nullptr : row->design, slope_db, rate, rng);
    g->colour = colour;
}

void init_colour_generator_with(ColourGenerator *g, void (*design)(ColourGenerator *), double slope_db,
                                double rate, const NoiseRng &rng)
{
    *g = ColourGenerator{};
    g->rate = rate;
    g->slope_db = slope_db;
    g->rng = rng;
    if (design == nullptr)
        return;
    design(g);
    g->generated = true;
    if (g->filter == COLOUR_FILTER_SMPTE) {
        g->gain = linear_of_db(-SMPTE_UNITY_LEVEL_DB);
        g->draw_per_unit = 1;
        return;
    }
    // The output's mean square, for unit-variance white in, is the energy of
    // the impulse response, summed over the response itself: within this
    // length it has decayed far below double precision even at the slowest
    // pole (3 Hz).
    g->gain = 1;
    g->draw_per_unit = 1;
    double energy = 0;
    const size_t length = static_cast<size_t>(rate * 2.0) + 64;
    double in[BLOCK] = {1.0}, out[BLOCK];
    for (size_t done = 0; done < length; done += BLOCK) {
        filter_colour_block(g, in, out, BLOCK);
        in[0] = 0;
        for (double y : out)
            energy += y * y;
    }
    reset_colour_states(g);
    g->draw_per_unit = ColourGenerator{}.draw_per_unit;
    // The output scaling: from draws (whose variance is 2^62 / 3) to
    // NOISE_RMS_DBFS.
    const double scale = noise_rms_linear() / std::sqrt(energy) / g->draw_per_unit;
    if (g->filter == COLOUR_FILTER_POLES) {
        g->pink_direct *= scale;
        for (double &r : g->pink_residue)
            r *= scale;
    } else {
        g->gain = scale;
    }
}

void generate_colour(ColourGenerator *g, float *out, size_t frames)
{
    if (!g->generated) {
        for (size_t i = 0; i < frames; ++i)
            out[i] = 0.0f;
        return;
    }
    constexpr size_t HISTORY = COLOUR_FIR_TAPS - 1;
    double raw[HISTORY + BLOCK];
    double y[BLOCK];
    while (frames > 0) {
        const size_t n = frames < BLOCK ? frames : BLOCK;
        if (g->filter == COLOUR_FILTER_SMPTE) {
            generate_smpte_double(&g->smpte, y, n);
            for (size_t i = 0; i < n; ++i)
                out[i] = static_cast<float>(y[i] * g->gain);
            out += n;
            frames -= n;
            continue;
        }
        draw_block(g, raw + HISTORY, n);
        filter_block(g, raw, y, n);
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<float>(y[i]);
        out += n;
        frames -= n;
    }
}

size_t colour_period(const ColourGenerator *g)
{
    return g->generated && g->filter == COLOUR_FILTER_SMPTE ? g->smpte.period : 0;
}

void move_a_third_of_a_period_on(ColourGenerator *g)
{
    size_t left = colour_period(g) / 3;
    float scratch[BLOCK];
    while (left > 0) {
        const size_t n = left < BLOCK ? left : BLOCK;
        generate_colour(g, scratch, n);
        left -= n;
    }
}
