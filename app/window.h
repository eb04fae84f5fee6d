// The main window: the row of three buttons, Pause and Repeat, the sleep
// timer, the level with what it makes of the file, the playback position
// and a status line. Its buttons are bound to the application's actions;
// it follows the program's changes and shows them, and does nothing else.
#pragma once

#include "noise_choices.h"
#include "program.h"
#include "shape_controls.h"

#include <gtk/gtk.h>

#include <string>

struct MainWindow {
    GtkWidget *window = nullptr;
    GtkWidget *content = nullptr;      // the rows, top to bottom
    GtkWidget *button_box = nullptr;   // the first row
    GtkWidget *button_gen = nullptr;
    GtkWidget *button_play = nullptr;
    GtkWidget *button_stop = nullptr;
    NoiseChoices choices;                // what plays: Noise, Speakers, Band
    ShapeControls shape;                 // Slope, the octaves, Drift
    GtkWidget *pause_button = nullptr;   // a toggle: down while paused
    GtkWidget *repeat_button = nullptr;
    GtkWidget *timer_spin = nullptr;     // minutes, 0 for none
    GtkWidget *timer_left = nullptr;     // "29:58 left" while it runs
    GtkWidget *level_scale = nullptr;    // dB, -60 to 0
    GtkWidget *heard = nullptr;          // what the level makes of the file
    GtkWidget *spectrum = nullptr;       // the picture of what is chosen
    GtkWidget *position_bar = nullptr;
    GtkWidget *position_time = nullptr;  // "m:ss / m:ss", with the pass
    GtkWidget *status = nullptr;
    GtkWidget *save_button = nullptr;    // Save As…
    GtkWidget *export_bar = nullptr;     // while Save As writes
    GtkWidget *export_cancel = nullptr;

    guint position_timer = 0;   // while playing
    guint export_timer = 0;     // while Save As writes
    bool listening = false;     // told of the program's changes (once per struct)
    Program *program = nullptr;
    bool closed = false;  // the window has been destroyed; its widgets are gone
};

// Builds and shows the window, its controls bound to program's actions
// (program->gtk must hold them: add_program_actions). main_window must
// outlive the program's listeners; after the window is closed the same
// struct can be built again.
void build_main_window(MainWindow *main_window, Program *program);
