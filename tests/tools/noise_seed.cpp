// Says which seed, if any, in FIRST..LAST made the noise file at PATH: the
// whole file, header and every sample, as the program writes it.
// Usage: noise_seed PATH FIRST LAST; prints the seed and exits 0, or exits 1.
#include "noise.h"
#include "support.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 4)
        return 2;
    const std::vector<unsigned char> bytes = read_file_bytes(argv[1]);
    const unsigned long first = std::strtoul(argv[2], nullptr, 10), last = std::strtoul(argv[3], nullptr, 10);
    for (unsigned long seed = first; seed <= last; ++seed) {
        generate_pink_store(static_cast<unsigned int>(seed));
        if (bytes == noise_file_image(N_SAMPLES)) {
            std::printf("%lu\n", seed);
            return 0;
        }
    }
    return 1;
}
