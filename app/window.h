// The main window: three buttons in a row, built by the same function for the
// program and for its tests.
#pragma once

#include <gtk/gtk.h>

struct MainWindow {
    GtkWidget *window;
    GtkWidget *button_gen;
    GtkWidget *button_play;
    GtkWidget *button_stop;
    GtkWidget *button_box;
    bool closed;  // the window has been destroyed; its widgets are gone
};

// Builds and shows the window and connects its buttons. The toolkit must be
// initialised. Closing the window stops any playback and quits the
// toolkit's main loop. main_window must outlive the window.
void build_main_window(MainWindow *main_window);

// The whole program: initialises the toolkit with the command line, builds
// the window and runs the main loop until the window is closed. Returns the
// exit status.
int run_pinknoise(int argc, char **argv);
