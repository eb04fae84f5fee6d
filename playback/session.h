// One PLAY run on a worker thread of its own: the file half and every call
// into the audio library, in order, with one release path. The handler that
// started it keeps the window alive and reads only the atomics.
#pragma once

#include "noise_file.h"
#include "playback.h"

#include <glib.h>

#include <atomic>
#include <cstdint>

struct PlaySession {
    // Written by the handler, read by the worker.
    std::atomic<bool> stop_requested;
    const std::atomic<float> *gain_target;
    GMainContext *waiting;  // the context the handler iterates, woken at the end

    // Written by the worker; the handler reads them while it waits.
    std::atomic<uint32_t> total;
    std::atomic<uint32_t> rate;
    std::atomic<bool> finished;  // everything below is final once this is set

    // The worker's own until it finishes.
    LoadedNoise file;
    paTestData PA_data;
    bool pa_initialised;
    PaStream *stream_out;
    PlaybackReport report;
};

// Sets up a session for a new run.
void reset_play_session(PlaySession *session, const std::atomic<float> *gain_target, GMainContext *waiting);

// The worker's body: plays the noise file once, prints its console lines,
// releases everything, fills session->report, sets finished and wakes the
// handler's main context.
void run_play_session(PlaySession *session);
