// PortAudio initialised ahead of PLAY, on a worker: its start probes every
// device (and the sound server's plugin connects for each one), which
// would otherwise be paid inside the click.
#pragma once

#include <portaudio.h>

#include <cstdint>

// Begins an initialisation on a worker of its own, unless one is ready or
// under way. The caller makes sure no playback is using PortAudio. Any
// thread; never waits.
void begin_preparing_output(void);

// What the playback about to start gets: PortAudio initialised by the
// preparation (or by itself when none was ready), the device probing
// quietened, and the sound server's rate for endless noise.
struct PreparedOutput {
    PaError initialised = paNotInitialized;  // paNoError: the caller owns an initialisation
    uint32_t server_rate = 0;                // the default sink's rate; 0 where no server answered
};

// For the playback's worker: waits for a preparation under way, takes it
// if it succeeded, and initialises PortAudio itself if not (the failure
// then the playback's own, reported at PLAY). A ready initialisation that
// finds no output device is made again, for a device that has come since.
// ask_server: find the sound server's rate too (endless noise).
PreparedOutput take_prepared_output(bool ask_server);

// Whether a preparation is still inside PortAudio's initialise.
bool output_preparation_running(void);
