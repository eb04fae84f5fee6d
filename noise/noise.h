// The program-wide sample store and the GenNoise handler.
#pragma once

#include <cstdint>

constexpr int32_t N_SAMPLES = 4410000;

// The samples of the last generation run; reserved once for the whole run of
// the program so that a click allocates nothing large.
extern float lfa_pink_noise[N_SAMPLES];

// How many samples one generation run produces and the noise file holds.
// Never more than the store holds: a larger count is taken as N_SAMPLES.
extern uint64_t lfa_eleNum;

// lfa_eleNum as a run uses it, at most N_SAMPLES.
uint64_t noise_sample_count(void);

// Result of the last close of the noise file (0, or -1 widened with its sign).
extern uint64_t ret;

constexpr int GEN_OK = 0;
constexpr int GEN_ERROR_OPEN = -10086;
constexpr int GEN_ERROR_WRITE = -10087;

// The noise file, relative to the working directory.
extern const char NOISE_FILE_NAME[];

// GenNoise, waiting for the work: generates the store's samples seeded
// with the current time and saves them as the noise file, with the
// writer's console lines, on the calling thread. Both arguments are
// ignored. Returns GEN_OK or one of the GEN_ERROR_ codes. The window starts
// the same work on a thread of its own (start_gen_noise, gen_noise.h).
int genPinkNoise(void *widget, void *data);

// Generation alone: refills the store from the given seed.
void generate_pink_store(unsigned int seed);

// What a click does, with a chosen seed: refills the store's first
// noise_sample_count() samples and saves them as the noise file, with the
// writer's console lines. Returns GEN_OK or one of the GEN_ERROR_ codes.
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
    int result = GEN_OK;
    NoiseWriteStep step = WRITE_STEP_NONE;
    int error_number = 0;
};
const NoiseWriteReport *last_noise_write(void);

// Fills the 44-byte RIFF WAVE header for `count` mono float samples at 44.1 kHz.
constexpr int WAV_HEADER_SIZE = 44;
void build_wav_header(unsigned char header[WAV_HEADER_SIZE], uint64_t count);
