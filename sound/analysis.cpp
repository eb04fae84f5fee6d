// Welch's PSD with a radix-2 FFT of our own (no FFT library is installed on
// the machines this is built on), third-octave bands integrated from it and
// a least-squares slope. Everything in double.
#include "analysis.h"

#include <cmath>

namespace {

// Twiddles and the bit-reversed order for one size, made once per call of
// the public functions and reused by every segment.
struct FftPlan {
    size_t n = 0;
    std::vector<double> cos_table, sin_table;  // e^{-2 pi i k / n}, k < n/2
    std::vector<size_t> reversed;
};

void make_fft_plan(FftPlan *plan, size_t n)
{
    plan->n = n;
    plan->cos_table.resize(n / 2);
    plan->sin_table.resize(n / 2);
    for (size_t k = 0; k < n / 2; ++k) {
        // From the exact angle each time, not by repeated rotation, so the
        // table's error does not grow with n.
        const double angle = -2.0 * M_PI * static_cast<double>(k) / static_cast<double>(n);
        plan->cos_table[k] = std::cos(angle);
        plan->sin_table[k] = std::sin(angle);
    }
    plan->reversed.resize(n);
    int bits = 0;
    while ((size_t{1} << bits) < n)
        ++bits;
    for (size_t i = 0; i < n; ++i) {
        size_t r = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (size_t{1} << b))
                r |= size_t{1} << (bits - 1 - b);
        plan->reversed[i] = r;
    }
}

void run_fft(const FftPlan &plan, double *re, double *im)
{
    const size_t n = plan.n;
    for (size_t i = 0; i < n; ++i) {
        const size_t r = plan.reversed[i];
        if (r > i) {
            std::swap(re[i], re[r]);
            std::swap(im[i], im[r]);
        }
    }
    for (size_t half = 1; half < n; half *= 2) {
        const size_t step = n / (2 * half);
        for (size_t start = 0; start < n; start += 2 * half)
            for (size_t j = 0; j < half; ++j) {
                const double wr = plan.cos_table[j * step], wi = plan.sin_table[j * step];
                const size_t a = start + j, b = a + half;
                const double tr = re[b] * wr - im[b] * wi;
                const double ti = re[b] * wi + im[b] * wr;
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] += tr;
                im[a] += ti;
            }
    }
}

// The nominal third-octave centres; the exact one of entry i is
// 1000 * 10^((i - 17) / 10).
const double NOMINAL_CENTRES[] = {20,   25,   31.5, 40,   50,   63,   80,    100,   125,   160,  200,
                                  250,  315,  400,  500,  630,  800,  1000,  1250,  1600,  2000, 2500,
                                  3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000};
constexpr int FIRST_BAND_INDEX = -17;

double exact_centre(double hz)
{
    return 1000.0 * std::pow(10.0, std::round(10.0 * std::log10(hz / 1000.0)) / 10.0);
}

}  // namespace

void fft_radix2(double *re, double *im, size_t n)
{
    if (n < 2)
        return;
    FftPlan plan;
    make_fft_plan(&plan, n);
    run_fft(plan, re, im);
}

void welch_psd(const float *samples, size_t frames, size_t stride, double rate, size_t fft_size,
               std::vector<double> *psd)
{
    psd->clear();
    const size_t n = fft_size;
    if (n < 4 || (n & (n - 1)) != 0 || frames < n)
        return;
    // A real segment of n points as a complex one of n/2: even samples in
    // the real part, odd ones in the imaginary part, then separated.
    const size_t m = n / 2;
    FftPlan plan;
    make_fft_plan(&plan, m);
    std::vector<double> window(n);
    double window_power = 0;
    for (size_t i = 0; i < n; ++i) {
        // The periodic Hann window: at 50 % overlap its copies add up to a
        // constant, so every sample counts the same.
        window[i] = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n));
        window_power += window[i] * window[i];
    }
    std::vector<double> twiddle_re(m), twiddle_im(m);
    for (size_t k = 0; k < m; ++k) {
        const double angle = -2.0 * M_PI * static_cast<double>(k) / static_cast<double>(n);
        twiddle_re[k] = std::cos(angle);
        twiddle_im[k] = std::sin(angle);
    }
    psd->assign(m + 1, 0.0);
    std::vector<double> re(m), im(m);
    size_t segments = 0;
    for (size_t start = 0; start + n <= frames; start += n / 2, ++segments) {
        const float *seg = samples + start * stride;
        for (size_t i = 0; i < m; ++i) {
            re[i] = window[2 * i] * static_cast<double>(seg[(2 * i) * stride]);
            im[i] = window[2 * i + 1] * static_cast<double>(seg[(2 * i + 1) * stride]);
        }
        run_fft(plan, re.data(), im.data());
        for (size_t k = 0; k <= m; ++k) {
            const size_t a = k % m, b = (m - k) % m;
            // Even part E = (Z[k] + conj Z[m-k]) / 2, odd part
            // O = (Z[k] - conj Z[m-k]) / 2i, X[k] = E + W^k O.
            const double er = 0.5 * (re[a] + re[b]), ei = 0.5 * (im[a] - im[b]);
            const double or_ = 0.5 * (im[a] + im[b]), oi = -0.5 * (re[a] - re[b]);
            double wr = 1, wi = 0;
            if (k < m) {
                wr = twiddle_re[k];
                wi = twiddle_im[k];
            } else {
                wr = -1;
            }
            const double xr = er + wr * or_ - wi * oi;
            const double xi = ei + wr * oi + wi * or_;
            (*psd)[k] += xr * xr + xi * xi;
        }
    }
    // Mean square per hertz, one-sided: the bins between DC and Nyquist
    // carry their negative twins too.
    const double scale = 1.0 / (rate * window_power * static_cast<double>(segments));
    for (size_t k = 0; k <= m; ++k)
        (*psd)[k] *= (k == 0 || k == m) ? scale : 2.0 * scale;
}

