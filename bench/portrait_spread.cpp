// How much the spectrum's description moves from one measurement to the
// next: for each noise and band, many portraits as the window makes them
// (seconds of a new seed each, at 48 kHz), and for the endless noise also
// over longer spans; the "within" figure's median, 99th and 99.9th
// percentile and worst, and the fitted slope's worst distance from the
// colour's; and the same for GenNoise's file, its first half minute as the
// window measures it and the whole 100 s, over a tenth as many seeds. The
// UI tests' bounds on the description come from here.
// Usage: portrait_spread [SEEDS] (1000 by default)
#include "noise.h"
#include "portrait.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Spread {
    double median = 0, p99 = 0, p999 = 0, worst = 0, slope_error = 0;
};

// Seeds spread over 32 bits, as the window's g_random_int() gives them.
uint32_t seed_of(int i)
{
    return static_cast<uint32_t>(2654435761u * static_cast<uint32_t>(i));
}

Spread summary(std::vector<double> within, double slope_error)
{
    Spread s;
    s.slope_error = slope_error;
    std::sort(within.begin(), within.end());
    const size_t n = within.size();
    s.median = within[n / 2];
    s.p99 = within[n * 99 / 100];
    s.p999 = within[n * 999 / 1000];
    s.worst = within.back();
    return s;
}

Spread spread_of(const NoiseChoice &choice, double seconds, int seeds, std::vector<float> *scratch)
{
    std::vector<double> within;
    double slope_error = 0;
    for (int i = 1; i <= seeds; ++i) {
        NoisePortrait p;
        portrait_of_colour(choice, NoiseShaping{}, 48000.0, seconds, seed_of(i), scratch, &p);
        within.push_back(p.fit.worst_deviation_db);
        slope_error = std::max(slope_error, std::fabs(p.fit.slope_db_per_octave - p.ideal_slope));
    }
    return summary(within, slope_error);
}

// GenNoise's file from seeds as its clock gives them, measured over its
// first `seconds`.
Spread spread_of_file(double seconds, int seeds, std::vector<float> *scratch)
{
    std::vector<double> within;
    double slope_error = 0;
    const size_t frames = std::min<size_t>(N_SAMPLES, static_cast<size_t>(seconds * 44100.0));
    for (int i = 1; i <= seeds; ++i) {
        generate_pink_store(1700000000u + seed_of(i) % 100000000u);
        scratch->assign(lfa_pink_noise, lfa_pink_noise + frames);
        NoisePortrait p;
        portrait_of_samples(scratch, 44100.0, NoiseChoice{}, &p);
        within.push_back(p.fit.worst_deviation_db);
        slope_error = std::max(slope_error, std::fabs(p.fit.slope_db_per_octave - p.ideal_slope));
    }
    return summary(within, slope_error);
}

void print(const char *noise, const char *band, double seconds, const Spread &s)
{
    std::printf("%-6s %-8s %7.0f  %14.2f %6.2f %6.2f %6.2f   %.2f dB per octave\n", noise, band, seconds, s.median,
                s.p99, s.p999, s.worst, s.slope_error);
}

const char *const COLOURS[] = {"file", "pink", "brown", "white"};
const char *const BANDS[] = {"full", "speaker", "sub"};

}  // namespace

int main(int argc, char **argv)
{
    const int seeds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
    std::vector<float> scratch;
    std::printf("noise  band     seconds  within: median    p99  p99.9  worst   slope off by at most\n");
    for (double seconds : {30.0, 100.0})
        print("file", "full", seconds, spread_of_file(seconds, std::max(10, seeds / 10), &scratch));
    for (NoiseColour colour : {NOISE_PINK, NOISE_BROWN, NOISE_WHITE}) {
        for (NoiseBand band : {BAND_FULL, BAND_SPEAKER, BAND_SUB}) {
            NoiseChoice choice;
            choice.noise = colour;
            choice.band = band;
            for (double seconds : {8.0, 30.0, 60.0}) {
                if (seconds > 8.0 && band != BAND_FULL)
                    continue;
                print(COLOURS[colour], BANDS[band], seconds,
                      spread_of(choice, seconds, seconds > 8.0 ? std::max(10, seeds / 10) : seeds, &scratch));
            }
        }
    }
    return 0;
}
