// Playback of the noise file: the cursor the stream callback walks, the
// callback itself, and the PLAY and STOP handlers.
#pragma once

#include <portaudio.h>

#include <cstdint>

// Shared by the player and the stream callback. The player fills it before
// the stream starts and reads it again only after the stream has stopped, so
// while the stream runs the callback is its only user.
struct paTestData {
    float *framedata_fp;  // the decoded samples, one per frame; owned by the player
    uint32_t index;       // next sample to play
    uint32_t length;      // valid samples at framedata_fp
};

// The stream callback: copies the next samples into the output buffer and
// silences whatever the samples no longer fill. Returns paComplete together
// with the last sample.
int play_callback_o(const void *inputBuffer, void *outputBuffer, unsigned long framesPerBuffer,
                    const PaStreamCallbackTimeInfo *timeInfo, PaStreamCallbackFlags statusFlags,
                    void *userData);

constexpr int PLAY_OK = 0;
constexpr int PLAY_ERROR_OPEN_FILE = 10001;
constexpr int PLAY_ERROR_INITIALIZE = 10002;
constexpr int PLAY_ERROR_NO_DEVICE = 10003;
constexpr int PLAY_ERROR_OPEN_STREAM = 10004;
constexpr int PLAY_ERROR_START_STREAM = 10005;
constexpr int PLAY_ERROR_STOP_STREAM = 10006;
constexpr int PLAY_ERROR_CLOSE_STREAM = 10007;
constexpr int PLAY_ERROR_TERMINATE = 10008;
constexpr int PLAY_ERROR_CHANNELS = 10009;
constexpr int PLAY_ERROR_ALLOCATE = 10010;
constexpr int PLAY_ERROR_QUERY_STREAM = 10011;

// The PLAY button's "clicked" handler: plays the noise file once on the
// default output device and returns when it has finished or been stopped.
// While it plays it keeps the caller's main loop running. Both arguments
// are ignored.
int play_wave_file_o(void *widget, void *data);

// The STOP button's "clicked" handler: asks a running playback to stop at
// once. Does nothing when nothing plays. Both arguments are ignored.
int stop_playback_o(void *widget, void *data);

// Whether play_wave_file_o is running.
bool playback_is_running(void);
