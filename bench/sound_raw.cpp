// Writes SECONDS of an endless noise as raw float32 to standard output, as
// the player would make it: one generator per channel seeded from the
// kernel (two channels are wide stereo, interleaved), in callback-sized
// blocks, through an optional band. For timing against `sox ... synth`.
// Usage: sound_raw pink|brown|white SECONDS [CHANNELS=1] [RATE=48000] [full|speaker|sub]
#include "bands.h"
#include "colours.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

static bool write_all(const float *data, size_t count)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    size_t left = count * sizeof(float);
    while (left > 0) {
        const ssize_t n = write(STDOUT_FILENO, bytes, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

int main(int argc, char **argv)
{
    NoiseColour colour;
    NoiseBand band = BAND_FULL;
    if (argc < 3 || !parse_noise_colour(argv[1], &colour) || colour == NOISE_FILE ||
        (argc > 5 && !parse_noise_band(argv[5], &band))) {
        std::fprintf(stderr, "usage: %s pink|brown|white SECONDS [CHANNELS] [RATE] [full|speaker|sub]\n", argv[0]);
        return 2;
    }
    const double seconds = std::atof(argv[2]);
    const int channels = argc > 3 ? std::atoi(argv[3]) : 1;
    const double rate = argc > 4 ? std::atof(argv[4]) : 48000;
    if (!(seconds > 0) || channels < 1 || channels > 2 || !(rate >= 8000)) {
        std::fprintf(stderr, "%s: bad seconds, channels or rate\n", argv[0]);
        return 2;
    }
    ColourGenerator generator[2];
    BandFilter filter[2];
    for (int ch = 0; ch < channels; ++ch) {
        NoiseRng rng;
        if (!seed_noise_rng(&rng)) {
            std::perror("getrandom");
            return 1;
        }
        init_colour_generator(&generator[ch], colour, rate, rng);
        init_band_filter(&filter[ch], band, colour, rate);
    }
    const size_t block = 4096;
    std::vector<float> mono(block), out(block * channels);
    size_t left = static_cast<size_t>(seconds * rate);
    while (left > 0) {
        const size_t n = left < block ? left : block;
        for (int ch = 0; ch < channels; ++ch) {
            generate_colour(&generator[ch], mono.data(), n);
            for (size_t i = 0; i < n; ++i)
                out[i * channels + ch] = mono[i];
            run_band_filter(&filter[ch], out.data() + ch, n, channels);
        }
        if (!write_all(out.data(), n * channels)) {
            std::perror("write");
            return 1;
        }
        left -= n;
    }
    return 0;
}
