// libFuzzer target: arbitrary bytes as the noise file, through the same
// open, check and decode path that PLAY takes before it opens a stream.
// Besides the sanitizers' own findings it stops on a result that breaks
// what the player relies on.
#include "noise.h"
#include "noise_file.h"
#include "playback.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    (void)argc;
    (void)argv;
    // The player writes its lines to standard output; millions of them
    // would only slow the run down.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        std::abort();
    char pattern[] = "/tmp/pinknoise-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0)
        std::abort();
    return 0;
}

static void put_noise_file(const uint8_t *data, size_t size)
{
    int fd = open(NOISE_FILE_NAME, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        std::abort();
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written <= 0)
            std::abort();
        data += written;
        size -= static_cast<size_t>(written);
    }
    if (close(fd) != 0)
        std::abort();
}

static void check_loaded(const LoadedNoise &file, int result)
{
    if (result != PLAY_OK) {
        if (result != PLAY_ERROR_OPEN_FILE && result != PLAY_ERROR_CHANNELS && result != PLAY_ERROR_ALLOCATE)
            std::abort();
        return;
    }
    if (file.snd_file == nullptr || file.samples == nullptr || file.sf_info.channels != 1)
        std::abort();
    if (file.length > static_cast<uint64_t>(file.sf_info.frames))
        std::abort();
    for (uint32_t i = 0; i < file.length; ++i)
        if (!std::isfinite(file.samples[i]))
            std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    put_noise_file(data, size);
    LoadedNoise file = {};
    int result = load_noise_file(&file);
    check_loaded(file, result);
    release_loaded_noise(&file);
    return 0;
}
