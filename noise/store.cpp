/*
 * Holds the sample buffer and fills it with pink noise from a seed, using at most N_SAMPLES
 * however large lfa_eleNum is.
 */
#include "noise.h"
#include "parallel.h"

float lfa_pink_noise[N_SAMPLES];
uint64_t lfa_eleNum = N_SAMPLES;

uint64_t noise_sample_count(void)
{
    return lfa_eleNum < static_cast<uint64_t>(N_SAMPLES) ? lfa_eleNum : static_cast<uint64_t>(N_SAMPLES);
}

void generate_pink_store(unsigned int seed)
{
    const uint64_t count = noise_sample_count();
    generate_pink_parallel(lfa_pink_noise, count, seed, pink_segments_for(count), PINK_WARMUP, nullptr, nullptr,
                           nullptr);
}
