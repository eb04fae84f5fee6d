// The pink-noise filter bank: eight first-order low-pass filters fed with
// uniform white noise. Its state is a plain struct so that a test can reset
// it and drive it with chosen draws.
//
// The sample values are part of the program's contract (two runs with the
// same seed must match bit for bit, on any build), so every operation here
// is rounded exactly where the comments say. This unit must be compiled with
// -ffp-contract=off and never with fast-math.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

struct PinkFilter {
    float b1, b2, b3, b4, b5, b6, b7, b8;
};

// A private pseudo-random state that yields exactly the sequence that
// srand(seed) followed by rand() yields from the C library, without the
// lock that rand() takes on every call.
struct PinkRandom {
    struct random_data data;
    char state[128];
};

void reset_pink_filter(PinkFilter *filter);

// Maps one draw in [0, 2^31 - 1] onto white noise in [-1, 1].
float white_from_draw(int32_t draw);

// Runs the filter bank one step for one white value and returns the sample.
float filter_pink_sample(PinkFilter *filter, float white);

void seed_pink_random(PinkRandom *random, unsigned int seed);

// A copy that goes on from where `from` stands, independently of it (the
// library's state points into its own buffer, so a plain copy would not).
void copy_pink_random(PinkRandom *to, const PinkRandom *from);

// Steps past count draws without using them.
void skip_pink_draws(PinkRandom *random, uint64_t count);

// The same as skip_pink_draws, in time that grows with the logarithm of
// count: the generator is linear, so its state count draws ahead is a fixed
// combination of its state now.
void jump_pink_random(PinkRandom *random, uint64_t count);
int32_t draw_pink_random(PinkRandom *random);
void draw_pink_block(PinkRandom *random, int32_t *out, size_t count);

// A generation run that can be taken in pieces: the random state and the
// filter state together.
struct PinkNoise {
    PinkRandom random;
    PinkFilter filter;
};

// Seeds and resets to the zero filter state.
void start_pink_noise(PinkNoise *noise, unsigned int seed);

// The next count samples of the run.
void continue_pink_noise(PinkNoise *noise, float *out, uint64_t count);

// One complete generation run: seeds, starts from the zero filter state and
// writes count samples to out.
void generate_pink_noise(float *out, uint64_t count, unsigned int seed);
