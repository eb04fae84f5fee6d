// Playback of the noise file: the cursor the stream callback walks, the
// callback itself, and the PLAY, STOP and Pause entry points.
#pragma once

#include "bands.h"
#include "colours.h"
#include "levels.h"
#include "shape.h"
#include "source.h"
#include "speakers.h"

#include <portaudio.h>

#include <atomic>
#include <cstdint>
#include <string>

// A fade that never clicks and is over before anyone waits on it: pause,
// resume and STOP ramp the output this long.
constexpr double PLAY_FADE_SECONDS = 0.010;

// A change of level glides this long.
constexpr double LEVEL_GLIDE_SECONDS = 0.046;

// The sleep timer fades the noise out over its last half minute.
constexpr double TIMER_FADE_SECONDS = 30.0;

// What the main thread asks of a running stream. Written by the main thread
// (through the entry points below), read by the callback once a buffer.
struct PlayControls {
    std::atomic<float> gain_target{1.0f};   // the level; 1 plays the file bit for bit
    std::atomic<bool> repeat{false};        // wrap to the first sample after the last
    std::atomic<bool> pause{false};         // fade out and hold the position
    std::atomic<bool> stop{false};          // fade out and end
    std::atomic<uint64_t> timer_end{0};     // frames played in all when the timer ends it; 0: no timer
    std::atomic<bool> hush{false};          // fade out and hold while the player changes what plays
    std::atomic<uint32_t> choice{0};        // what should play, packed (pack_choice); the worker follows
    std::atomic<float> turn_seconds{5.0f};  // each speaker's turn when a layout's speakers play in turn
};

// A choice in one word, for the atomic above.
uint32_t pack_choice(const NoiseChoice &choice);
NoiseChoice unpack_choice(uint32_t packed);

// How far the decode has come, for a file that is still being read while it
// plays. Written by the decoder, read by the callback.
struct DecodeProgress {
    std::atomic<uint32_t> frames{0};     // decoded and ready, from the buffer's start
    std::atomic<bool> complete{false};   // frames is final; stored after frames
    // Called by the decoder after each of those stores (set before it starts),
    // so that whoever waits for the pieces sleeps instead of looking.
    void (*published)(void *context) = nullptr;
    void *published_context = nullptr;
};

// How a playback ended, as the callback saw it.
enum PlayEnding : int {
    PLAY_ENDING_NONE = 0,
    PLAY_ENDING_FILE,   // the last sample, with Repeat off
    PLAY_ENDING_STOP,   // STOP's fade is done
    PLAY_ENDING_TIMER,  // the sleep timer ran out
};

// Endless noise is made this many frames at a time, ahead within a buffer.
constexpr uint32_t NOISE_CHUNK_FRAMES = 1024;

// The cursor, shared by the player and the stream callback.
struct paTestData {
    // What plays and where, set by the player before the stream starts and
    // read by the callback only: the noise file or an endless colour, the
    // speakers (1 channel for Both, else 2) and the band. The generators,
    // band filters and chunk are the player's; the callback runs them.
    NoiseChoice choice;
    int channels = 1;
    uint32_t wide_offset = 0;                // the file on Wide: the right speaker plays this far on
    ColourGenerator *generators = nullptr;  // endless: [0], and [1] for the right speaker on Wide
    BandFilter *bands = nullptr;            // [0], and [1] on Wide; null or BAND_FULL: untouched
    float *chunk = nullptr;                 // endless: 2 * NOISE_CHUNK_FRAMES, made ahead
    uint32_t chunk_next = 0;                // the callback's: the next frame of the chunk to play
    uint32_t chunk_frames = 0;              // the callback's: frames in the chunk
    // Endless: the shape, run on each chunk, and the designs handed to it,
    // taken at a chunk's start. Null: unshaped.
    ShapeStage *shape = nullptr;
    ShapeMailbox *shape_mailbox = nullptr;

    // A surround layout (null otherwise), set by the player: the channel of
    // each position on the device, and the walk's order. The chunk's second
    // half, and `right` on the file, carry the LFE's subwoofer band, made by
    // bands[1].
    const LayoutRow *layout = nullptr;
    int8_t device_channel[8] = {};
    SpeakerPosition walk[8] = {};
    // The callback's own: the speaker that sounds, the one it fades over
    // to, how far down that fade is (0: sounding), and the frame of the
    // walk's turn.
    SpeakerPosition speaker = POSITION_FRONT_LEFT;
    SpeakerPosition speaker_next = POSITION_FRONT_LEFT;
    uint32_t speaker_fade = 0;
    bool walking = false;
    uint64_t turn_at = 0;
    std::atomic<int> speaker_now{POSITION_FRONT_LEFT};  // for the report and the progress

