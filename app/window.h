// The main window: the row of three buttons, Pause and Repeat, the sleep
// timer, the level with what it makes of the file, the playback position
// and a status line, built by the same function for the program and for
// its tests. Every way in (a click, a key, an accessibility action, the
// media controls) reaches the same actions below, which start their work
// and return; the work's end comes back through the main loop.
#pragma once

#include "levels.h"
#include "settings.h"

#include <gtk/gtk.h>

#include <string>

// Told whenever playback starts, pauses, resumes or ends, and when the
// noise file changes; the application updates the media controls and the
// suspend inhibit from here. Also told when the window is closing.
struct WindowObserver {
    void (*changed)(void *data) = nullptr;
    void (*closing)(void *data) = nullptr;
    void *data = nullptr;
};

struct MainWindow {
    GtkWidget *window = nullptr;
    GtkWidget *content = nullptr;      // the rows, top to bottom
    GtkWidget *button_box = nullptr;   // the first row
    GtkWidget *button_gen = nullptr;
    GtkWidget *button_play = nullptr;
    GtkWidget *button_stop = nullptr;
    GtkWidget *pause_button = nullptr;   // a toggle: down while paused
    GtkWidget *repeat_button = nullptr;
    GtkWidget *timer_spin = nullptr;     // minutes, 0 for none
    GtkWidget *timer_left = nullptr;     // "29:58 left" while it runs
    GtkWidget *level_scale = nullptr;    // dB, -60 to 0
    GtkWidget *heard = nullptr;          // what the level makes of the file
    GtkWidget *position_bar = nullptr;
    GtkWidget *position_time = nullptr;  // "m:ss / m:ss", with the pass
    GtkWidget *status = nullptr;

    guint position_timer = 0;   // while playing
    guint save_timer = 0;       // a setting changed and not yet kept
    guint answer_timer = 0;     // after STOP: whether the worker comes back in time
    bool not_answering = false; // the worker has not come back from STOP in time
    bool showing_pause = false; // the pause toggle is being set to what playback does
    bool was_paused = false;    // what the status line last said
    Settings settings;          // as shown, kept after a change has settled
    bool has_levels = false;    // the current file's levels are known
    NoiseLevels levels;
    std::string folder;         // the working folder, as the system names it
    WindowObserver observer;
    bool closed = false;  // the window has been destroyed; its widgets are gone
};

// Builds and shows the window and connects its controls and keys. The
// toolkit must be initialised. main_window must outlive the window (and
// any playback it started).
void build_main_window(MainWindow *main_window);

// The actions every way in shares. Each returns at once; a request that
// does not fit the moment (PLAY while saving, Pause with nothing playing)
// does nothing.
void window_gen_noise(MainWindow *main_window);
void window_play(MainWindow *main_window);   // from paused: resume
void window_stop(MainWindow *main_window);
void window_set_paused(MainWindow *main_window, bool paused);
void window_toggle_pause(MainWindow *main_window);  // from stopped: play

// Whether the actions can be taken now, as the buttons show.
bool window_can_play(const MainWindow *main_window);
bool window_is_saving(const MainWindow *main_window);