double band_power_from_psd(const std::vector<double> &psd, double rate, size_t fft_size, double low_hz,
                           double high_hz)
{
    if (psd.empty() || !(high_hz > low_hz))
        return 0;
    const double bin = rate / static_cast<double>(fft_size);
    // Bin k stands for [k - 1/2, k + 1/2] bins; one cut by an edge counts
    // with the part inside.
    double power = 0;
    const double first = std::floor(std::fmax(low_hz, 0.0) / bin + 0.5);
    for (size_t k = static_cast<size_t>(first); k < psd.size(); ++k) {
        const double lo = (static_cast<double>(k) - 0.5) * bin, hi = (static_cast<double>(k) + 0.5) * bin;
        if (lo >= high_hz)
            break;
        const double inside = std::fmin(hi, high_hz) - std::fmax(lo, low_hz);
        if (inside > 0)
            power += psd[k] * inside;
    }
    return power;
}

void third_octave_levels_from_psd(const std::vector<double> &psd, double rate, size_t fft_size, BandLevels *out)
{
    *out = BandLevels{};
    if (psd.empty())
        return;
    const double nyquist = rate / 2;
    for (size_t i = 0; i < sizeof NOMINAL_CENTRES / sizeof NOMINAL_CENTRES[0]; ++i) {
        const double centre = 1000.0 * std::pow(10.0, (static_cast<double>(i) + FIRST_BAND_INDEX) / 10.0);
        const double low = centre * std::pow(10.0, -0.05), high = centre * std::pow(10.0, 0.05);
        if (high > nyquist)
            break;
        const double power = band_power_from_psd(psd, rate, fft_size, low, high);
        out->centre_hz.push_back(NOMINAL_CENTRES[i]);
        out->exact_hz.push_back(centre);
        out->level_db.push_back(10.0 * std::log10(power / (high - low)));
        out->power_db.push_back(10.0 * std::log10(power));
    }
}

size_t third_octave_fft_size(double rate)
{
    size_t n = 1024;
    while (static_cast<double>(n) < rate / 1.5)
        n *= 2;
    return n;
}

void third_octave_levels(const float *samples, size_t frames, size_t stride, double rate, BandLevels *out)
{
    const size_t fft_size = third_octave_fft_size(rate);
    std::vector<double> psd;
    welch_psd(samples, frames, stride, rate, fft_size, &psd);
    third_octave_levels_from_psd(psd, rate, fft_size, out);
}

SlopeFit fit_slope(const BandLevels &bands, double from_hz, double to_hz)
{
    SlopeFit fit;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    std::vector<double> xs, ys;
    for (size_t i = 0; i < bands.centre_hz.size() && i < bands.level_db.size(); ++i) {
        const double centre = exact_centre(bands.centre_hz[i]);
        if (centre < from_hz || centre > to_hz)
            continue;
        const double x = std::log2(centre / 1000.0), y = bands.level_db[i];
        xs.push_back(x);
        ys.push_back(y);
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double count = static_cast<double>(xs.size());
    fit.bands = static_cast<int>(xs.size());
    if (xs.size() < 2)
        return fit;
    fit.slope_db_per_octave = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    fit.intercept_db = (sy - fit.slope_db_per_octave * sx) / count;
    for (size_t i = 0; i < xs.size(); ++i)
        fit.worst_deviation_db =
            std::fmax(fit.worst_deviation_db, std::fabs(ys[i] - (fit.intercept_db + fit.slope_db_per_octave * xs[i])));
    return fit;
}

double rms_dbfs(const float *samples, size_t frames, size_t stride)
{
    double sum = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double v = samples[i * stride];
        sum += v * v;
    }
    if (frames == 0 || sum == 0)
        return -INFINITY;
    return 10.0 * std::log10(sum / static_cast<double>(frames));
}
