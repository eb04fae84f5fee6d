// PortAudio, ALSA, JACK and libpulse, loaded when playback first needs them
// rather than with the program: eight libraries that every start, and so
// the window's first frame, would otherwise map and bind before main. The
// calls the program makes are defined here under the libraries' own names
// and passed on, so the callers read as plain PortAudio; none of these is
// exported, so the libraries, once loaded, keep to their own.
#include "audio_libraries.h"

#include "library_loader.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>
#include <glib.h>
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>

namespace {

// The PortAudio entry points that the Pa_ wrappers below call through. decltype takes each
// pointer's type from the library's own declaration without calling anything, so the two cannot
// drift apart. Null, the starting value, means the function is not available, and each wrapper
// tests for it before calling.
struct PortAudio {
    LoadedLibrary library;
    decltype(&Pa_Initialize) initialize = nullptr;
    decltype(&Pa_Terminate) terminate = nullptr;
    decltype(&Pa_GetErrorText) error_text = nullptr;
    decltype(&Pa_GetLastHostErrorInfo) last_host_error = nullptr;
    decltype(&Pa_GetDeviceCount) device_count = nullptr;
    decltype(&Pa_GetDefaultOutputDevice) default_output = nullptr;
    decltype(&Pa_GetDeviceInfo) device_info = nullptr;
    decltype(&Pa_OpenStream) open_stream = nullptr;
    decltype(&Pa_SetStreamFinishedCallback) set_finished = nullptr;
    decltype(&Pa_GetStreamInfo) stream_info = nullptr;
    decltype(&Pa_StartStream) start_stream = nullptr;
    decltype(&Pa_StopStream) stop_stream = nullptr;
    decltype(&Pa_AbortStream) abort_stream = nullptr;
    decltype(&Pa_CloseStream) close_stream = nullptr;
    decltype(&Pa_GetStreamTime) stream_time = nullptr;
    decltype(&Pa_IsStreamActive) is_active = nullptr;
};

PortAudio load_portaudio(void)
{
    PortAudio p;
    p.library = open_library(PORTAUDIO_SONAME);
    find_function(&p.library, p.initialize, "Pa_Initialize");
    find_function(&p.library, p.terminate, "Pa_Terminate");
    find_function(&p.library, p.error_text, "Pa_GetErrorText");
    find_function(&p.library, p.last_host_error, "Pa_GetLastHostErrorInfo");
    find_function(&p.library, p.device_count, "Pa_GetDeviceCount");
    find_function(&p.library, p.default_output, "Pa_GetDefaultOutputDevice");
    find_function(&p.library, p.device_info, "Pa_GetDeviceInfo");
    find_function(&p.library, p.open_stream, "Pa_OpenStream");
    find_function(&p.library, p.set_finished, "Pa_SetStreamFinishedCallback");
    find_function(&p.library, p.stream_info, "Pa_GetStreamInfo");
    find_function(&p.library, p.start_stream, "Pa_StartStream");
    find_function(&p.library, p.stop_stream, "Pa_StopStream");
    find_function(&p.library, p.abort_stream, "Pa_AbortStream");
    find_function(&p.library, p.close_stream, "Pa_CloseStream");
    find_function(&p.library, p.stream_time, "Pa_GetStreamTime");
    find_function(&p.library, p.is_active, "Pa_IsStreamActive");
    return p;
}

// Never destroyed: a worker left running at exit (PortAudio's early start,
// a playback abandoned in a stalled server) may still be calling in.
LibraryFunctions<PortAudio> &portaudio_functions =
    *new LibraryFunctions<PortAudio>{load_portaudio, PTHREAD_MUTEX_INITIALIZER, {}, {}};

const PortAudio &portaudio(void)
{
    return library_functions(&portaudio_functions);
}

// Only to quiet the device probing; PortAudio loads the same copies.
struct Quieting {
    // Two libraries share this table, but each keeps its own handle, and a function is looked up
    // only in the library it belongs to.
    LoadedLibrary alsa;
    LoadedLibrary jack;
    decltype(&snd_lib_error_set_handler) alsa_handler = nullptr;
    decltype(&jack_set_error_function) jack_errors = nullptr;
    decltype(&jack_set_info_function) jack_info = nullptr;
};

Quieting load_quieting(void)
{
    Quieting q;
    q.alsa = open_library(ALSA_SONAME);
    q.jack = open_library(JACK_SONAME);
    find_function(&q.alsa, q.alsa_handler, "snd_lib_error_set_handler");
    find_function(&q.jack, q.jack_errors, "jack_set_error_function");
    find_function(&q.jack, q.jack_info, "jack_set_info_function");
    return q;
}

// Loaded together; JACK's absence alone does not count as a failure to retry.
struct QuietingLoad {
    LoadedLibrary library;
    Quieting q;
};

QuietingLoad load_quieting_set(void)
{
    QuietingLoad set;
    set.q = load_quieting();
    set.library = set.q.alsa;
    return set;
}

// Never destroyed: a worker left running at exit (PortAudio's early start,
// a playback abandoned in a stalled server) may still be calling in.
LibraryFunctions<QuietingLoad> &quieting_functions =
    *new LibraryFunctions<QuietingLoad>{load_quieting_set, PTHREAD_MUTEX_INITIALIZER, {}, {}};

const Quieting &quieting(void)
{
    return library_functions(&quieting_functions).q;
}

struct Pulse {
    LoadedLibrary library;
    decltype(&pa_proplist_from_string) from_string = nullptr;
    decltype(&pa_proplist_gets) gets = nullptr;
    decltype(&pa_proplist_contains) contains = nullptr;
    decltype(&pa_proplist_free) free = nullptr;
    decltype(&pa_stream_new_with_proplist) stream_new = nullptr;
    // To ask the server its default sink's rate.
    decltype(&pa_mainloop_new) mainloop_new = nullptr;
    decltype(&pa_mainloop_get_api) mainloop_api = nullptr;
    decltype(&pa_mainloop_prepare) mainloop_prepare = nullptr;
    decltype(&pa_mainloop_poll) mainloop_poll = nullptr;
    decltype(&pa_mainloop_dispatch) mainloop_dispatch = nullptr;
    decltype(&pa_mainloop_free) mainloop_free = nullptr;
    decltype(&pa_context_new) context_new = nullptr;
    decltype(&pa_context_connect) context_connect = nullptr;
    decltype(&pa_context_get_state) context_state = nullptr;
    decltype(&pa_context_disconnect) context_disconnect = nullptr;
    decltype(&pa_context_unref) context_unref = nullptr;
    decltype(&pa_context_get_sink_info_by_name) sink_info = nullptr;
    decltype(&pa_context_get_server_info) server_info = nullptr;
    decltype(&pa_operation_get_state) operation_state = nullptr;
    decltype(&pa_operation_unref) operation_unref = nullptr;
};

Pulse load_pulse(void)
{
    Pulse p;
    p.library = open_library(PULSE_SONAME);
    find_function(&p.library, p.from_string, "pa_proplist_from_string");
    find_function(&p.library, p.gets, "pa_proplist_gets");
    find_function(&p.library, p.contains, "pa_proplist_contains");
    find_function(&p.library, p.free, "pa_proplist_free");
    find_function(&p.library, p.stream_new, "pa_stream_new_with_proplist");
    find_function(&p.library, p.mainloop_new, "pa_mainloop_new");
    find_function(&p.library, p.mainloop_api, "pa_mainloop_get_api");
    find_function(&p.library, p.mainloop_prepare, "pa_mainloop_prepare");
    find_function(&p.library, p.mainloop_poll, "pa_mainloop_poll");
    find_function(&p.library, p.mainloop_dispatch, "pa_mainloop_dispatch");
    find_function(&p.library, p.mainloop_free, "pa_mainloop_free");
    find_function(&p.library, p.context_new, "pa_context_new");
    find_function(&p.library, p.context_connect, "pa_context_connect");
    find_function(&p.library, p.context_state, "pa_context_get_state");
    find_function(&p.library, p.context_disconnect, "pa_context_disconnect");
    find_function(&p.library, p.context_unref, "pa_context_unref");
    find_function(&p.library, p.sink_info, "pa_context_get_sink_info_by_name");
    find_function(&p.library, p.server_info, "pa_context_get_server_info");
    find_function(&p.library, p.operation_state, "pa_operation_get_state");
    find_function(&p.library, p.operation_unref, "pa_operation_unref");
    return p;
}

// Never destroyed: a worker left running at exit (PortAudio's early start,
// a playback abandoned in a stalled server) may still be calling in.
LibraryFunctions<Pulse> &pulse_functions =
    *new LibraryFunctions<Pulse>{load_pulse, PTHREAD_MUTEX_INITIALIZER, {}, {}};

const Pulse &pulse(void)
{
    return library_functions(&pulse_functions);
}

struct RateAnswer {
    uint32_t sink = 0;    // the default sink's
    uint32_t server = 0;  // the rate of the server's default sample format
};

void sink_answered(pa_context *context, const pa_sink_info *info, int eol, void *data)
{
    (void)context;
    if (eol == 0 && info != nullptr)
        static_cast<RateAnswer *>(data)->sink = info->sample_spec.rate;
}

void server_answered(pa_context *context, const pa_server_info *info, void *data)
{
    (void)context;
    if (info != nullptr)
        static_cast<RateAnswer *>(data)->server = info->sample_spec.rate;
}

// Runs the loop until the context is ready (or failed) and no operation is
// under way, or the deadline passes; whether it got there.
bool run_until(const Pulse &p, pa_mainloop *loop, pa_context *context, pa_operation *const *operations, int count,
               gint64 deadline)
{
    for (;;) {
        const pa_context_state_t state = p.context_state(context);
        if (!PA_CONTEXT_IS_GOOD(state))
            return false;
        bool busy = state != PA_CONTEXT_READY;
        for (int i = 0; i < count; ++i)
            busy = busy || (operations[i] != nullptr && p.operation_state(operations[i]) == PA_OPERATION_RUNNING);
        if (!busy)
            return true;
        const gint64 left = deadline - g_get_monotonic_time();
        if (left <= 0)
            return false;
        if (p.mainloop_prepare(loop, static_cast<int>(left)) < 0 || p.mainloop_poll(loop) < 0 ||
            p.mainloop_dispatch(loop) < 0)
            return false;
    }
}

}  // namespace

