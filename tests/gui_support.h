// Helpers for the tests that drive the real window under a virtual X server.
#pragma once

#include <gtk/gtk.h>

#include <vector>

// The GUI tests need an X display; the test command provides one with
// Xvfb. Without it they say so instead of passing silently.
#define REQUIRE_DISPLAY()                                                  \
    do {                                                                   \
        if (!gtk_init_check(nullptr, nullptr))                             \
            GTEST_SKIP() << "no X display (run the tests under xvfb-run)"; \
    } while (0)

void drain_events(void);

// Runs the main loop until done() holds, or `seconds` pass; returns whether
// it held.
bool run_loop_until(bool (*done)(void), double seconds);

// Clicks the button as the toolkit does and runs the main loop until the
// work the click started (a save or a playback) has handed back its end.
void click_and_finish(GtkWidget *button);

// Runs the loop until the window is mapped and laid out, or two seconds pass.
void wait_until_shown(GtkWidget *window);

std::vector<GtkWidget *> children_of(GtkWidget *container);

GtkWidget *find_mapped_toplevel(void);

// GenNoise, PLAY and STOP of a window the program built, found as a test
// that has only the toplevel finds them: the first row of its content.
std::vector<GtkWidget *> buttons_of(GtkWidget *window);

// Sends what a window manager's close button sends: a WM_DELETE_WINDOW
// client message, through the X server.
void send_wm_delete(GtkWidget *window);

struct Program;

// The program's state and actions as the application makes them (its
// kept settings loaded, what stands at the noise file's name probed), for a
// window of the test's own: build_main_window(&w, test_program()). One per
// test process.
Program *test_program(void);
