#include "noise.h"
#include "parallel.h"

float lfa_pink_noise[N_SAMPLES];
uint64_t lfa_eleNum = N_SAMPLES;

void generate_pink_store(unsigned int seed)
{
    generate_pink_parallel(lfa_pink_noise, lfa_eleNum, seed, pink_segments_for(lfa_eleNum), PINK_WARMUP, nullptr,
                           nullptr, nullptr);
}
