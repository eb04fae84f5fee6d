// The program's one state and the one list of those who follow it. The
// actions change the state and tell the listeners once, with the change
// as a value; the window, the media controls and the suspend inhibit
// listen, and read this struct, never the player, for more.
#pragma once

#include "gen_noise.h"
#include "levels.h"
#include "playback.h"
#include "portrait.h"
#include "render.h"
#include "settings.h"

#include <gtk/gtk.h>

#include <string>
#include <vector>

struct ProgramState {
    bool playing = false;          // a playback started, its end not yet delivered
    bool paused = false;           // asked to hold
    bool stopping = false;         // STOP asked for, the worker not yet back
    bool stalled = false;          // STOP has had no answer within a second
    bool play_after_stop = false;  // PLAY came while STOP finished: it plays then
    bool saving = false;           // GenNoise under way
    bool exporting = false;        // Save As under way
    bool choosing_file = false;    // Save As's dialog is open
    bool closed = true;            // no window is open (before the first, after the last)
    bool quitting = false;         // the program is on its way out
    Settings settings;             // as the user set them; kept once they settle
    NoiseFileProbe file;           // what stands at the noise file's name, probed when it can have changed
    bool has_levels = false;       // the current file's levels are known
    NoiseLevels levels;
    std::string folder;            // the working folder, as the system names it
    NoisePortrait portrait;        // what is chosen, measured (portrait.measured once it is)
};

enum ChangeKind {
    CHANGE_STARTED,      // PLAY started a playback
    CHANGE_REFUSED,      // PLAY could not start one; played says why
    CHANGE_PAUSED,       // paused or resumed
    CHANGE_STOPPING,     // STOP asked for
    CHANGE_STALLED,      // STOP has had no answer within a second
    CHANGE_PLAYED,       // a playback ended; played says how
    CHANGE_SAVING,       // GenNoise started
    CHANGE_SAVED,        // GenNoise ended; saved says how
    CHANGE_SETTINGS,     // the level, Repeat or the timer changed
    CHANGE_LEVELS,       // the file's levels became known
    CHANGE_SOUNDING,     // a choice changed while playing sounds now (playback_progress() says what)
    CHANGE_PORTRAIT,     // what is chosen has been measured anew
    CHANGE_EXPORTING,    // Save As started; export_request says what
    CHANGE_EXPORTED,     // Save As ended; exported says how
};

struct Change {
    ChangeKind kind = CHANGE_SETTINGS;
    const PlaybackReport *played = nullptr;  // CHANGE_PLAYED, CHANGE_REFUSED
    const GenReport *saved = nullptr;        // CHANGE_SAVED
    const ExportRequest *export_request = nullptr;  // CHANGE_EXPORTING, CHANGE_EXPORTED
    const ExportReport *exported = nullptr;         // CHANGE_EXPORTED
};

struct Program;

typedef void (*ChangeFn)(Program *program, const Change &change, void *data);

struct Listener {
    ChangeFn fn = nullptr;
    void *data = nullptr;
};

struct Program {
    GtkApplication *gtk = nullptr;   // owns the actions
    ProgramState state;
    std::vector<Listener> listeners;
    guint answer_timer = 0;          // after STOP: whether the worker comes back in time
    GSettings *settings = nullptr;   // the store the settings are kept in; null without the schema
    bool keeping_choice = false;     // the choice's keys are being written: their echoes are ours
    bool measuring = false;          // a portrait is being made
    GCancellable *measure_cancel = nullptr;  // the portrait's, while it is made
    bool measure_again = false;      // the choice or the file changed meanwhile
    GCancellable *save_cancel = nullptr;  // GenNoise's, while it runs
    std::vector<float> portrait_samples;  // the portrait worker's, kept between portraits
};

// The program's own errors, as its workers report them; the code is the
// worker's result (an ExportResult for Save As).
GQuark pinknoise_error_quark(void);
#define PINKNOISE_ERROR pinknoise_error_quark()

// Listeners are told in the order they were added.
void program_listen(Program *program, ChangeFn fn, void *data);
void program_tell(Program *program, const Change &change);