uint32_t default_sink_rate(int timeout_ms)
{
    const Pulse &p = pulse();
    if (p.operation_unref == nullptr || p.mainloop_new == nullptr)
        return 0;
    pa_mainloop *loop = p.mainloop_new();
    if (loop == nullptr)
        return 0;
    RateAnswer answer;
    const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeout_ms) * G_TIME_SPAN_MILLISECOND;
    pa_context *context = p.context_new(p.mainloop_api(loop), "Pink Noise Generator");
    // Never starts a server where none runs.
    if (context != nullptr && p.context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
        run_until(p, loop, context, nullptr, 0, deadline)) {
        pa_operation *operations[2] = {p.sink_info(context, "@DEFAULT_SINK@", sink_answered, &answer),
                                       p.server_info(context, server_answered, &answer)};
        run_until(p, loop, context, operations, 2, deadline);
        for (pa_operation *operation : operations)
            if (operation != nullptr)
                p.operation_unref(operation);
    }
    if (context != nullptr) {
        p.context_disconnect(context);
        p.context_unref(context);
    }
    p.mainloop_free(loop);
    return answer.sink != 0 ? answer.sink : answer.server;
}

void load_audio_libraries(void)
{
    // Called only to fill the statics, hence the dropped results; pulse() is left out and waits
    // for the first pa_ call.
    portaudio();
    quieting();
}

