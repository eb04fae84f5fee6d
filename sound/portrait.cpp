#include "portrait.h"

#include "bands.h"
#include "colours.h"
#include "safe_open.h"
#include "tables.h"

#include <sndfile.h>

#include <cmath>
#include <vector>

double ideal_slope_of(NoiseColour colour)
{
    const ColourRow *row = colour_row(colour);
    return row != nullptr ? row->ideal_slope : 0.0;
}

// Where the slope means something: the third-octave bands wholly inside the
// band, or the full range's.
static void fit_range(NoiseBand band, double *from, double *to)
{
    const BandRow *row = band_row(band);
    *from = row != nullptr ? row->fit_low_hz : 0.0;
    *to = row != nullptr ? row->fit_high_hz : 0.0;
}

void portrait_of_samples(std::vector<float> *samples, double rate, const NoiseChoice &choice, NoisePortrait *p)
{
    std::vector<float> &heard = *samples;
    BandFilter band;
    init_band_filter(&band, choice.band, choice.noise, rate);
    run_band_filter(&band, heard.data(), heard.size(), 1);
    // The band's filters take a moment to settle: their first second is not measured.
    const size_t settle = band.biquad_count > 0 && heard.size() > 2 * static_cast<size_t>(rate)
                              ? static_cast<size_t>(rate)
                              : 0;
    const float *from = heard.data() + settle;
    const size_t count = heard.size() - settle;
    p->choice = choice;
    p->rate = rate;
    p->ideal_slope = ideal_slope_of(choice.noise);
    third_octave_levels(from, count, 1, rate, &p->bands);
    fit_range(choice.band, &p->fit_from_hz, &p->fit_to_hz);
    // The range is named by nominal centres, which lie up to 2 % either side
    // of the exact ones (800 Hz names 794.3 Hz): a quarter of a band's step
    // takes in the bands named and none beyond.
    const double slack = std::pow(10.0, 0.025);
    p->fit = fit_slope(p->bands, p->fit_from_hz / slack, p->fit_to_hz * slack);
    p->levels = measure_noise_levels(from, count);
    p->measured = !p->bands.centre_hz.empty();
}

void portrait_of_colour(const NoiseChoice &choice, double rate, double seconds, uint64_t seed,
                        std::vector<float> *scratch, NoisePortrait *p)
{
    NoiseRng rng;
    seed_noise_rng_with(&rng, seed);
    ColourGenerator generator;
    init_colour_generator(&generator, choice.noise, rate, rng);
    scratch->resize(static_cast<size_t>(seconds * rate));
    generate_colour(&generator, scratch->data(), scratch->size());
    portrait_of_samples(scratch, rate, choice, p);
}

bool portrait_of_file(const char *path, double seconds, const NoiseChoice &choice, std::vector<float> *scratch,
                      NoisePortrait *p)
{
    // Through the one reader: a FIFO at the name would hold a plain open,
    // and the program's exit with it.
    SoundFileReader file;
    if (!open_sound_file(path, &file)) {
        close_sound_file(&file);
        return false;
    }
    const SF_INFO info = file.info;
    bool read = info.channels == 1 && info.samplerate > 0;
    std::vector<float> &samples = *scratch;
    if (read) {
        sf_count_t wanted = static_cast<sf_count_t>(seconds * info.samplerate);
        if (info.frames > 0 && info.frames < wanted)
            wanted = info.frames;
        samples.resize(static_cast<size_t>(wanted));
        samples.resize(static_cast<size_t>(sf_readf_float(file.sound, samples.data(), wanted)));
        read = !samples.empty();
    }
    close_sound_file(&file);
    if (read)
        portrait_of_samples(scratch, info.samplerate, choice, p);
    return read;
}
