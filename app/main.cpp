#include "window.h"

#include "playback.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    int status = run_pinknoise(argc, argv);
    // A worker stuck in the audio library still uses what the exit handlers
    // would tear down; end without them.
    if (playback_was_abandoned()) {
        std::fflush(stdout);
        _exit(status);
    }
    return status;
}
