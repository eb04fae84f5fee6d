#include "shape.h"

#include "colours.h"

#include <cmath>
#include <complex>
#include <utility>

#if defined(__FAST_MATH__)
#error "the shape must not be built with fast-math"
#endif

const double SHAPE_CENTRES_HZ[SHAPE_BANDS] = {31.5, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
const char *const SHAPE_BAND_NAMES[SHAPE_BANDS] = {"31.5 Hz", "63 Hz", "125 Hz", "250 Hz", "500 Hz",
                                                   "1 kHz",   "2 kHz", "4 kHz",  "8 kHz",  "16 kHz"};

// The shape is a gain and nine shelves, one between each two neighbouring
// centres, each stepping from one octave's gain to the next. A shelf of
// the common second order has done only four fifths of its step half an
// octave from its middle, and shelves an octave apart then fight each
// other (gains of opposite signs side by side would need shelves of
// hundreds of dB). Each shelf here is of the sixth order, the Butterworth
// kind: its power response is (K + x^12) / (1/K + x^12) in x, the
// frequency over the shelf's middle, which has done 98 % of a small step half
// an octave out and is monotonic throughout. The shelves' heights are solved
// for, all together, until the response passes through every gain at its
// centre; between two centres it is then one shelf's smooth step with the
// others' small tails, and beyond the outer centres it stays level.

namespace {

// The exact midband frequencies of the octaves named above (base ten):
// where the third-octave bands that measure the shape are centred.
double exact_centre(int band)
{
    return 1000.0 * std::pow(10.0, 0.3 * (band - 5));
}

struct Shelf {
    ShapeSection s[SHELF_SECTIONS];
};

// The analog section (s^2 + b s + c) / (s^2 + d s + e), s in units of the
// shelf's middle, by the bilinear transform prewarped there (k = tan(w/2)).
ShapeSection bilinear(double b, double c, double d, double e, double k)
{
    const double k2 = k * k;
    const double norm = 1.0 / (1.0 + d * k + e * k2);
    ShapeSection q;
    q.b0 = (1.0 + b * k + c * k2) * norm;
    q.b1 = (2.0 * c * k2 - 2.0) * norm;
    q.b2 = (1.0 - b * k + c * k2) * norm;
    q.a1 = (2.0 * e * k2 - 2.0) * norm;
    q.a2 = (1.0 - d * k + e * k2) * norm;
    return q;
}

// A high shelf at hz rising by gain_db: K times the low shelf of 1/K, whose
// zeros and poles lie on Butterworth circles of radii K^(-1/(2 order)) and
// K^(1/(2 order)).
constexpr int SHELF_ORDER = 2 * SHELF_SECTIONS;

Shelf high_shelf(double hz, double gain_db, double rate)
{
    const double amplitude = std::pow(10.0, gain_db / 20.0);
    const double zeros = std::pow(amplitude, -0.5 / SHELF_ORDER), poles = std::pow(amplitude, 0.5 / SHELF_ORDER);
    const double k = std::tan(M_PI * hz / rate);
    Shelf shelf;
    for (int i = 0; i < SHELF_SECTIONS; ++i) {
        const double twice_cos = 2.0 * std::cos((2 * i + 1) * M_PI / (2 * SHELF_ORDER));
        shelf.s[i] = bilinear(twice_cos * zeros, zeros * zeros, twice_cos * poles, poles * poles, k);
    }
    shelf.s[0].b0 *= amplitude;
    shelf.s[0].b1 *= amplitude;
    shelf.s[0].b2 *= amplitude;
    return shelf;
}

double section_power(const ShapeSection &s, double w)
{
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
    const std::complex<double> h = (s.b0 + s.b1 * z1 + s.b2 * z2) / (1.0 + s.a1 * z1 + s.a2 * z2);
    return std::norm(h);
}

double shelf_power(const Shelf &shelf, double w)
{
    double p = 1;
    for (const ShapeSection &q : shelf.s)
        p *= section_power(q, w);
    return p;
}

double shelf_hz(int k)
{
    return std::sqrt(exact_centre(k) * exact_centre(k + 1));
}

// Solves a x = b in place (n unknowns), partial pivoting; b becomes x.
void solve(double a[SHAPE_BANDS][SHAPE_BANDS], double *b, int n)
{
    for (int col = 0; col < n; ++col) {
        int pivot = col;
        for (int r = col + 1; r < n; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col]))
                pivot = r;
        for (int c = 0; c < n; ++c)
            std::swap(a[col][c], a[pivot][c]);
        std::swap(b[col], b[pivot]);
        for (int r = 0; r < n; ++r) {
            if (r == col)
                continue;
            const double f = a[r][col] / a[col][col];
            for (int c = col; c < n; ++c)
                a[r][c] -= f * a[col][c];
            b[r] -= f * b[col];
        }
    }
    for (int r = 0; r < n; ++r)
        b[r] /= a[r][r];
}

