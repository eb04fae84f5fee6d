// The calibration bands as two fourth-order Chebyshev type I filters
// (0.1 dB ripple), a high-pass at the low edge and a low-pass at the high
// edge, each as two biquads from the bilinear transform with the edge
// prewarped, so the edge lands on its frequency at any rate.
//
// Why Chebyshev and not Butterworth: the band's third-octave bands must
// stay flat right up to the edges (the 630 Hz band begins a sixth of an
// octave above 500 Hz), and the stopband must be well down one octave out.
// A Butterworth with its corner on the edge sags about 0.7 dB in the band
// next to it; moved outward to keep that band flat, it is barely 20 dB down
// an octave out. The Chebyshev's passband ends at the edge within 0.1 dB and
// it is 23 dB down an octave out, and still falls at 24 dB per octave
// beyond. Its ripple, 0.1 dB, is below what a third-octave measurement of
// minutes of noise resolves.
//
// The octave and third-octave bands are fourth-order Butterworth band-pass
// filters (eight poles, four sections), from the analog low-pass prototype
// by the low-pass to band-pass transform and the bilinear transform, both
// edges prewarped. Why the fourth order: class 1 asks 17 dB at the
// neighbouring centres and 35 dB two centres away, which the third order
// meets with a decibel or two to spare; the fourth order keeps a margin of
// several, at the cost the other bands already have (four sections, the
// one loop).
// Near Nyquist the bilinear transform squeezes what lies above the band
// into the last few hundred hertz and widens the band's analog image below
// it, so the bands reaching past a quarter of the rate keep less margin
// below them. An upper edge at or past Nyquist (the 16 kHz octave and the
// 20 kHz third-octave at 44.1 kHz) is drawn in to just below it, where the
// band's middle stays flat.
//
// The makeup gain is the ratio of energies of two impulse responses: the
// noise's own filter alone, and the noise's filter followed by the band.
// That ratio is the ratio of the mean squares the noise has with and
// without the band, for the actual filters, at this rate.
#include "bands.h"

#include "colours.h"
#include "pink.h"
#include "tables.h"

#include <cmath>
#include <complex>
#include <initializer_list>

#if defined(__FAST_MATH__)
#error "the band filters must not be built with fast-math"
#endif

