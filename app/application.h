// The whole program, as a desktop application.
#pragma once

// Sets up the user's language, parses the command line (--desktop,
// --version, --help and the toolkit's options), opens the display, builds
// the window and runs the main loop until the window is closed and the
// workers are done. Returns the exit status. With --desktop (as the
// desktop entry starts it) it first moves into a folder of its own under
// the user's music folder, and a second such launch presents the running
// window instead of opening another.
int run_pinknoise(int argc, char **argv);