constexpr int SOLVE_ROUNDS = 12;
constexpr double DIFFERENCE_DB = 0.01;

}  // namespace

bool shape_gains_allowed(const double *gains_db, int count)
{
    if (count != SHAPE_BANDS)
        return false;
    for (int i = 0; i < count; ++i) {
        const double g = gains_db[i];
        if (!(std::fabs(g) <= SHAPE_GAIN_LIMIT_DB) || g / SHAPE_GAIN_STEP_DB != std::round(g / SHAPE_GAIN_STEP_DB))
            return false;
    }
    return true;
}

bool shape_all_flat(const double *gains_db)
{
    for (int i = 0; i < SHAPE_BANDS; ++i)
        if (gains_db[i] != 0)
            return false;
    return true;
}

void shape_weights_for_slope(ShapeWeights *w, double slope_db, double rate)
{
    // From 1 Hz, where every colour's filters have long since levelled off
    // (pink's and the slopes' lowest corner is 3 Hz), to Nyquist.
    const double low = 1.0, high = rate / 2;
    const double step = std::log(high / low) / SHAPE_WEIGHT_POINTS;
    const double power_per_octave = slope_db / (10.0 * std::log10(2.0));
    const bool brown_cut = slope_db <= -6.02;
    double total = 0;
    w->rate = rate;
    for (int i = 0; i < SHAPE_WEIGHT_POINTS; ++i) {
        const double f = low * std::exp(step * (i + 0.5));
        double density = std::pow(std::fmax(f, 3.0), power_per_octave);
        if (brown_cut) {
            const double r8 = std::pow(f / 12.0, 8);
            density = std::pow(f, power_per_octave) * r8 / (1 + r8);
        }
        w->hz[i] = f;
        w->power[i] = density * f * step;  // density times the point's width
        total += w->power[i];
    }
    for (double &p : w->power)
        p /= total;
}

void design_shape(ShapeDesign *d, const double *gains_db, const ShapeWeights &w)
{
    *d = ShapeDesign{};
    if (shape_all_flat(gains_db))
        return;
    const double rate = w.rate;
    constexpr int N = SHAPE_BANDS;
    // x[0]: the overall level in dB; x[k + 1]: shelf k's height.
    double x[N];
    x[0] = gains_db[0];
    for (int k = 0; k + 1 < N; ++k)
        x[k + 1] = gains_db[k + 1] - gains_db[k];
    double centre_w[N];
    for (int j = 0; j < N; ++j)
        centre_w[j] = 2.0 * M_PI * exact_centre(j) / rate;
    for (int round = 0; round < SOLVE_ROUNDS; ++round) {
        // Newton's method: the response's error at each centre, and its
        // derivative by each shelf's height (by a small difference).
        double a[N][N], error[N];
        for (int j = 0; j < N; ++j) {
            a[j][0] = 1;
            error[j] = gains_db[j] - x[0];
        }
        for (int k = 0; k + 1 < N; ++k) {
            const Shelf now = high_shelf(shelf_hz(k), x[k + 1], rate);
            const Shelf moved = high_shelf(shelf_hz(k), x[k + 1] + DIFFERENCE_DB, rate);
            for (int j = 0; j < N; ++j) {
                const double at = 10.0 * std::log10(shelf_power(now, centre_w[j]));
                a[j][k + 1] = (10.0 * std::log10(shelf_power(moved, centre_w[j])) - at) / DIFFERENCE_DB;
                error[j] -= at;
            }
        }
        solve(a, error, N);
        for (int i = 0; i < N; ++i)
            x[i] += error[i];
    }
    d->sections = SHAPE_SECTIONS;
    for (int k = 0; k + 1 < N; ++k) {
        const Shelf shelf = high_shelf(shelf_hz(k), x[k + 1], rate);
        for (int i = 0; i < SHELF_SECTIONS; ++i)
            d->section[SHELF_SECTIONS * k + i] = shelf.s[i];
    }
    // The makeup: the colour's mean square through the shelves, undone.
    // The overall level cancels out of it and is not applied.
    double mean_square = 0;
    for (int i = 0; i < SHAPE_WEIGHT_POINTS; ++i) {
        const double wi = 2.0 * M_PI * w.hz[i] / rate;
        double p = 1;
        for (int k = 0; k < d->sections; ++k)
            p *= section_power(d->section[k], wi);
        mean_square += w.power[i] * p;
    }
    d->gain = 1.0 / std::sqrt(mean_square);
}

