// Playback of the noise file: the cursor the stream callback walks, the
// callback itself, and the PLAY and STOP handlers.
#pragma once

#include <portaudio.h>

#include <atomic>
#include <cstdint>

// Shared by the player and the stream callback. The player fills it before
// the stream starts and reads the plain fields again only after the stream
// has stopped, so while the stream runs the callback is their only user;
// other threads read only the atomics.
struct paTestData {
    float *framedata_fp;  // the decoded samples, one per frame; owned by the player
    uint32_t index;       // next sample to play
    uint32_t length;      // valid samples at framedata_fp

    // The level. The callback moves from `gain` to *gain_target across one
    // buffer; without a target it copies the samples unchanged.
    const std::atomic<float> *gain_target;
    float gain;

    // The end. After the last sample the callback hands out silence until
    // the stream's clock says that sample has been heard (end_time), or
    // until drain_frames of silence have gone, for a device whose clock does
    // not move with what it plays. With drain_frames 0 it completes together
    // with the last sample.
    double sample_rate;
    uint32_t drain_frames;
    bool ending;
    double end_time;

    std::atomic<uint32_t> position;    // frames handed out, for other threads
    std::atomic<uint32_t> underflows;  // buffers the library said came too late
};

// The stream callback: copies the next samples at the current level into
// the output buffer, silences whatever the samples no longer fill, and
// returns paComplete once the last sample has been heard.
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
constexpr int PLAY_ERROR_INTERRUPTED = 10012;

// The PLAY button's "clicked" handler: plays the noise file once on the
// default output device and returns when it has finished or been stopped.
// The file and the audio library are handled on a worker thread; meanwhile
// the handler keeps the caller's main loop running. Both arguments are
// ignored.
int play_wave_file_o(void *widget, void *data);

// The STOP button's "clicked" handler: asks a running playback to stop at
// once. Does nothing when nothing plays. Both arguments are ignored.
int stop_playback_o(void *widget, void *data);

// Whether play_wave_file_o is running.
bool playback_is_running(void);

// The program is ending: stops any playback and lets a running
// play_wave_file_o return within about a second even if the audio library
// never comes back, leaving its worker behind.
void abandon_playback_at_exit(void);

// Whether a worker was left behind; the process should then end without
// running its exit handlers, which the worker may still be using.
bool playback_was_abandoned(void);

// The level for every playback from now on, in dB (0 plays the file as it
// is), also while one plays.
void set_playback_level_db(double db);

// Where a playback stands, readable at any time on the main thread.
struct PlaybackProgress {
    bool running;
    uint32_t played;  // frames handed to the device
    uint32_t total;   // frames in the file
    uint32_t rate;    // frames per second
};
PlaybackProgress playback_progress(void);

// What the last finished play_wave_file_o found, for the window to explain.
struct PlaybackReport {
    int result;
    int open_errno;          // why the file could not be opened, or 0
    char reason[160];        // the audio or sound-file library's own text, or ""
    bool stopped;            // STOP ended it
    uint32_t played, total, rate;
    uint32_t underflows;
    int channels;            // the file's, when it had too many
};
const PlaybackReport *last_playback_report(void);