void reload_failed_audio_libraries(void)
{
    reload_failed_library(&portaudio_functions);
    reload_failed_library(&quieting_functions);
    reload_failed_library(&pulse_functions);
}

// Without PortAudio nothing starts, and the error's text is why it could
// not be loaded.
PaError Pa_Initialize(void)
{
    return portaudio().initialize != nullptr ? portaudio().initialize() : paNotInitialized;
}

PaError Pa_Terminate(void)
{
    return portaudio().terminate != nullptr ? portaudio().terminate() : paNotInitialized;
}

const char *Pa_GetErrorText(PaError code)
{
    // In the fallback the code is ignored, as it says nothing about the load. The text belongs to
    // the static table, so it stays valid while the program runs and is not the caller's to free.
    return portaudio().error_text != nullptr ? portaudio().error_text(code) : portaudio().library.failure.c_str();
}

const PaHostErrorInfo *Pa_GetLastHostErrorInfo(void)
{
    return portaudio().last_host_error != nullptr ? portaudio().last_host_error() : nullptr;
}

PaDeviceIndex Pa_GetDeviceCount(void)
{
    // paNotInitialized is negative (-10000), so a loop from 0 up to this count makes no pass at
    // all.
    return portaudio().device_count != nullptr ? portaudio().device_count() : paNotInitialized;
}

PaDeviceIndex Pa_GetDefaultOutputDevice(void)
{
    // The answer is an index, so the fallback is paNoDevice (-1), which PortAudio itself gives
    // when there is no default device.
    return portaudio().default_output != nullptr ? portaudio().default_output() : paNoDevice;
}

const PaDeviceInfo *Pa_GetDeviceInfo(PaDeviceIndex device)
{
    return portaudio().device_info != nullptr ? portaudio().device_info(device) : nullptr;
}

PaError Pa_OpenStream(PaStream **stream, const PaStreamParameters *input, const PaStreamParameters *output,
                      double rate, unsigned long frames_per_buffer, PaStreamFlags flags, PaStreamCallback *callback,
                      void *data)
{
    // Without the library *stream is left as it was, so only the returned code tells the caller
    // that there is no stream to use.
    return portaudio().open_stream != nullptr
               ? portaudio().open_stream(stream, input, output, rate, frames_per_buffer, flags, callback, data)
               : paNotInitialized;
}

