#include "bands.h"

void noise_band_edges(NoiseBand band, double *low_hz, double *high_hz)
{
    *low_hz = band == BAND_SPEAKER ? 500 : band == BAND_SUB ? 20 : 0;
    *high_hz = band == BAND_SPEAKER ? 2000 : band == BAND_SUB ? 80 : 0;
}

void init_band_filter(BandFilter *f, NoiseBand band, NoiseColour, double rate)
{
    *f = BandFilter{};
    f->band = band;
    f->rate = rate;
}

void reset_band_filter(BandFilter *f)
{
    for (int i = 0; i < f->biquad_count; ++i) {
        BandBiquad &q = f->biquads[i];
        q.x1 = q.x2 = q.y1 = q.y2 = 0;
    }
}

void run_band_filter(BandFilter *, float *, size_t, size_t)
{
}
