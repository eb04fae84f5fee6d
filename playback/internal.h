// What playback shares between its worker, the decoder and the stream
// callback: the cursor, the controls as the callback reads them, and the
// decode's progress. Only playback/ and its tests see it.
#pragma once

#ifndef PINKNOISE_PLAYBACK_INTERNAL
#error "internal.h is playback's own: include playback.h"
#endif

#include "playback.h"

#include "bands.h"
#include "colours.h"
#include "gain_ramp.h"
#include "shape.h"
#include "speakers.h"

#include <portaudio.h>

#include <atomic>
#include <cstdint>

// A fade that never clicks and is over before anyone waits on it: pause,
// resume and STOP ramp the output this long.
constexpr double PLAY_FADE_SECONDS = 0.010;

// The stream that a change of noise or speakers opens begins with this much
// exact silence before its fade-in. PulseAudio mixes a new stream into what
// its sink has already rendered (it rewinds the sink), and a recording of the
// sink's monitor has already taken that part: it misses the new stream's
// first frames. Silence there keeps the fade-in whole in what it records.
// PLAY's first stream has none, so that its first sound comes no later.
constexpr double CHANGE_LEAD_SECONDS = 0.020;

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
    const std::atomic<uint32_t> *wanted = nullptr;  // what should play, packed (pack_choice): the
                                                    // player's, which the worker follows; null: as it is
    std::atomic<float> turn_seconds{5.0f};  // each speaker's turn when a layout's speakers play in turn
};

// A choice in one word, for the atomics that hold one.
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

// Endless noise is made this many frames at a time, ahead within a buffer.
constexpr uint32_t NOISE_CHUNK_FRAMES = 1024;

// The cursor, shared by the player and the stream callback.
struct paTestData {
    // What plays and where, set by the player before the stream starts and
    // read by the callback only: the noise file or an endless colour, the
    // speakers (1 channel for Both, else 2) and the band. The generators,
    // band filters and chunk are the player's; the callback runs them.
    // What plays, packed (pack_choice): written by the worker before it
    // opens each stream, read by the callback once a buffer and by the main
    // thread as what sounds. Nothing else holds what plays.
    std::atomic<uint32_t> choice{0};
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
    // to, the speaker's gain (a ramp, multiplied in like the others), and
    // the frame of the walk's turn.
    SpeakerPosition speaker = POSITION_FRONT_LEFT;
    SpeakerPosition speaker_next = POSITION_FRONT_LEFT;
    GainRamp speaker_gain;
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
    uint32_t lead_frames = 0;        // exact silence before the first frame is taken; the callback counts it down
    uint32_t glide_frames = 0;       // a level change's length in frames; 0: one buffer
    uint64_t timer_fade_frames = 0;  // the timer's fade-out, in frames
    PlayControls *controls = nullptr;          // null: unity, no repeat, no pause
    const DecodeProgress *decoding = nullptr;  // null: all `length` samples are ready
    void *finished_context = nullptr;          // the player's, for the stream's end

    // The callback's own while the stream runs; the player reads them after
    // the stream has stopped.
    uint32_t index = 0;           // next sample to play
    GainRamp glide;               // the level
    GainRamp fade;                // pause and STOP: 1 sounding, 0 silent
    GainRamp timer;               // the sleep timer's fade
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

