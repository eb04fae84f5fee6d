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

// Runs inside the initialisation of portaudio()'s static, so nothing called from here may use a
// Pa_ wrapper: that would enter the same initialisation again, which the language leaves
// undefined.
PortAudio load_portaudio(void)
{
    PortAudio p;
    p.library = open_library("libportaudio.so.2");
    // The field sets the pointer's type and the quoted text what is looked up; the compiler cannot
    // tell when the two name different functions.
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

// Each library is loaded once, by whichever thread asks first; the others
// wait for it.
const PortAudio &portaudio(void)
{
    // A failed load is kept just like a good one: later calls see the same null pointers and do
    // not try again before the program restarts.
    static const PortAudio loaded = load_portaudio();
    return loaded;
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
    q.alsa = open_library("libasound.so.2");
    q.jack = open_library("libjack.so.0");
    find_function(&q.alsa, q.alsa_handler, "snd_lib_error_set_handler");
    find_function(&q.jack, q.jack_errors, "jack_set_error_function");
    find_function(&q.jack, q.jack_info, "jack_set_info_function");
    return q;
}

const Quieting &quieting(void)
{
    static const Quieting loaded = load_quieting();
    return loaded;
}

struct Pulse {
    LoadedLibrary library;
    decltype(&pa_proplist_from_string) from_string = nullptr;
    decltype(&pa_proplist_gets) gets = nullptr;
    decltype(&pa_proplist_contains) contains = nullptr;
    // Reached only through the table, so it does not get mixed up with the C library's free.
    decltype(&pa_proplist_free) free = nullptr;
    decltype(&pa_stream_new_with_proplist) stream_new = nullptr;
};

Pulse load_pulse(void)
{
    Pulse p;
    p.library = open_library("libpulse.so.0");
    find_function(&p.library, p.from_string, "pa_proplist_from_string");
    find_function(&p.library, p.gets, "pa_proplist_gets");
    find_function(&p.library, p.contains, "pa_proplist_contains");
    find_function(&p.library, p.free, "pa_proplist_free");
    find_function(&p.library, p.stream_new, "pa_stream_new_with_proplist");
    return p;
}

const Pulse &pulse(void)
{
    static const Pulse loaded = load_pulse();
    return loaded;
}

}  // namespace

void load_audio_libraries(void)
{
    // Called only to fill the statics, hence the dropped results; pulse() is left out and waits
    // for the first pa_ call.
    portaudio();
    quieting();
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
