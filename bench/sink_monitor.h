// What the default sink of a Pulse server (PulseAudio, or PipeWire's) plays,
// recorded from its monitor at the sink's own rate, two channels of
// float32; and the sink's state. The measuring programs read the samples
// from a pipe, so that their main loop sees them come as parec's would.
// Unlike parec, the recording can leave the sink free to suspend when
// nothing plays, as a desktop's sink does; what it hears once the sink
// wakes is what the listener hears.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <string>
#include <vector>

struct SinkMonitor {
    pa_threaded_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    pa_stream *record = nullptr;
    std::string sink;       // the default sink's name
    uint32_t rate = 0;      // its rate
    int pipe_out = -1;      // the samples, for the reader
    int pipe_in = -1;
};

// Connects, finds the default sink and starts recording its monitor in
// pieces of `piece_ms` (0: as large as the server likes, as parec's
// default is); with `inhibit_suspend` false the recording does not keep the
// sink awake. False, with a line on standard error, where that fails.
bool start_sink_monitor(SinkMonitor *m, bool inhibit_suspend, int piece_ms = 10);

// The sink's state as the server says it (PA_SINK_SUSPENDED, PA_SINK_IDLE,
// PA_SINK_RUNNING), or PA_SINK_INVALID_STATE.
pa_sink_state_t sink_monitor_state(SinkMonitor *m);

void stop_sink_monitor(SinkMonitor *m);

// Reads what the pipe holds onto the end of `heard` (a sample split across
// reads waits in `partial`); false at the pipe's end.
bool take_monitor_samples(int fd, std::string *partial, std::vector<float> *heard);