PaError Pa_SetStreamFinishedCallback(PaStream *stream, PaStreamFinishedCallback *finished)
{
    return portaudio().set_finished != nullptr ? portaudio().set_finished(stream, finished) : paNotInitialized;
}

const PaStreamInfo *Pa_GetStreamInfo(PaStream *stream)
{
    return portaudio().stream_info != nullptr ? portaudio().stream_info(stream) : nullptr;
}

PaError Pa_StartStream(PaStream *stream)
{
    return portaudio().start_stream != nullptr ? portaudio().start_stream(stream) : paNotInitialized;
}

PaError Pa_StopStream(PaStream *stream)
{
    return portaudio().stop_stream != nullptr ? portaudio().stop_stream(stream) : paNotInitialized;
}

PaError Pa_AbortStream(PaStream *stream)
{
    return portaudio().abort_stream != nullptr ? portaudio().abort_stream(stream) : paNotInitialized;
}

PaError Pa_CloseStream(PaStream *stream)
{
    return portaudio().close_stream != nullptr ? portaudio().close_stream(stream) : paNotInitialized;
}

PaTime Pa_GetStreamTime(PaStream *stream)
{
    // A time has no room for an error code; 0 is also what PortAudio answers when it cannot read
    // the clock.
    return portaudio().stream_time != nullptr ? portaudio().stream_time(stream) : 0;
}

PaError Pa_IsStreamActive(PaStream *stream)
{
    // PortAudio answers 1 for active, 0 for not active and a negative code for an error. The
    // fallback is such a code, so a bare test for nonzero would take it for a playing stream.
    return portaudio().is_active != nullptr ? portaudio().is_active(stream) : paNotInitialized;
}

int snd_lib_error_set_handler(snd_lib_error_handler_t handler)
{
    // 0 is ALSA's success: with no library loaded here to quiet, an unset handler is not reported
    // as an error.
    return quieting().alsa_handler != nullptr ? quieting().alsa_handler(handler) : 0;
}

void jack_set_error_function(void (*function)(const char *))
{
    // A function that cannot be passed on is dropped, not remembered for later, since the load is
    // not tried again.
    if (quieting().jack_errors != nullptr)
        quieting().jack_errors(function);
}

void jack_set_info_function(void (*function)(const char *))
{
    if (quieting().jack_info != nullptr)
        quieting().jack_info(function);
}

// PortAudio, built with JACK, opens a JACK client as it starts. JACK's
// client library keeps its metadata in a Berkeley DB environment under
// /dev/shm that every JACK client of the user shares, and a process killed
// inside that open leaves the environment's lock held for good: every later
// client, this program's next start among them, then waits on it forever.
// The program plays to the default device, which is ALSA's, never to a JACK
// port, so its PortAudio is told, as when no JACK server runs, that none
// answers; the program exports this (playback/CMakeLists.txt) so that the
// audio library finds it before JACK's own.
jack_client_t *jack_client_open(const char *client_name, jack_options_t options, jack_status_t *status, ...)
{
    (void)client_name;
    (void)options;
    if (status != nullptr)
        *status = static_cast<jack_status_t>(JackFailure | JackServerFailed);
    return nullptr;
}

// The client library is there whenever ALSA's pulse plugin calls the
// program's pa_stream_new; at the start it is loaded only when the user
// has set properties of their own to read.
pa_proplist *pa_proplist_from_string(const char *text)
{
    return pulse().from_string != nullptr ? pulse().from_string(text) : nullptr;
}

const char *pa_proplist_gets(const pa_proplist *properties, const char *key)
{
    return pulse().gets != nullptr ? pulse().gets(properties, key) : nullptr;
}

int pa_proplist_contains(const pa_proplist *properties, const char *key)
{
    // -1 is libpulse's error answer; 0 would claim that the list was searched and the key is not
    // in it. A bare truth test would read -1 as present.
    return pulse().contains != nullptr ? pulse().contains(properties, key) : -1;
}

void pa_proplist_free(pa_proplist *properties)
{
    // Without libpulse, pa_proplist_from_string has returned null, so there is no list from it to
    // free.
    if (pulse().free != nullptr)
        pulse().free(properties);
}

pa_stream *pa_stream_new_with_proplist(pa_context *context, const char *name, const pa_sample_spec *format,
                                       const pa_channel_map *map, pa_proplist *properties)
{
    // Null is libpulse's own sign of failure too, so callers need one check; in the fallback the
    // properties are left untouched.
    return pulse().stream_new != nullptr ? pulse().stream_new(context, name, format, map, properties) : nullptr;
}
