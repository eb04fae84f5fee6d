#include "application.h"

#include "console.h"
#include "export_cli.h"
#include "playback.h"

#include <unistd.h>

// What is still queued for the console when the program ends may wait
// this long for a reader that has stopped reading.
static const int CONSOLE_FLUSH_MS = 500;

int main(int argc, char **argv)
{
    // Before anything opens a file: a closed standard output would
    // otherwise be taken by the first descriptor opened, the X connection
    // among them, and console lines would go into it.
    guard_standard_descriptors();
    // Changes the environment, so before the first thread starts.
    identify_audio_streams();
    if (export_requested(argc, argv))
        return run_export_command(argc, argv);
    const int status = run_pinknoise(argc, argv);
    console_finish(CONSOLE_FLUSH_MS);
    // A worker stuck in the audio library still uses what the exit handlers
    // would tear down; end without them.
    if (playback_was_abandoned())
        _exit(status);
    return status;
}
