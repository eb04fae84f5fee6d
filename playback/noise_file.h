// The file half of PLAY: open the noise file, check it can be played, and
// decode it into a buffer of one float per frame. Kept apart from the audio
// stream so that it can be driven on its own with arbitrary bytes.
#pragma once

#include <sndfile.h>

#include <cstdint>

struct LoadedNoise {
    SNDFILE *snd_file;
    SF_INFO sf_info;
    float *samples;   // sf_info.frames floats (at least one) on the heap
    uint32_t length;  // frames actually decoded into samples
};

// Fills a zeroed LoadedNoise from "Real_pink_noise.wav" in the working
// directory. On failure prints the console line and returns the player's
// result code; whatever was acquired stays in file for release_loaded_noise.
int load_noise_file(LoadedNoise *file);

// Closes the sound file and frees the buffer, whatever load_noise_file got to.
void release_loaded_noise(LoadedNoise *file);