namespace {

constexpr int BAND_ORDER = 4;
constexpr double BAND_RIPPLE_DB = 0.1;
constexpr int BANDPASS_ORDER = 4;  // of the low-pass prototype
// The highest upper edge a band-pass is given, as a fraction of Nyquist.
constexpr double BANDPASS_TOP = 0.98;
// IEC 61260-1's base-ten octave ratio.
constexpr double OCTAVE_RATIO = 1.9952623149688795;  // 10^0.3
// The preferred numbers (R10) the nominal centres are named by, a decade's
// ten in hundredths.
constexpr int R10_HUNDREDTHS[10] = {100, 125, 160, 200, 250, 315, 400, 500, 630, 800};
// The lowest band of each series offered, in its own steps from 1 kHz.
constexpr int LOWEST_OCTAVE_X = -5;  // 31.5 Hz
constexpr int LOWEST_THIRD_X = -17;  // 20 Hz

// Long enough for every impulse response involved (the slowest is the
// pink generator's lowest pole, 3 Hz) to have decayed by far more than the
// precision of double.
constexpr double MAKEUP_RESPONSE_SECONDS = 2.0;

// The analog Chebyshev low-pass prototype (ripple edge at 1 rad/s) as
// sections s^2 + a1 s + a0 with a0 in the numerator, one per pole pair.
void chebyshev_prototype(double a1[BAND_ORDER / 2], double a0[BAND_ORDER / 2])
{
    const double epsilon = std::sqrt(std::pow(10.0, BAND_RIPPLE_DB / 10.0) - 1.0);
    const double v = std::asinh(1.0 / epsilon) / BAND_ORDER;
    for (int k = 0; k < BAND_ORDER / 2; ++k) {
        const double theta = M_PI * (2.0 * k + 1.0) / (2.0 * BAND_ORDER);
        const double sigma = std::sinh(v) * std::sin(theta);
        const double omega = std::cosh(v) * std::cos(theta);
        a1[k] = 2.0 * sigma;
        a0[k] = sigma * sigma + omega * omega;
    }
}

// A section of the prototype at `hz`, as a low-pass or (s -> 1/s) a
// high-pass, through the bilinear transform with K = tan(pi f / rate).
Biquad edge_section(double a1, double a0, double hz, double rate, bool high_pass)
{
    const double k = std::tan(M_PI * hz / rate);
    Biquad q;
    double d0, d1, d2;
    if (high_pass) {
        d0 = k * k + a1 * k + a0;
        d1 = 2.0 * (k * k - a0);
        d2 = k * k - a1 * k + a0;
        q.b0 = a0 / d0;
        q.b1 = -2.0 * a0 / d0;
        q.b2 = a0 / d0;
    } else {
        d0 = 1.0 + a1 * k + a0 * k * k;
        d1 = 2.0 * (a0 * k * k - 1.0);
        d2 = 1.0 - a1 * k + a0 * k * k;
        q.b0 = a0 * k * k / d0;
        q.b1 = 2.0 * a0 * k * k / d0;
        q.b2 = a0 * k * k / d0;
    }
    q.a1 = d1 / d0;
    q.a2 = d2 / d0;
    return q;
}

// The four sections over n samples at a stride, the states in locals for
// the length of the run; the one loop both the callback and the design use.
template <typename Sample> void run_sections(BandFilter *f, Sample *samples, size_t n, size_t stride, double gain)
{
    Biquad q0 = f->biquads[0], q1 = f->biquads[1], q2 = f->biquads[2], q3 = f->biquads[3];
    for (size_t i = 0; i < n; ++i) {
        Sample &s = samples[i * stride];
        const double x = static_cast<double>(s);
        s = static_cast<Sample>(biquad_step(q3, biquad_step(q2, biquad_step(q1, biquad_step(q0, x)))) * gain);
    }
    // After the input falls silent the states decay towards zero and would
    // linger among the subnormal numbers, where every operation is many
    // times slower: a hazard in a callback. Below 1e-30 (600 dB under full
    // scale) they are taken as zero.
    for (Biquad *q : {&q0, &q1, &q2, &q3})
        for (double *state : {&q->x1, &q->x2, &q->y1, &q->y2})
            if (std::fabs(*state) < 1e-30)
                *state = 0;
    f->biquads[0] = q0;
    f->biquads[1] = q1;
    f->biquads[2] = q2;
    f->biquads[3] = q3;
}

// Energy of the colour's impulse response and of the same through the
// band, summed side by side.
void response_energies(BandFilter *f, NoiseColour colour, double *full, double *band)
{
    const size_t length = static_cast<size_t>(f->rate * MAKEUP_RESPONSE_SECONDS) + 64;
    ColourGenerator g;
    PinkFilter file_filter;
    // A colour not generated here is the file, GenNoise's pink: its own
    // filter, as it made the file.
    init_colour_generator(&g, colour, f->rate, NoiseRng{});
    const bool file = !g.generated;
    reset_pink_filter(&file_filter);
    *full = 0;
    *band = 0;
    constexpr size_t BLOCK = 256;
    double impulse[BLOCK] = {1.0}, y[BLOCK], b[BLOCK];
    for (size_t done = 0; done < length; done += BLOCK) {
        if (file) {
            for (size_t i = 0; i < BLOCK; ++i)
                y[i] = filter_pink_sample(&file_filter, static_cast<float>(impulse[i]));
        } else {
            filter_colour_block(&g, impulse, y, BLOCK);
        }
        impulse[0] = 0;
        for (size_t i = 0; i < BLOCK; ++i)
            b[i] = y[i];
        run_sections(f, b, BLOCK, 1, 1.0);
        for (size_t i = 0; i < BLOCK; ++i) {
            *full += y[i] * y[i];
            *band += b[i] * b[i];
        }
    }
    reset_band_filter(f);
}

}  // namespace

bool fractional_band(int fraction, int position, FractionalBand *out)
{
    const int count = fraction == 1 ? OCTAVE_BANDS : fraction == 3 ? THIRD_OCTAVE_BANDS : 0;
    if (position < 0 || position >= count)
        return false;
    FractionalBand b;
    b.fraction = fraction;
    b.x = (fraction == 1 ? LOWEST_OCTAVE_X : LOWEST_THIRD_X) + position;
    b.centre_hz = 1000.0 * std::pow(OCTAVE_RATIO, static_cast<double>(b.x) / fraction);
    b.low_hz = b.centre_hz * std::pow(OCTAVE_RATIO, -0.5 / fraction);
    b.high_hz = b.centre_hz * std::pow(OCTAVE_RATIO, 0.5 / fraction);
    // In third-octave steps from 1 kHz, the step's place in its decade
    // names its preferred number; 20 Hz (step -17) is 200 hundredths of a
    // decade at 10 Hz.
    const int step = b.x * (3 / fraction);
    const int decade = step >= 0 ? step / 10 : -((-step + 9) / 10);
    long tenths = R10_HUNDREDTHS[step - 10 * decade];
    for (int e = 0; e < decade + 2; ++e)
        tenths *= 10;
    b.nominal_tenths = tenths;
    *out = b;
    return true;
}