    // Set by the player before the stream starts, then read by the callback
    // only. framedata_fp is the player's.
    float *framedata_fp = nullptr;  // the decoded samples, one per frame
    uint32_t length = 0;            // samples the file holds (all of them once decoded)
    double sample_rate = 0.0;
    // After the last sample the callback hands out silence until the
    // stream's clock says that sample has been heard (end_time), or until
    // drain_frames of silence have gone, for a device whose clock does not
    // move with what it plays. With drain_frames 0 it completes together with
    // the last sample.
    uint32_t drain_frames = 0;
    uint32_t fade_steps = 0;         // the pause and STOP ramp's length in frames; 0: at once
    uint32_t glide_frames = 0;       // a level change's length in frames; 0: one buffer
    uint64_t timer_fade_frames = 0;  // the timer's fade-out, in frames
    PlayControls *controls = nullptr;          // null: unity, no repeat, no pause
    const DecodeProgress *decoding = nullptr;  // null: all `length` samples are ready
    void *finished_context = nullptr;          // the player's, for the stream's end

    // The callback's own while the stream runs; the player reads them after
    // the stream has stopped.
    uint32_t index = 0;           // next sample to play
    float gain = 1.0f;            // the level of the last frame
    float glide_target = 1.0f;    // the level the glide is heading for
    float glide_step = 0.0f;
    uint32_t glide_left = 0;      // frames until the glide arrives
    uint32_t fade = 0;            // how far the pause and STOP ramp is down: 0 sounding
    float timer_gain = 1.0f;      // the sleep timer's fade as it stands
    bool ending = false;
    double end_time = 0.0;
    double buffer_time = 0.0;     // the stream time this buffer's first frame is heard; 0: no clock

    // Written by the callback, read by other threads at any time.
    std::atomic<uint32_t> position{0};    // frames handed out in this pass
    std::atomic<uint64_t> pass{1};        // 1 for the first time through the file
    std::atomic<uint64_t> played{0};      // frames handed out in all passes
    std::atomic<bool> held{false};        // paused: silent, the position held
    std::atomic<int> ending_by{PLAY_ENDING_NONE};
    std::atomic<double> heard_at{0.0};   // stream time the last sound is heard, once ending or held; 0: unknown
    std::atomic<uint32_t> underflows{0};  // buffers the library said came too late
};

// The stream callback: copies the next samples at the current level into
// the output buffer, wraps at the end when Repeat is on, ramps the output
// down for a pause, STOP or the timer's end and up again on resume, never
// reads past what is decoded, silences whatever the samples do not fill,
// and returns paComplete once the last sample has been heard.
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
constexpr int PLAY_ERROR_THREAD = 10013;
constexpr int PLAY_ERROR_BUSY = 10014;
constexpr int PLAY_ERROR_DEVICE_INFO = 10015;
constexpr int PLAY_ERROR_SPEAKERS = 10016;  // the device cannot open the layout's channels

// How a playback ended, decided once when it has ended; the console line,
// the window's sentence and the media controls each say this one value.
enum PlayOutcome : int {
    PLAY_OUTCOME_FAILED = 0,    // it could not play: result says why
    PLAY_OUTCOME_FINISHED,      // to the last sample (of the last pass)
    PLAY_OUTCOME_STOPPED,       // STOP
    PLAY_OUTCOME_TIMER,         // the sleep timer
    PLAY_OUTCOME_INTERRUPTED,   // the sound output went away first
};

// What a finished playback found, for the window to explain.
struct PlaybackReport {
    int result = PLAY_OK;
    NoiseChoice choice;      // what played
    PlayOutcome outcome = PLAY_OUTCOME_FAILED;
    bool in_passes = false;  // Repeat was on, or more than one pass played: counted in passes
    int open_errno = 0;      // why the file could not be opened, or 0
    std::string reason;      // the audio or sound-file library's own text, or ""
    PlayEnding ending = PLAY_ENDING_NONE;
    bool stream_started = false;  // a stream was started: STOP can come before
    bool repeated = false;   // Repeat was on when it ended
    uint32_t played = 0;     // frames of the last pass
    uint32_t total = 0;      // frames in the file
    uint32_t rate = 0;
    uint64_t passes = 1;
    uint64_t played_all = 0; // frames in all passes
    uint32_t underflows = 0;
    int channels = 0;        // the file's, when it had too many; the device's, when it took too few
    bool has_levels = false; // the file was decoded whole: levels hold its levels
    NoiseLevels levels;
};

