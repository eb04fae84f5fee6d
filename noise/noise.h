// The program-wide sample store and the GenNoise handler.
#pragma once

#include <cstdint>

constexpr int32_t N_SAMPLES = 4410000;

// The samples of the last generation run; reserved once for the whole run of
// the program so that a click allocates nothing large.
extern float lfa_pink_noise[N_SAMPLES];

// How many samples one generation run produces and the noise file holds.
extern uint64_t lfa_eleNum;

// Result of the last close of the noise file (0, or -1 widened with its sign).
extern uint64_t ret;

constexpr int GEN_OK = 0;
constexpr int GEN_ERROR_OPEN = -10086;
constexpr int GEN_ERROR_WRITE = -10087;

// The noise file, relative to the working directory.
extern const char NOISE_FILE_NAME[];

// The GenNoise button's "clicked" handler: generates lfa_eleNum samples
// seeded with the current time and saves them as the noise file. Both
// arguments are ignored. Returns GEN_OK or one of the GEN_ERROR_ codes.
int genPinkNoise(void *widget, void *data);

// Generation alone: refills the store from the given seed.
void generate_pink_store(unsigned int seed);

// What a click does, with a chosen seed: refills the store's first
// lfa_eleNum samples and saves them as the noise file, with the writer's
// console lines. Returns GEN_OK or one of the GEN_ERROR_ codes.
int save_pink_noise(unsigned int seed);

// What the last save found, for the window to explain: the step that
// failed and the system's reason (errno), next to the result.
enum NoiseWriteStep {
    WRITE_STEP_NONE,
    WRITE_STEP_CREATE,   // making the new file
    WRITE_STEP_WRITE,    // writing the header or the samples
    WRITE_STEP_SYNC,     // putting the data on disk
    WRITE_STEP_CLOSE,
    WRITE_STEP_REPLACE,  // putting the new file in the old one's place
};
struct NoiseWriteReport {
    int result;
    NoiseWriteStep step;
    int error_number;
};
const NoiseWriteReport *last_noise_write(void);

// Fills the 44-byte RIFF WAVE header for `count` mono float samples at 44.1 kHz.
constexpr int WAV_HEADER_SIZE = 44;
void build_wav_header(unsigned char header[WAV_HEADER_SIZE], uint64_t count);
