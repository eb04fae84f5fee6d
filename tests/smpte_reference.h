// The SMPTE ST 2095-1 reference pink computed a second way, for the tests
// that hold the program's to it.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>

// The standard's generator, computed a second way: the same published
// steps, but the band-limiting sections derived here from their analog
// poles, each run as a general difference equation over its own past
// inputs and outputs (direct form I), and the generator's integers in 64
// bits with a true modulus.

struct Difference {
    double b[3] = {1, 0, 0}, a[3] = {1, 0, 0};  // a[0] = 1
    double x[3] = {}, y[3] = {};                // x[k], y[k]: k samples ago (x[0], y[0] the newest)

    double step(double in)
    {
        x[2] = x[1];
        x[1] = x[0];
        x[0] = in;
        y[2] = y[1];
        y[1] = y[0];
        y[0] = 0;
        double out = 0;
        for (int k = 0; k < 3; ++k)
            out += b[k] * x[k];
        for (int k = 1; k < 3; ++k)
            out -= a[k] * y[k];
        y[0] = out;
        return out;
    }
};

// A pole pair in z, the section's denominator 1 - (z1 + z2) z^-1 + z1 z2 z^-2.
inline void set_poles(Difference *d, std::complex<double> pole)
{
    d->a[1] = -2.0 * pole.real();
    d->a[2] = std::norm(pole);
}

struct ReferenceSmpte {
    uint64_t modulus, increment, seed = 0;
    double lp[5] = {}, white_before = 0, clip;
    Difference section[4];

    explicit ReferenceSmpte(double rate)
    {
        const bool high = rate > 48000;
        modulus = high ? 1048576 : 524288;
        increment = high ? 163841 : 52737;
        clip = std::pow(10.0, -9.5 / 20.0);
        // Fourth-order Butterworth at 10 Hz, matched z-transform: the analog
        // poles w0 (-p +- jq), with the standard's p and q (the sines of
        // 22.5 and 67.5 degrees to seven places), mapped by z = e^(sT); the
        // double zero at DC; unity gain at Nyquist (z = -1, where the
        // numerator 1 - 2z^-1 + z^-2 is 4).
        const double w0 = 2.0 * M_PI * 10.0 / rate;
        const double pq[2][2] = {{0.3826835, 0.9238795}, {0.9238795, 0.3826835}};
        for (int i = 0; i < 2; ++i) {
            set_poles(&section[i], std::exp(std::complex<double>(-pq[i][0] * w0, pq[i][1] * w0)));
            const double at_nyquist = 1.0 - section[i].a[1] + section[i].a[2];
            section[i].b[0] = at_nyquist / 4.0;
            section[i].b[1] = -at_nyquist / 2.0;
            section[i].b[2] = at_nyquist / 4.0;
        }
        // Fourth-order Butterworth at 22.4 kHz (or at the fraction of the
        // rate it has at 48 kHz, where that is lower), bilinear: the analog
        // pair s^2 + (wc/Q) s + wc^2, wc prewarped, mapped by
        // s = (1 - z^-1) / (1 + z^-1); the double zero at Nyquist, unity at DC.
        const double fc = std::fmin(22400.0, rate * 22400.0 / 48000.0);
        const double wc = std::tan(M_PI * fc / rate);
        const double qs[2] = {1.306563, 0.541196};
        for (int i = 0; i < 2; ++i) {
            const std::complex<double> root = std::sqrt(std::complex<double>(wc * wc / (4 * qs[i] * qs[i]) - wc * wc));
            const std::complex<double> s = -wc / (2 * qs[i]) + root;
            set_poles(&section[2 + i], (1.0 + s) / (1.0 - s));
            const double at_dc = 1.0 + section[2 + i].a[1] + section[2 + i].a[2];
            section[2 + i].b[0] = at_dc / 4.0;
            section[2 + i].b[1] = at_dc / 2.0;
            section[2 + i].b[2] = at_dc / 4.0;
        }
    }

    double next()
    {
        static const double pole[5] = {0.9994551, 0.9969859, 0.9844470, 0.9161757, 0.6563399};
        static const double gain[5] = {0.00198166688621989, 0.00263702334184061, 0.00643213710202331,
                                       0.01438952538362820, 0.02698408541064610};
        seed = (1664525 * seed + increment) % modulus;
        const double white = 2.0 * static_cast<double>(seed) / static_cast<double>(modulus - 1) - 1.0;
        double y = 0.0342675832159306 * white + 0.0088766118009356 * white_before;
        white_before = white;
        for (int i = 0; i < 5; ++i) {
            lp[i] = pole[i] * lp[i] + gain[i] * white;
            y += lp[i];
        }
        for (Difference &d : section)
            y = d.step(y);
        return std::fmax(-clip, std::fmin(clip, y));
    }
};

// The reference at the start of its second period, where the standard's
// files (and the program's noise) begin: its first period run and dropped.
inline ReferenceSmpte reference_after_its_first_period(double rate)
{
    ReferenceSmpte reference(rate);
    for (uint64_t i = 0; i < reference.modulus; ++i)
        reference.next();
    return reference;
}
