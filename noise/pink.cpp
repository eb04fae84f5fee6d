#include "pink.h"

#include <cstring>

#if defined(__FAST_MATH__)
#error "the pink-noise generator must not be built with fast-math"
#endif
#if defined(__FLT_EVAL_METHOD__) && __FLT_EVAL_METHOD__ != 0
#error "the pink-noise generator needs float arithmetic evaluated in float"
#endif

void reset_pink_filter(PinkFilter *filter)
{
    *filter = PinkFilter{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
}

__attribute__((always_inline)) static inline float white_of(int32_t draw)
{
    // Each step is its own single-precision rounding: converting first and
    // doubling afterwards is what makes the draws near 2^31 land on 1.0.
    float white = static_cast<float>(draw);
    white = white / 2147483648.0f;
    white = white + white;
    white = white - 1.0f;
    return white;
}

float white_from_draw(int32_t draw)
{
    return white_of(draw);
}

// The products and their sum are formed in double and rounded to float only
// when the state is stored.
static inline float update_pole(double pole, float state, double gain, float white)
{
    return static_cast<float>(pole * static_cast<double>(state) + gain * static_cast<double>(white));
}

// Inlined into the generation loop so that the eight states stay in
// registers; the exported wrapper below is for the tests.
__attribute__((always_inline)) static inline float step_pink_filter(PinkFilter *f, float white)
{
    f->b1 = update_pole(0.99765, f->b1, 0.099046, white);
    f->b2 = update_pole(0.963, f->b2, 0.2965164, white);
    f->b3 = update_pole(0.57, f->b3, 1.0526913, white);
    f->b4 = update_pole(0.16, f->b4, 0.3752564, white);
    f->b5 = update_pole(0.084, f->b5, 0.4844964, white);
    f->b6 = update_pole(0.046, f->b6, 0.3104856, white);

    // b7 and b8 still hold the previous sample's values here, on purpose.
    float sum = f->b1 + f->b2 + f->b3 + f->b4 + f->b5 + f->b6 + f->b7 + f->b8;
    float sample = static_cast<float>(static_cast<double>(sum) + 0.049922035 * static_cast<double>(white));
    sample = sample * 0.5f;

    f->b7 = update_pole(0.992, f->b7, 0.1074814, white);
    f->b8 = update_pole(0.87, f->b8, 0.0940362, white);
    return sample;
}

float filter_pink_sample(PinkFilter *filter, float white)
{
    return step_pink_filter(filter, white);
}

void seed_pink_random(PinkRandom *random, unsigned int seed)
{
    // initstate_r reads the struct's fields, so it must start zeroed.
    std::memset(random, 0, sizeof *random);
    initstate_r(seed, random->state, sizeof random->state, &random->data);
}

void copy_pink_random(PinkRandom *to, const PinkRandom *from)
{
    std::memcpy(to, from, sizeof *to);
    const char *old_base = from->state;
    char *new_base = to->state;
    auto rebase = [&](int32_t *pointer) {
        return reinterpret_cast<int32_t *>(new_base + (reinterpret_cast<const char *>(pointer) - old_base));
    };
    to->data.fptr = rebase(from->data.fptr);
    to->data.rptr = rebase(from->data.rptr);
    to->data.state = rebase(from->data.state);
    to->data.end_ptr = rebase(from->data.end_ptr);
}

void skip_pink_draws(PinkRandom *random, uint64_t count)
{
    int32_t scratch[1024];
    while (count > 0) {
        size_t block = count < 1024 ? static_cast<size_t>(count) : 1024;
        draw_pink_block(random, scratch, block);
        count -= block;
    }
}
// The generator's words obey r[i + 31] = r[i + 28] + r[i] (mod 2^32), so a
// word n steps ahead is the combination of the 31 words now whose weights
// are the coefficients of x^n modulo x^31 - x^28 - 1. Coefficients wrap
// like the words themselves.
namespace {

constexpr int DEGREE = 31;
constexpr int SEPARATION = 3;

struct Poly {
    uint32_t c[DEGREE];
};

Poly multiply_mod(const Poly &a, const Poly &b)
{
    uint32_t wide[2 * DEGREE - 1] = {};
    for (int i = 0; i < DEGREE; ++i)
        for (int j = 0; j < DEGREE; ++j)
            wide[i + j] += a.c[i] * b.c[j];
    // x^d = x^(d-31) * x^31 = x^(d-3) + x^(d-31)
    for (int d = 2 * DEGREE - 2; d >= DEGREE; --d) {
        wide[d - SEPARATION] += wide[d];
        wide[d - DEGREE] += wide[d];
    }
    Poly out;
    std::memcpy(out.c, wide, sizeof out.c);
    return out;
}

Poly times_x(const Poly &a)
{
    Poly out;
    const uint32_t top = a.c[DEGREE - 1];
    out.c[0] = top;
    for (int j = 1; j < DEGREE; ++j)
        out.c[j] = a.c[j - 1];
    out.c[DEGREE - SEPARATION] += top;
    return out;
}

Poly x_to_the(uint64_t n)
{
    Poly result = {}, base = {};
    result.c[0] = 1;
    base.c[1] = 1;
    for (; n > 0; n >>= 1) {
        if (n & 1)
            result = multiply_mod(result, base);
        base = multiply_mod(base, base);
    }
    return result;
}

}  // namespace

void jump_pink_random(PinkRandom *random, uint64_t count)
{
    struct random_data *data = &random->data;
    // The words in order, oldest first: the front pointer's word is the
    // oldest, the one the next draw replaces.
    const long front = data->fptr - data->state;
    uint32_t words[DEGREE];
    for (int t = 0; t < DEGREE; ++t)
        words[t] = static_cast<uint32_t>(data->state[(front + t) % DEGREE]);
    Poly weights = x_to_the(count);
    for (int t = 0; t < DEGREE; ++t) {
        uint32_t word = 0;
        for (int j = 0; j < DEGREE; ++j)
            word += weights.c[j] * words[j];
        data->state[(front + t) % DEGREE] = static_cast<int32_t>(word);
        weights = times_x(weights);
    }
}

// The C library's additive generator (TYPE_3: r[i] = r[i-31] + r[i-3],
// returned shifted right by one), stepped on the private state without a
// call per draw. The tests hold it to rand()'s sequence.
void draw_pink_block(PinkRandom *random, int32_t *out, size_t count)
{
    struct random_data *data = &random->data;
    int32_t *front = data->fptr;
    int32_t *rear = data->rptr;
    int32_t *const state = data->state;
    int32_t *const end = data->end_ptr;
    for (size_t i = 0; i < count; ++i) {
        uint32_t value = static_cast<uint32_t>(*front) + static_cast<uint32_t>(*rear);
        *front = static_cast<int32_t>(value);
        out[i] = static_cast<int32_t>(value >> 1);
        if (++front >= end)
            front = state;
        if (++rear >= end)
            rear = state;
    }
    data->fptr = front;
    data->rptr = rear;
}

// One draw through the same stepping that generation uses, so that what the
// tests hold to rand() is the code that runs.
int32_t draw_pink_random(PinkRandom *random)
{
    int32_t draw = 0;
    draw_pink_block(random, &draw, 1);
    return draw;
}

void start_pink_noise(PinkNoise *noise, unsigned int seed)
{
    seed_pink_random(&noise->random, seed);
    reset_pink_filter(&noise->filter);
}

void continue_pink_noise(PinkNoise *noise, float *out, uint64_t count)
{
    // Draws come in blocks so that the generator's loop and the filters'
    // loop each stay tight.
    constexpr size_t BLOCK = 512;
    int32_t draws[BLOCK];
    PinkFilter filter = noise->filter;
    while (count > 0) {
        size_t block = count < BLOCK ? static_cast<size_t>(count) : BLOCK;
        draw_pink_block(&noise->random, draws, block);
        for (size_t i = 0; i < block; ++i)
            out[i] = step_pink_filter(&filter, white_of(draws[i]));
        out += block;
        count -= block;
    }
    noise->filter = filter;
}

void generate_pink_noise(float *out, uint64_t count, unsigned int seed)
{
    PinkNoise noise;
    start_pink_noise(&noise, seed);
    continue_pink_noise(&noise, out, count);
}
