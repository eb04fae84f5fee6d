// One PLAY run on a worker thread of its own: the file half and every call
// into the audio library, in order, with one release path. The main thread
// that started it reads only the atomics until the worker has finished.
#pragma once

#include "internal.h"
#include "noise_file.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>

struct PlaySession {
    // Written by the main thread, read by the worker and the callback.
    PlayControls controls;

    // The sleep timer: minutes asked for and the frame it ends at are
    // computed by whichever of the main thread and the worker knows the
    // rate first, under this lock (never taken by the callback).
    pthread_mutex_t timer_lock = PTHREAD_MUTEX_INITIALIZER;
    unsigned timer_minutes = 0;

    // Written by the worker as it learns them; read by the main thread.
    std::atomic<uint32_t> total{0};  // frames in the file, from its header
    std::atomic<uint32_t> rate{0};
    std::atomic<bool> levels_ready{false};  // levels below are final
    NoiseLevels levels;
    // Told on the decoder's thread once levels are final; null: nobody.
    void (*levels_tallied)(uint64_t serial, const NoiseLevels &levels) = nullptr;
    // Told on the worker's thread once a stream for a new choice has started.
    void (*choice_sounds)(uint64_t serial) = nullptr;
    uint64_t serial = 0;  // which playback this is, for what comes back later
    std::atomic<bool> finished{false};      // report is final

    // What wakes the worker while the stream plays: STOP, or the stream's end.
    pthread_mutex_t wake_lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
    std::atomic<bool> woken{false};
    // PortAudio's word that the stream has ended (its finished callback),
    // which comes before the library marks the stream inactive.
    std::atomic<bool> stream_ended{false};

    // The worker's own until it has finished; the callback runs the
    // generators and filters while the stream plays.
    ColourGenerator generators[2];
    BandFilter bands[2];
    float chunk[2 * NOISE_CHUNK_FRAMES] = {};
    // The shape: its gains set by the main thread (set_playback_shape),
    // which alone writes the mailbox; the stage is the callback's.
    std::atomic<double> shape_db[SHAPE_BANDS] = {};
    // The sloped noise's slope as set (by the main thread), and as the
    // generators were made with (the worker's).
    std::atomic<double> slope_db{0};
    double slope_playing = 0;
    ShapeStage shape;
    ShapeMailbox shape_mailbox;
    pthread_t decoder{};
    bool decoder_started = false;
    DecodeProgress decoding;
    LoadedNoise file;
    paTestData PA_data;
    bool pa_initialised = false;
    uint32_t server_rate = 0;  // the sound server's sink's rate, or 0
    PaStream *stream_out = nullptr;
    PlaybackReport report;
};

// The session's shape for its colour and rate, off the audio thread.
void design_session_shape(PlaySession *s, NoiseColour colour, ShapeDesign *d);

// Points the session's cursor at the session's own controls and decode
// progress; everything else starts from its defaults.
void reset_play_session(PlaySession *session);

// The worker's body: plays the noise file, prints its console lines,
// releases everything, fills session->report and sets finished.
void run_play_session(PlaySession *session);

// Wakes the worker to look at the stream again (after STOP). Any thread.
void wake_play_session(PlaySession *session);

// Sets the timer to end `minutes` of audio after what has been played so
// far (0: no timer), on the main thread.
void set_session_timer(PlaySession *session, unsigned minutes);
