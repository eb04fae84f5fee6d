#include "portrait.h"

#include "bands.h"
#include "colours.h"
#include "safe_open.h"
#include "tables.h"

#include <sndfile.h>

#include <cmath>
#include <memory>
#include <vector>

// The ideal line's level over the third-octave band at `hz`, to a constant:
// the colour's density through the shape, summed over the band in equal
// steps of log frequency. A band's level is its power, not the response at
// its centre, and a steep shelf curves within a band.
static double band_line_db(const NoisePortrait &p, double hz)
{
    if (!p.shaped)
        return p.ideal_slope * std::log2(hz / 1000.0);
    const int steps = 12;
    double power = 0;
    for (int k = 0; k < steps; ++k) {
        const double f = hz * std::pow(2.0, ((k + 0.5) / steps - 0.5) / 3.0);
        power += std::pow(10.0, (p.ideal_slope * std::log2(f / 1000.0) + shape_response_db(p.shape, f, p.rate)) / 10.0);
    }
    return 10.0 * std::log10(power / steps);
}

double portrait_ideal_db(const NoisePortrait &p, double hz)
{
    return p.fit.intercept_db + band_line_db(p, hz) - band_line_db(p, 1000.0);
}

// The bands against the shaped line: the line placed where the bands lie
// on average, and the band farthest from it.
static SlopeFit fit_shaped_line(const NoisePortrait &p, double from_hz, double to_hz)
{
    SlopeFit fit;
    fit.slope_db_per_octave = p.ideal_slope;
    std::vector<double> off;
    for (size_t i = 0; i < p.bands.exact_hz.size(); ++i)
        if (p.bands.exact_hz[i] >= from_hz && p.bands.exact_hz[i] <= to_hz)
            off.push_back(p.bands.level_db[i] - band_line_db(p, p.bands.exact_hz[i]));
    if (off.empty())
        return fit;
    double mean = 0;
    for (double o : off)
        mean += o / static_cast<double>(off.size());
    for (double o : off)
        fit.worst_deviation_db = std::fmax(fit.worst_deviation_db, std::fabs(o - mean));
    fit.intercept_db = mean + band_line_db(p, 1000.0);
    fit.bands = static_cast<int>(off.size());
    return fit;
}

// Where the slope means something: the third-octave bands wholly inside the
// band, or the full range's.
static void fit_range(NoiseBand band, double *from, double *to)
{
    const BandRow *row = band_row(band);
    *from = row != nullptr ? row->fit_low_hz : 0.0;
    *to = row != nullptr ? row->fit_high_hz : 0.0;
}

// The samples through the band, then the shape, as they play; measured.
static void measure(std::vector<float> *samples, double rate, const NoiseChoice &choice,
                    const NoiseShaping &shaping, NoisePortrait *p)
{
    std::vector<float> &heard = *samples;
    p->choice = choice;
    p->shaping = shaping;
    p->rate = rate;
    p->ideal_slope = colour_slope_db(choice.noise, shaping.slope_db);
    BandFilter band;
    init_band_filter(&band, choice.band, choice.noise, rate);
    run_band_filter(&band, heard.data(), heard.size(), 1);
    p->shaped = choice.noise != NOISE_FILE && !shape_all_flat(shaping.shape_db);
    if (p->shaped) {
        ShapeWeights weights;
        shape_weights_for_slope(&weights, p->ideal_slope, rate);
        design_shape(&p->shape, shaping.shape_db, weights);
        std::unique_ptr<ShapeStage> stage(new ShapeStage);
        init_shape_stage(stage.get(), p->shape, 1);
        run_shape_stage(stage.get(), heard.data(), heard.size(), 1);
    }
    // The band's and the shape's filters take a moment to settle: their
    // first second is not measured.
    const size_t settle = (band.biquad_count > 0 || p->shaped) && heard.size() > 2 * static_cast<size_t>(rate)
                              ? static_cast<size_t>(rate)
                              : 0;
    const float *from = heard.data() + settle;
    const size_t count = heard.size() - settle;
    third_octave_levels(from, count, 1, rate, &p->bands);
    fit_range(choice.band, &p->fit_from_hz, &p->fit_to_hz);
    // The range is named by nominal centres, which lie up to 2 % either side
    // of the exact ones (800 Hz names 794.3 Hz): a quarter of a band's step
    // takes in the bands named and none beyond.
    const double slack = std::pow(10.0, 0.025);
    p->fit = p->shaped ? fit_shaped_line(*p, p->fit_from_hz / slack, p->fit_to_hz * slack)
                       : fit_slope(p->bands, p->fit_from_hz / slack, p->fit_to_hz * slack);
    p->levels = measure_noise_levels(from, count);
    p->measured = !p->bands.centre_hz.empty();
}

void portrait_of_samples(std::vector<float> *samples, double rate, const NoiseChoice &choice, NoisePortrait *p)
{
    measure(samples, rate, choice, NoiseShaping{}, p);
}

void portrait_of_colour(const NoiseChoice &choice, const NoiseShaping &shaping, double rate, double seconds,
                        uint64_t seed, std::vector<float> *scratch, NoisePortrait *p)
{
    NoiseRng rng;
    seed_noise_rng_with(&rng, seed);
    ColourGenerator generator;
    init_sloped_colour_generator(&generator, choice.noise, shaping.slope_db, rate, rng);
    scratch->resize(static_cast<size_t>(seconds * rate));
    generate_colour(&generator, scratch->data(), scratch->size());
    measure(scratch, rate, choice, shaping, p);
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
