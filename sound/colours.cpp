#include "colours.h"

#include <cerrno>
#include <cstring>
#include <sys/random.h>

#if defined(__FAST_MATH__)
#error "the colour generators must not be built with fast-math"
#endif

static inline uint64_t rotl(uint64_t x, int k)
{
    return (x << k) | (x >> (64 - k));
}

uint64_t next_noise_random(NoiseRng *rng)
{
    uint64_t *s = rng->s;
    const uint64_t result = rotl(s[1] * 5, 7) * 9;
    const uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
}

void jump_noise_rng(NoiseRng *rng)
{
    static const uint64_t JUMP[] = {0x180ec6d33cfd0aba, 0xd5a61266f0c9392c, 0xa9582618e03fc9aa, 0x39abdc4529b1661c};
    uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (uint64_t word : JUMP)
        for (int b = 0; b < 64; ++b) {
            if (word & (uint64_t{1} << b)) {
                s0 ^= rng->s[0];
                s1 ^= rng->s[1];
                s2 ^= rng->s[2];
                s3 ^= rng->s[3];
            }
            next_noise_random(rng);
        }
    rng->s[0] = s0;
    rng->s[1] = s1;
    rng->s[2] = s2;
    rng->s[3] = s3;
}

static uint64_t splitmix64(uint64_t *x)
{
    uint64_t z = (*x += 0x9e3779b97f4a7c15);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    return z ^ (z >> 31);
}

void seed_noise_rng_with(NoiseRng *rng, uint64_t seed)
{
    for (uint64_t &word : rng->s)
        word = splitmix64(&seed);
}

bool seed_noise_rng(NoiseRng *rng)
{
    uint64_t words[4];
    size_t got = 0;
    unsigned char *bytes = reinterpret_cast<unsigned char *>(words);
    while (got < sizeof words) {
        const ssize_t n = getrandom(bytes + got, sizeof words - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    if ((words[0] | words[1] | words[2] | words[3]) == 0)
        words[0] = 1;
    std::memcpy(rng->s, words, sizeof words);
    return true;
}

void init_colour_generator(ColourGenerator *g, NoiseColour colour, double rate, const NoiseRng &rng)
{
    *g = ColourGenerator{};
    g->colour = colour;
    g->rate = rate;
    g->rng = rng;
}

void generate_colour(ColourGenerator *g, float *out, size_t frames)
{
    for (size_t i = 0; i < frames; ++i)
        out[i] = g->colour == NOISE_FILE ? 0.0f : static_cast<float>(static_cast<int64_t>(next_noise_random(&g->rng)) * 0x1p-63);
}
