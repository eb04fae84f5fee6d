// GenNoise without holding up the window: the work runs as a GTask on a
// thread of its own, and its end comes back to the main context of the
// thread that started it (the window's main loop), where the window can say
// what happened without touching the store.
#pragma once

#include "levels.h"
#include "noise.h"

#include <gio/gio.h>

#include <cstdint>

struct GenReport {
    int result = GEN_OK;
    NoiseWriteReport write;         // the step that failed and the system's reason
    NoiseLevels levels;             // of the samples just made, measured on the worker
    uint64_t samples = 0;           // how many the run made (and the file holds, when it was saved)
    bool previous_existed = false;  // a noise file was at the name before the run
};

// A run that failed: the code is its GEN_ERROR_ result.
GQuark gen_noise_error_quark(void);
#define GEN_NOISE_ERROR gen_noise_error_quark()

// Starts save_pink_noise(seed) and returns at once; callback(nullptr,
// result, data) follows through the thread-default main context of the
// caller, where gen_noise_finish(result) tells how it went. Refused (false,
// and nothing happens) while a run is under way, from its start until its
// callback has been called; a new run may be started from the callback.
// Where no thread can be started the work is done before this returns, and
// the callback still comes through the main context, as always.
//
// cancellable may be null. A run cancelled before its work begins makes
// nothing and prints nothing; once begun, a save runs to its end (the noise
// file is replaced whole or not at all) and is reported as it ended.
bool start_gen_noise(unsigned seed, GCancellable *cancellable, GAsyncReadyCallback callback, gpointer data);

// In the callback: whether the noise file was saved. Otherwise false, with
// *error set (GEN_NOISE_ERROR, or G_IO_ERROR_CANCELLED for a run that was
// never begun). *report is filled for every run that was begun.
bool gen_noise_finish(GAsyncResult *result, GenReport *report, GError **error);

bool gen_noise_is_running(void);