double shape_response_db(const ShapeDesign &d, double hz, double rate)
{
    const double w = 2.0 * M_PI * hz / rate;
    double p = d.gain * d.gain;
    for (int k = 0; k < d.sections; ++k)
        p *= section_power(d.section[k], w);
    return 10.0 * std::log10(p);
}

// ---------------------------------------------------------------------------
// The mailbox: a triple buffer. The writer owns `back`, the reader
// `front`; `middle` is swapped atomically, with FRESH telling the reader
// that it holds a design not taken yet.

namespace {
constexpr unsigned FRESH = 4;
}

ShapeDesign *shape_mailbox_back(ShapeMailbox *m)
{
    return &m->slot[m->back];
}

void shape_mailbox_publish(ShapeMailbox *m)
{
    m->back = m->middle.exchange(m->back | FRESH, std::memory_order_acq_rel) & 3;
}

const ShapeDesign *shape_mailbox_take(ShapeMailbox *m)
{
    if ((m->middle.load(std::memory_order_acquire) & FRESH) == 0)
        return nullptr;
    m->front = m->middle.exchange(m->front, std::memory_order_acq_rel) & 3;
    return &m->slot[m->front];
}

// ---------------------------------------------------------------------------
// The stage.

void init_shape_stage(ShapeStage *s, const ShapeDesign &design, uint32_t fade_frames)
{
    // The design may be the stage's own (the player designs into
    // s->current): taken before the stage is cleared.
    const ShapeDesign taken = design;
    *s = ShapeStage{};
    s->current = taken;
    s->fade_frames = fade_frames > 0 ? fade_frames : 1;
}

namespace {

bool shape_gliding(const ShapeStage *s)
{
    return s->blend.left > 0;
}

}  // namespace

void shape_stage_change(ShapeStage *s, const ShapeDesign &design)
{
    if (shape_gliding(s)) {
        s->current = s->next;
        for (int c = 0; c < SHAPE_MAX_CHANNELS; ++c)
            s->state[c] = s->next_state[c];
    }
    s->next = design;
    // The new shelves start from the old ones' memory: for the small steps
    // of a drift they are all but in their own steady state already, and a
    // large change is faded in from silence of its own transient.
    for (int c = 0; c < SHAPE_MAX_CHANNELS; ++c)
        s->next_state[c] = s->state[c];
    s->blend.value = 0.0f;
    aim_ramp(&s->blend, 1.0f, s->fade_frames > 0 ? s->fade_frames : 1);
}

void shape_stage_poll(ShapeStage *s, ShapeMailbox *m)
{
    if (shape_gliding(s))
        return;
    const ShapeDesign *d = shape_mailbox_take(m);
    if (d != nullptr)
        shape_stage_change(s, *d);
}

