#include "levels.h"

#include <cmath>

void tally_levels(LevelTally *tally, const float *samples, uint64_t count)
{
    // The thresholds in the samples' own precision, so that "beyond" means
    // what the callback's multiplication would make of the sample.
    static const struct Thresholds {
        float at[CLIP_STEPS];
        Thresholds()
        {
            for (int k = 0; k < CLIP_STEPS; ++k)
                at[k] = static_cast<float>(std::pow(10.0, k / 20.0));
        }
    } thresholds;
    for (uint64_t i = 0; i < count; ++i) {
        const double x = samples[i];
        tally->sum_of_squares += x * x;
        const float magnitude = std::fabs(samples[i]);
        if (magnitude > tally->peak)
            tally->peak = magnitude;
        // Most samples of pink noise at its own level lie within a few
        // steps; stop at the first threshold they do not pass.
        for (int k = 0; k < CLIP_STEPS && magnitude > thresholds.at[k]; ++k)
            ++tally->levels.beyond[k];
    }
    tally->levels.count += count;
}

NoiseLevels tallied_levels(const LevelTally &tally)
{
    NoiseLevels levels = tally.levels;
    const double rms = levels.count > 0 ? std::sqrt(tally.sum_of_squares / static_cast<double>(levels.count)) : 0.0;
    levels.rms_db = 20.0 * std::log10(rms);
    levels.peak_db = 20.0 * std::log10(static_cast<double>(tally.peak));
    return levels;
}

NoiseLevels measure_noise_levels(const float *samples, uint64_t count)
{
    LevelTally tally;
    tally_levels(&tally, samples, count);
    return tallied_levels(tally);
}

double share_beyond_full_scale(const NoiseLevels &levels, double gain_db)
{
    if (levels.count == 0 || !(gain_db <= 0.0))
        return 0.0;
    int k = static_cast<int>(std::floor(-gain_db));
    if (k >= CLIP_STEPS)
        return 0.0;
    return static_cast<double>(levels.beyond[k]) / static_cast<double>(levels.count);
}
