// GenNoise without holding up the window: the work runs on a thread of its
// own, and its end is handed back to the thread that runs the default GLib
// main context (the window's main loop), where the window can say what
// happened without touching the store.
#pragma once

#include "levels.h"
#include "noise.h"

#include <cstdint>

struct GenReport {
    int result = GEN_OK;
    NoiseWriteReport write;         // the step that failed and the system's reason
    NoiseLevels levels;             // of the samples just made, measured on the worker
    uint64_t samples = 0;           // how many the run made (and the file holds, when it was saved)
    bool previous_existed = false;  // a noise file was at the name before the run
};

// Called on the main context's thread once the work is done; report is
// valid for the call only. A new run may be started from here.
typedef void (*GenEndFn)(const GenReport *report, void *data);

// Starts save_pink_noise(seed) and returns at once; on_end(report, data)
// follows through the default main context. Refused (false, and nothing
// happens) while a run is under way, from its start until its on_end has
// been called. Where no thread can be started the work is done before this
// returns, and on_end still comes through the main context, as always.
bool start_gen_noise(unsigned seed, GenEndFn on_end, void *data);

bool gen_noise_is_running(void);