namespace {

inline double run_sections(const ShapeDesign &d, ShapeChannelState &st, double x)
{
    for (int k = 0; k < d.sections; ++k) {
        const ShapeSection &q = d.section[k];
        const double early = q.b1 * st.x1[k] + q.b2 * st.x2[k] - q.a1 * st.y1[k] - q.a2 * st.y2[k];
        const double y = q.b0 * x + early;
        st.x2[k] = st.x1[k];
        st.x1[k] = x;
        st.y2[k] = st.y1[k];
        st.y1[k] = y;
        x = y;
    }
    return x * d.gain;
}

// Two channels in step, a vector of two doubles each (GCC's vector
// extension: each operation the plain IEEE one, element by element, so the
// values are those of run_sections on each channel). The terms known
// before a sample's input are summed first, so that the chain from one
// section to the next is a multiply and an addition.
typedef double Pair __attribute__((vector_size(16)));

void run_pair(const ShapeDesign &d, ShapeChannelState *state, float *const *planes, size_t stride, size_t from,
              size_t frames)
{
    Pair x1[SHAPE_SECTIONS], x2[SHAPE_SECTIONS], y1[SHAPE_SECTIONS], y2[SHAPE_SECTIONS];
    const int n = d.sections;
    for (int k = 0; k < n; ++k) {
        x1[k] = Pair{state[0].x1[k], state[1].x1[k]};
        x2[k] = Pair{state[0].x2[k], state[1].x2[k]};
        y1[k] = Pair{state[0].y1[k], state[1].y1[k]};
        y2[k] = Pair{state[0].y2[k], state[1].y2[k]};
    }
    for (size_t i = from; i < frames; ++i) {
        float &left = planes[0][i * stride], &right = planes[1][i * stride];
        Pair x = {left, right};
        for (int k = 0; k < n; ++k) {
            const ShapeSection &q = d.section[k];
            const Pair early = q.b1 * x1[k] + q.b2 * x2[k] - q.a1 * y1[k] - q.a2 * y2[k];
            const Pair y = q.b0 * x + early;
            x2[k] = x1[k];
            x1[k] = x;
            y2[k] = y1[k];
            y1[k] = y;
            x = y;
        }
        x = x * d.gain;
        left = static_cast<float>(x[0]);
        right = static_cast<float>(x[1]);
    }
    for (int k = 0; k < n; ++k)
        for (int c = 0; c < 2; ++c) {
            state[c].x1[k] = x1[k][c];
            state[c].x2[k] = x2[k][c];
            state[c].y1[k] = y1[k][c];
            state[c].y2[k] = y2[k][c];
        }
}

// Channel c's frame i is planes[c][i * stride].
void run_stage(ShapeStage *s, float *const *planes, size_t stride, size_t frames, int channels)
{
    if (channels > SHAPE_MAX_CHANNELS)
        channels = SHAPE_MAX_CHANNELS;
    size_t i = 0;
    if (shape_gliding(s)) {
        for (; i < frames && shape_gliding(s); ++i) {
            const double t = advance_ramp(&s->blend);
            for (int c = 0; c < channels; ++c) {
                float &v = planes[c][i * stride];
                const double old_y = run_sections(s->current, s->state[c], v);
                const double new_y = run_sections(s->next, s->next_state[c], v);
                v = static_cast<float>(old_y + (new_y - old_y) * t);
            }
        }
        if (!shape_gliding(s)) {
            s->current = s->next;
            for (int c = 0; c < SHAPE_MAX_CHANNELS; ++c)
                s->state[c] = s->next_state[c];
        }
    }
    if (s->current.sections == 0 && s->current.gain == 1)
        return;
    if (channels == 2) {
        run_pair(s->current, s->state, planes, stride, i, frames);
        return;
    }
    for (int c = 0; c < channels; ++c) {
        ShapeChannelState st = s->state[c];
        for (size_t k = i; k < frames; ++k) {
            float &v = planes[c][k * stride];
            v = static_cast<float>(run_sections(s->current, st, v));
        }
        s->state[c] = st;
    }
}

}  // namespace

void run_shape_stage(ShapeStage *s, float *samples, size_t frames, int channels)
{
    float *planes[SHAPE_MAX_CHANNELS] = {samples, samples + 1};
    run_stage(s, planes, static_cast<size_t>(channels), frames, channels);
}

void run_shape_stage_planes(ShapeStage *s, float *const *planes, size_t frames, int channels)
{
    run_stage(s, planes, 1, frames, channels);
}

// ---------------------------------------------------------------------------
// The drift.

void init_shape_drift(ShapeDrift *d, uint64_t seed)
{
    NoiseRng rng;
    seed_noise_rng_with(&rng, seed);
    auto uniform = [&rng]() { return static_cast<double>(next_noise_random(&rng) >> 11) * 0x1.0p-53; };
    const double shortest = 90.0, longest = 600.0;
    for (int b = 0; b < SHAPE_BANDS; ++b) {
        double sum = 0;
        for (int i = 0; i < 3; ++i) {
            d->period_s[b][i] = shortest * std::pow(longest / shortest, uniform());
            d->phase[b][i] = 2.0 * M_PI * uniform();
            d->weight[b][i] = 0.2 + uniform();
            sum += d->weight[b][i];
        }
        for (double &wgt : d->weight[b])
            wgt /= sum;
    }
}

void drift_gains(const ShapeDrift &d, double depth_db, double seconds, const double *base_db, double *out_db)
{
    for (int b = 0; b < SHAPE_BANDS; ++b) {
        double wander = 0;
        for (int i = 0; i < 3; ++i)
            wander += d.weight[b][i] * std::sin(2.0 * M_PI * seconds / d.period_s[b][i] + d.phase[b][i]);
        out_db[b] = base_db[b] + depth_db * wander;
    }
}