// Called on the main thread, from the default main context, once a
// playback started by start_playback has ended and released everything.
typedef void (*PlaybackEndFn)(const PlaybackReport *report, void *data);

// Starts playing the noise file on a worker and returns at once: PLAY_OK,
// or, with nothing started and its console line printed, PLAY_ERROR_BUSY
// (one is already running) or PLAY_ERROR_THREAD. Must be called on the
// thread that runs the default main context, where on_end is called later.
int start_playback(PlaybackEndFn on_end, void *data);

// The PLAY handler's waiting form, for tests and benchmarks: plays the
// noise file once on the default output device and returns its result
// when it has finished or been stopped. Runs no main loop; never connected
// to a widget. Both arguments are ignored.
int play_wave_file_o(void *widget, void *data);

// The STOP handler: asks a running playback to fade out and end. Does
// nothing when nothing plays. Both arguments are ignored.
int stop_playback_o(void *widget, void *data);

// Pause: fades out and holds the position, the stream kept open; resume
// fades in again from the held sample. Does nothing when nothing plays.
void set_playback_paused(bool paused);

// What the next PLAY plays: the noise file or an endless colour, on which
// speakers, in which band.
void set_playback_choice(const NoiseChoice &choice);

// Repeat, the sleep timer (minutes of audio from now; 0 turns it off) and
// the level (dB; 0 plays the file as it is) for the running playback and
// every one after it.
void set_playback_repeat(bool repeat);
void set_playback_timer_minutes(unsigned minutes);
void set_playback_level_db(double db);
// Each speaker's turn, in seconds, when a layout's speakers play in turn.
void set_playback_turn_seconds(double seconds);
// The octaves' gains (SHAPE_BANDS of them, dB) over every endless noise,
// for the running playback (designed here, handed to its callback, and
// glided to) and every one after it.
void set_playback_shape(const double *gains_db);
// The drift, 0 (off) to DRIFT_LIMIT_DB: while it is on, the main loop
// designs the wandering shape afresh every DRIFT_UPDATE_SECONDS and hands
// it over as above.
void set_playback_drift_db(double db);
// The sloped noise's slope in dB per octave; a running sloped noise is made
// afresh at it, as at a new choice.
void set_playback_slope_db(double db);

// Whether a playback has been started and its end not yet delivered.
bool playback_is_running(void);

// For an end that cannot wait for the main loop (the display is gone):
// waits up to timeout_ms for a running playback's worker to have printed
// its line and released everything. Returns whether it has.
bool wait_for_playback_worker(int timeout_ms);

// The program is ending with a worker that may be stuck in the audio
// library: its end will not be waited for, and the process should end
// without running its exit handlers, which the worker may still be using.
// playback_was_abandoned, asked as the program ends, also counts a
// preparation (prepare_playback_output) still initialising after a moment.
void abandon_playback(void);
bool playback_was_abandoned(void);

// From now on PortAudio is initialised ahead of PLAY, on a worker: now,
// and again whenever a playback has ended. PLAY uses that initialisation
// when it is ready and makes its own when not, with the same lines and
// results either way. On the main thread; never waits.
void prepare_playback_output(void);

// Where a playback stands, readable at any time on the main thread.
struct PlaybackProgress {
    bool running = false;
    bool paused = false;        // asked to pause (held once the fade is done)
    bool stopping = false;      // STOP asked for, the worker not yet back
    uint64_t played = 0;        // frames handed to the device in this pass (endless: in all)
    uint32_t total = 0;         // frames in the file, from its header at once; 0 for endless noise
    uint32_t rate = 0;          // frames per second
    uint64_t pass = 1;
    bool repeat = false;
    int64_t timer_left = -1;    // frames until the timer ends it, or -1 without one
    bool has_levels = false;    // the file is decoded whole: its levels are known
    NoiseLevels levels;
    NoiseChoice choice;         // what plays (or played last)
};
PlaybackProgress playback_progress(void);

// The last finished playback's report.
const PlaybackReport *last_playback_report(void);
