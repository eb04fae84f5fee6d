// Any slope from brown's -6.02 to violet's +6.02 dB per octave, by the same
// means as pink (colours.cpp): a cascade of first-order pole/zero pairs that
// is exactly an analog response in u = 2 sin(w/2), then the short FIR that
// turns u into w near Nyquist.
//
// For an amplitude slope of u^gamma (gamma = slope / 6.02, between -1 and 1)
// the pairs sit one octave apart, the second corner of each pair gamma
// octaves above the first: a pole then a zero for a falling slope, a zero
// then a pole for a rising one. The log-magnitude of each pair is a ramp of
// gamma octaves' height, and ramps one octave apart add up to a straight
// line with a ripple that is largest at gamma = 0.5 and tiny there
// (pink's 0.01 dB). At |gamma| = 1 each pair's second corner meets the next
// pair's first and cancels it, which leaves one pole and one zero far
// apart: the integrator, or the differentiator 1 - z^-1, whose magnitude is
// u itself, with its corner moved to the lowest pair's.
#include "colours.h"

#include <cmath>

#if defined(__FAST_MATH__)
#error "the colour generators must not be built with fast-math"
#endif

namespace {

// As pink's: low enough that the 25 Hz band is on the line for every slope,
// sixteen octaves reaching beyond u = 2 at every rate up to 192 kHz.
constexpr double SLOPE_LOWEST_CORNER_HZ = 3.0;
// One power of f per 10 log10(2) dB per octave; gamma is half the power.
constexpr double DB_PER_OCTAVE_PER_GAMMA = 6.020599913279624;

void design_sloped(ColourGenerator *g, double slope_db)
{
    const double gamma = slope_db / DB_PER_OCTAVE_PER_GAMMA;
    if (gamma == 0) {
        design_white_colour(g);
        return;
    }
    g->filter = COLOUR_FILTER_POLES;
    const double step = std::pow(2.0, std::fabs(gamma));
    double corner = 2.0 * M_PI * SLOPE_LOWEST_CORNER_HZ / g->rate;
    for (int k = 0; k < PINK_POLES; ++k, corner *= 2.0) {
        const double first = colour_pole_for_corner(corner);
        const double second = colour_pole_for_corner(corner * step);
        g->pink_pole[k] = gamma < 0 ? first : second;
        g->pink_zero[k] = gamma < 0 ? second : first;
    }
    colour_poles_to_parallel(g);
    // The FIR supplies (w/u)^gamma = sinc(w/2)^-gamma.
    design_colour_fir(g, -gamma);
}

}  // namespace

void design_blue_colour(ColourGenerator *g)
{
    design_sloped(g, DB_PER_OCTAVE_PER_GAMMA / 2);
}

void design_violet_colour(ColourGenerator *g)
{
    design_sloped(g, DB_PER_OCTAVE_PER_GAMMA);
}

void design_slope_colour(ColourGenerator *g)
{
    design_sloped(g, g->slope_db);
}
