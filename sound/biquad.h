// One second-order section in direct form I, in double: the one filter
// stage that the colours, the bands and the shapes are built of.
#pragma once

struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

// One sample through the section. The terms known before this sample's
// input come first: the input then waits on a multiply and two additions,
// the recursion on a multiply and one addition, and a cascade of sections
// overlaps from sample to sample.
__attribute__((always_inline)) inline double biquad_step(Biquad &q, double x)
{
    const double early = q.b1 * q.x1 + q.b2 * q.x2 - q.a2 * q.y2;
    const double y = (q.b0 * x + early) - q.a1 * q.y1;
    q.x2 = q.x1;
    q.x1 = x;
    q.y2 = q.y1;
    q.y1 = y;
    return y;
}
