// The main window: the row of three buttons, the level, the playback
// position and a status line, built by the same function for the program
// and for its tests.
#pragma once

#include <gtk/gtk.h>

#include <string>

struct MainWindow {
    GtkWidget *window;
    GtkWidget *content;      // the rows, top to bottom
    GtkWidget *button_box;   // the first row
    GtkWidget *button_gen;
    GtkWidget *button_play;
    GtkWidget *button_stop;
    GtkWidget *level_scale;  // dB, -60 to 0
    GtkWidget *position_bar;
    GtkWidget *position_time;  // "m:ss / m:ss"
    GtkWidget *status;
    guint position_timer;    // while playing
    guint save_timer;        // a level change not yet kept
    std::string folder;      // the working folder, as the status line names it
    bool closed;  // the window has been destroyed; its widgets are gone
};

// Builds and shows the window and connects its buttons and keys. The
// toolkit must be initialised. Closing the window stops any playback and
// quits the toolkit's main loop. main_window must outlive the window.
void build_main_window(MainWindow *main_window);

// The whole program: initialises the toolkit with the command line, builds
// the window and runs the main loop until the window is closed. Returns the
// exit status. With --desktop (as the desktop entry starts it) it first
// moves into a folder of its own under the user's music folder.
int run_pinknoise(int argc, char **argv);
