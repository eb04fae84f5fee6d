// Playback's public face: PLAY, STOP and Pause, the controls' setters,
// where a playback stands and how it ended. The cursor, the callback and
// what the worker shares with it are playback's own (internal.h).
#pragma once

#include "levels.h"
#include "source.h"
#include "speakers.h"

#include <cstdint>
#include <string>

// How a playback ended, as the callback saw it.
enum PlayEnding : int {
    PLAY_ENDING_NONE = 0,
    PLAY_ENDING_FILE,   // the last sample, with Repeat off
    PLAY_ENDING_STOP,   // STOP's fade is done
    PLAY_ENDING_TIMER,  // the sleep timer ran out
};

// What stands at the noise file's name, as the window describes it at start.
enum NoiseFileKind {
    NOISE_FILE_PLAYABLE,
    NOISE_FILE_MISSING,
    NOISE_FILE_NOT_REGULAR,   // a directory, FIFO, device or socket
    NOISE_FILE_UNREADABLE,    // it cannot be opened: errno in error_number
    NOISE_FILE_NOT_SOUND,     // not a sound file libsndfile reads (an empty file, too)
    NOISE_FILE_CHANNELS,      // more than one channel
};
struct NoiseFileProbe {
    NoiseFileKind kind = NOISE_FILE_MISSING;
    int error_number = 0;
    bool is_directory = false;
    std::string reason;       // libsndfile's, for NOISE_FILE_NOT_SOUND
    int channels = 0;
    double seconds = -1.0;    // how long it plays, -1 when unknown
    uint64_t frames = 0;
    int rate = 0;
};

// Looks at the noise file in the working directory without reading its
// samples (and without blocking on a FIFO).
NoiseFileProbe probe_noise_file(void);

// Before the first thread starts (first in main): the application's name,
// icon, id and role for the sound server's mixers (stream_identity.cpp).
void identify_audio_streams(void);

// Loads PortAudio and the libraries under it now, so that the first PLAY
// does not wait for them. Safe from any thread, and again.
void load_audio_libraries(void);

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

// What a running playback tells the main context besides its end, there
// too and with the same data, never after on_end. Either may be null.
struct PlaybackNews {
    // The decode has tallied the whole file: the levels of what plays.
    void (*levels)(const NoiseLevels *levels, void *data) = nullptr;
    // A stream for a new choice sounds now (playback_progress() says which).
    void (*sounding)(void *data) = nullptr;
};

// Starts playing the noise file on a worker and returns at once: PLAY_OK,
// or, with nothing started and its console line printed, PLAY_ERROR_BUSY
// (one is already running) or PLAY_ERROR_THREAD. Must be called on the
// thread that runs the default main context, where on_end and the news are
// called later.
int start_playback(PlaybackEndFn on_end, void *data, const PlaybackNews *news = nullptr);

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
    NoiseChoice choice;         // what sounds (or sounded last): during a change's fade, the old choice
};
PlaybackProgress playback_progress(void);

// The last finished playback's report.
const PlaybackReport *last_playback_report(void);
