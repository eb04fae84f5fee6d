#include "levels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// How many of the whole-dB thresholds 10^(k/20) a magnitude passes, found
// without a branch that depends on the sample: by its float's upper 17
// bits, a bucket narrower (0.4 %) than the thresholds' spacing (12 %), so
// that at most one threshold lies inside it and one comparison settles it.
// The thresholds are in the samples' own precision, so that "beyond" means
// what the callback's multiplication would make of the sample.
struct PassTable {
    static constexpr int SHIFT = 15;
    static constexpr uint32_t BUCKETS = 1u << (32 - SHIFT - 1);  // positive floats only
    uint8_t passed_below[BUCKETS];  // thresholds under the bucket's smallest value
    float inside[BUCKETS];          // the threshold within the bucket, or infinity

    PassTable()
    {
        float thresholds[CLIP_STEPS];
        for (int k = 0; k < CLIP_STEPS; ++k)
            thresholds[k] = static_cast<float>(linear_of_db(k));
        for (uint32_t b = 0; b < BUCKETS; ++b) {
            float low, high;
            const uint32_t low_bits = b << SHIFT, high_bits = low_bits | ((1u << SHIFT) - 1);
            std::memcpy(&low, &low_bits, sizeof low);
            std::memcpy(&high, &high_bits, sizeof high);
            uint8_t below = 0;
            inside[b] = INFINITY;
            for (int k = 0; k < CLIP_STEPS; ++k) {
                if (thresholds[k] < low)
                    ++below;
                else if (thresholds[k] <= high)
                    inside[b] = thresholds[k];
            }
            passed_below[b] = below;
        }
    }

    unsigned passed(float magnitude) const
    {
        uint32_t bits;
        std::memcpy(&bits, &magnitude, sizeof bits);
        const uint32_t b = bits >> SHIFT;
        return passed_below[b] + (magnitude > inside[b] ? 1u : 0u);
    }
};

}  // namespace

void tally_levels(LevelTally *tally, const float *samples, uint64_t count)
{
    static const PassTable *const table = new PassTable;
    // How many thresholds each sample passes, counted once; the counts of
    // those beyond each threshold are summed from them at the end.
    uint64_t passing[CLIP_STEPS + 1] = {};
    double sum_of_squares = 0.0;
    float peak = tally->peak;
    for (uint64_t i = 0; i < count; ++i) {
        const double x = samples[i];
        sum_of_squares += x * x;
        const float magnitude = std::fabs(samples[i]);
        peak = std::max(peak, magnitude);
        ++passing[table->passed(magnitude)];
    }
    tally->sum_of_squares += sum_of_squares;
    tally->peak = peak;
    uint64_t beyond = 0;
    for (int k = CLIP_STEPS; k >= 1; --k) {
        beyond += passing[k];
        tally->levels.beyond[k - 1] += beyond;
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
