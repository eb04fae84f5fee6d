// The file half of PLAY: open the noise file, check it can be played, and
// decode it into a buffer of one float per frame. Kept apart from the audio
// stream so that it can be driven on its own with arbitrary bytes, and split
// into a quick part (open, check, allocate) and the decode, so that the
// decode can run while the audio library starts up.
#pragma once

#include "levels.h"
#include "playback.h"

#include <sndfile.h>

#include <atomic>
#include <cstdint>
#include <string>

struct DecodeProgress;

struct LoadedNoise {
    int fd = -1;      // the open noise file, or -1; ours to close
    SNDFILE *snd_file = nullptr;
    SF_INFO sf_info{};
    float *samples = nullptr;  // room for `capacity` floats (at least one) on the heap
    uint64_t capacity = 0;
    uint32_t length = 0;       // frames actually decoded into samples
    int open_errno = 0;        // why the file could not be opened, or 0
    const char *open_reason = nullptr;  // libsndfile's reason, or null
    sf_count_t wanted_frames = 0;       // what the failed allocation asked for
};

// Frames the cursor can count.
constexpr uint64_t MAX_NOISE_FRAMES = UINT32_MAX;

// Opens "Real_pink_noise.wav" in the working directory (only a regular file;
// a FIFO or device at the name is refused without blocking), reads its
// header, checks the channels and reserves the buffer. Prints nothing;
// returns the player's result code.
int open_noise_file(LoadedNoise *file);

// Decodes the opened file into the buffer, growing it when the header did
// not say how long the file is. Prints nothing; returns the result code.
int decode_noise_file(LoadedNoise *file);

// The same, publishing each piece as soon as it is in the buffer, so that
// playback can start on the first while the rest is read. A file of unknown
// length is published only once it is whole, since its buffer may move.
// Stops early, with what it has, once *cancel is set. progress->complete is
// set last, on every path. The levels of what it decodes go into *tally.
int decode_noise_file_progressively(LoadedNoise *file, DecodeProgress *progress, const std::atomic<bool> *cancel,
                                    LevelTally *tally);

// Whether the header gave no length (the buffer grows while decoding).
bool noise_file_length_unknown(const LoadedNoise *file);

// Prints the console line for a failure of open_noise_file or
// decode_noise_file.
void say_noise_file_failure(const LoadedNoise *file, int result);

// open, decode and, on failure, its line: the whole file half in one call.
int load_noise_file(LoadedNoise *file);

// Closes the sound file and frees the buffer, whatever the calls above got to.
void release_loaded_noise(LoadedNoise *file);
