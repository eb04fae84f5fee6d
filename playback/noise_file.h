// The file half of PLAY: open the noise file, check it can be played, and
// decode it into a buffer of one float per frame. Kept apart from the audio
// stream so that it can be driven on its own with arbitrary bytes, and split
// into a quick part (open, check, allocate) and the decode, so that the
// decode can run while the audio library starts up.
#pragma once

#include <sndfile.h>

#include <cstdint>

struct LoadedNoise {
    int fd;           // the open noise file, or -1; ours to close
    SNDFILE *snd_file;
    SF_INFO sf_info;
    float *samples;   // room for `capacity` floats (at least one) on the heap
    uint64_t capacity;
    uint32_t length;  // frames actually decoded into samples
    int open_errno;   // why the file could not be opened, or 0
    const char *open_reason;  // libsndfile's reason, or null
    sf_count_t wanted_frames; // what the failed allocation asked for
};

// Frames the cursor can count.
constexpr uint64_t MAX_NOISE_FRAMES = UINT32_MAX;

// An empty LoadedNoise, ready for open_noise_file.
void reset_loaded_noise(LoadedNoise *file);

// Opens "Real_pink_noise.wav" in the working directory (only a regular file;
// a FIFO or device at the name is refused without blocking), reads its
// header, checks the channels and reserves the buffer. Prints nothing;
// returns the player's result code.
int open_noise_file(LoadedNoise *file);

// Decodes the opened file into the buffer, growing it when the header did
// not say how long the file is. Prints nothing; returns the result code.
int decode_noise_file(LoadedNoise *file);

// Prints the console line for a failure of open_noise_file or
// decode_noise_file.
void say_noise_file_failure(const LoadedNoise *file, int result);

// open, decode and, on failure, its line: the whole file half in one call.
int load_noise_file(LoadedNoise *file);

// How long the noise file in the working directory plays, in seconds, or
// -1 when there is none that opens.
double noise_file_seconds(void);

// Closes the sound file and frees the buffer, whatever the calls above got to.
void release_loaded_noise(LoadedNoise *file);
