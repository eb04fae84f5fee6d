#include "noise_file.h"

#include "console.h"
#include "noise.h"
#include "playback.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

static int open_noise_file(LoadedNoise *file)
{
    std::memset(&file->sf_info, 0, sizeof file->sf_info);
    file->snd_file = sf_open(NOISE_FILE_NAME, SFM_READ, &file->sf_info);
    if (file->snd_file == nullptr) {
        say_line("\nplay_wave_file_o():  Error opening wave file");
        return PLAY_ERROR_OPEN_FILE;
    }
    // The buffer holds one float per frame, and the stream plays one channel.
    if (file->sf_info.channels != 1) {
        say_format("\nplay_wave_file_o():  Error: noise file has %d channels, only 1 can be played\n",
                   file->sf_info.channels);
        return PLAY_ERROR_CHANNELS;
    }
    return PLAY_OK;
}

// NaN and infinity are not sounds: the audio library's conversion to a
// device's integer format is undefined for them, and a DAC would turn them
// into full-scale clicks. Finite values outside [-1, 1] are left as they are.
static void silence_non_finite_samples(float *samples, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        if (!std::isfinite(samples[i]))
            samples[i] = 0.0f;
}

static int read_noise_samples(LoadedNoise *file)
{
    const sf_count_t frames = file->sf_info.frames;
    // The cursor counts in 32 bits; a zero-frame file still gets a buffer so
    // that a null pointer always means the allocation failed.
    if (frames >= 0 && static_cast<uint64_t>(frames) <= UINT32_MAX)
        file->samples = static_cast<float *>(std::malloc((frames > 0 ? frames : 1) * sizeof(float)));
    if (file->samples == nullptr) {
        say_format("\nplay_wave_file_o():  Unable to allocate a buffer for %lld frames\n",
                   static_cast<long long>(frames));
        return PLAY_ERROR_ALLOCATE;
    }
    sf_count_t read = sf_readf_float(file->snd_file, file->samples, frames);
    file->length = static_cast<uint32_t>(read > 0 ? read : 0);
    silence_non_finite_samples(file->samples, file->length);
    return PLAY_OK;
}

int load_noise_file(LoadedNoise *file)
{
    int result = open_noise_file(file);
    if (result == PLAY_OK)
        result = read_noise_samples(file);
    return result;
}

void release_loaded_noise(LoadedNoise *file)
{
    if (file->snd_file != nullptr)
        sf_close(file->snd_file);
    file->snd_file = nullptr;
    std::free(file->samples);
    file->samples = nullptr;
    // After the first large buffer is freed, the allocator serves the next
    // from its heap and keeps it when freed, so from the second click on the
    // whole file would stay resident between clicks. Hand it back now.
    malloc_trim(0);
}