void noise_band_edges(NoiseBand band, double *low_hz, double *high_hz)
{
    const BandRow *row = band_row(band);
    *low_hz = row != nullptr ? row->low_hz : 0;
    *high_hz = row != nullptr ? row->high_hz : 0;
}

void design_chebyshev_band(BandFilter *f, double low_hz, double high_hz)
{
    double a1[BAND_ORDER / 2], a0[BAND_ORDER / 2];
    chebyshev_prototype(a1, a0);
    for (int k = 0; k < BAND_ORDER / 2; ++k) {
        f->biquads[f->biquad_count++] = edge_section(a1[k], a0[k], low_hz, f->rate, true);
        f->biquads[f->biquad_count++] = edge_section(a1[k], a0[k], high_hz, f->rate, false);
    }
}

// The Butterworth band-pass over [low, high] as BAND_MAX_BIQUADS sections,
// each with a zero at DC and one at Nyquist, and each at unity gain at the
// band's centre, as the whole is.
void design_butterworth_band(BandFilter *f, double low, double high)
{
    static_assert(BANDPASS_ORDER % 2 == 0 && BANDPASS_ORDER == BAND_MAX_BIQUADS, "one section per pole pair");
    const double top = BANDPASS_TOP * f->rate / 2.0;
    const double ka = std::tan(M_PI * low / f->rate);
    const double kb = std::tan(M_PI * (high < top ? high : top) / f->rate);
    const double centre2 = ka * kb;
    const double width = kb - ka;
    const double centre_w = 2.0 * std::atan(std::sqrt(centre2));
    const std::complex<double> at_centre = std::polar(1.0, -centre_w);  // z^-1 on the unit circle
    f->biquad_count = 0;
    for (int k = 0; k < BANDPASS_ORDER / 2; ++k) {
        // A prototype pole in the upper half-plane and its two band-pass
        // images, s^2 - p B s + w0^2 = 0; the conjugate prototype pole gives
        // their conjugates, which close each section.
        const std::complex<double> p = std::polar(1.0, M_PI * (2.0 * k + BANDPASS_ORDER + 1) / (2.0 * BANDPASS_ORDER));
        const std::complex<double> root = std::sqrt(p * p * width * width - 4.0 * centre2);
        for (const std::complex<double> &s : {(p * width + root) / 2.0, (p * width - root) / 2.0}) {
            const std::complex<double> z = (1.0 + s) / (1.0 - s);
            Biquad q;
            q.a1 = -2.0 * z.real();
            q.a2 = std::norm(z);
            const std::complex<double> denominator = 1.0 + q.a1 * at_centre + q.a2 * at_centre * at_centre;
            const double gain = std::abs(denominator) / std::abs(1.0 - at_centre * at_centre);
            q.b0 = gain;
            q.b1 = 0;
            q.b2 = -gain;
            f->biquads[f->biquad_count++] = q;
        }
    }
}

void init_band_filter(BandFilter *f, NoiseBand band, NoiseColour colour, double rate)
{
    *f = BandFilter{};
    f->band = band;
    f->rate = rate;
    const BandRow *row = band_row(band);
    if (row == nullptr || row->design == nullptr)
        return;
    row->design(f, row->low_hz, row->high_hz);
    double full, in_band;
    response_energies(f, colour, &full, &in_band);
    f->makeup_gain = in_band > 0 ? std::sqrt(full / in_band) : 1.0;
}

void reset_band_filter(BandFilter *f)
{
    for (int i = 0; i < f->biquad_count; ++i) {
        Biquad &q = f->biquads[i];
        q.x1 = q.x2 = q.y1 = q.y2 = 0;
    }
}

void run_band_filter(BandFilter *f, float *samples, size_t frames, size_t stride)
{
    if (f->biquad_count != BAND_MAX_BIQUADS)
        return;
    run_sections(f, samples, frames, stride, f->makeup_gain);
}
