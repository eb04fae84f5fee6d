#include "session.h"

#include "console.h"

#include <alsa/asoundlib.h>
#include <glib.h>
#include <jack/jack.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

static const unsigned long FRAMES_PER_BUFFER = 2048;

// How often the worker looks at the stream: STOP and the stream's end are
// noticed within this.
static const long POLL_INTERVAL_MS = 5;

// After the last sample the stream waits for its clock; this much silence
// beyond the device's latency ends the wait anyway on a device whose clock
// does not follow what it plays.
static const double DRAIN_MARGIN_SECONDS = 0.5;

void reset_play_session(PlaySession *s, const std::atomic<float> *gain_target, GMainContext *waiting)
{
    s->stop_requested.store(false);
    s->gain_target = gain_target;
    s->waiting = waiting;
    s->total.store(0);
    s->rate.store(0);
    s->finished.store(false);
    reset_loaded_noise(&s->file);
    s->PA_data.framedata_fp = nullptr;
    s->PA_data.index = 0;
    s->PA_data.length = 0;
    s->PA_data.gain_target = gain_target;
    s->PA_data.gain = gain_target != nullptr ? gain_target->load() : 1.0f;
    s->PA_data.sample_rate = 0.0;
    s->PA_data.drain_frames = 0;
    s->PA_data.ending = false;
    s->PA_data.end_time = 0.0;
    s->PA_data.position.store(0);
    s->PA_data.underflows.store(0);
    s->pa_initialised = false;
    s->stream_out = nullptr;
    std::memset(&s->report, 0, sizeof s->report);
}

// ALSA and JACK describe every device they probe on standard error, a wall
// of text per click; what fails for real is reported on our own lines.
static void ignore_alsa_message(const char *file, int line, const char *function, int err, const char *fmt, ...)
{
    (void)file;
    (void)line;
    (void)function;
    (void)err;
    (void)fmt;
}

static void ignore_jack_message(const char *message)
{
    (void)message;
}

static void quiet_device_probing(void)
{
    static std::once_flag once;
    std::call_once(once, [] {
        snd_lib_error_set_handler(ignore_alsa_message);
        jack_set_error_function(ignore_jack_message);
        jack_set_info_function(ignore_jack_message);
    });
}

static int report_audio_failure(PlaySession *s, const char *format, PaError rc, int result)
{
    const char *text = Pa_GetErrorText(rc);
    say_format(format, text);
    std::snprintf(s->report.reason, sizeof s->report.reason, "%s", text);
    if (rc == paUnanticipatedHostError) {
        const PaHostErrorInfo *host = Pa_GetLastHostErrorInfo();
        if (host != nullptr && host->errorText != nullptr && host->errorText[0] != '\0')
            std::snprintf(s->report.reason, sizeof s->report.reason, "%s (%s)", text, host->errorText);
    }
    return result;
}

static void note_file_failure(PlaySession *s, int result)
{
    say_noise_file_failure(&s->file, result);
    s->report.open_errno = s->file.open_errno;
    s->report.channels = s->file.sf_info.channels;
    if (s->file.open_reason != nullptr)
        std::snprintf(s->report.reason, sizeof s->report.reason, "%s", s->file.open_reason);
}

// The file's header and the buffer first; then its decode runs on a second
// thread while the audio library starts up, which probes every device and
// takes longer than the decode. Both are joined before a stream is opened.
static int load_and_initialise(PlaySession *s)
{
    int result = open_noise_file(&s->file);
    if (result != PLAY_OK) {
        note_file_failure(s, result);
        return result;
    }
    s->rate.store(static_cast<uint32_t>(s->file.sf_info.samplerate), std::memory_order_relaxed);
    int decoded = PLAY_OK;
    std::thread decoder([s, &decoded] { decoded = decode_noise_file(&s->file); });
    quiet_device_probing();
    PaError rc = Pa_Initialize();
    decoder.join();
    s->pa_initialised = rc == paNoError;
    if (decoded != PLAY_OK) {
        note_file_failure(s, decoded);
        return decoded;
    }
    s->total.store(s->file.length, std::memory_order_relaxed);
    if (rc != paNoError)
        return report_audio_failure(s, "\nplay_wave_file_o():  Unable to initialize PortAudio: %s\n", rc,
                                    PLAY_ERROR_INITIALIZE);
    return PLAY_OK;
}

static int start_noise_stream(PlaySession *s)
{
    PaStreamParameters output_params;
    std::memset(&output_params, 0, sizeof output_params);
    output_params.device = Pa_GetDefaultOutputDevice();
    if (output_params.device == paNoDevice) {
        say_line("\nplay_wave_file_o():  Error: No default output device");
        return PLAY_ERROR_NO_DEVICE;
    }
    output_params.channelCount = 1;
    output_params.sampleFormat = paFloat32;
    output_params.suggestedLatency = Pa_GetDeviceInfo(output_params.device)->defaultLowOutputLatency;
    output_params.hostApiSpecificStreamInfo = nullptr;

    paTestData *data = &s->PA_data;
    data->framedata_fp = s->file.samples;
    data->index = 0;
    data->length = s->file.length;
    data->sample_rate = s->file.sf_info.samplerate;

    // The file is played at the rate its header states. The library clips
    // what lies beyond full scale when it converts for an integer device;
    // float devices get the samples as they are.
    PaError rc = Pa_OpenStream(&s->stream_out, nullptr, &output_params, data->sample_rate, FRAMES_PER_BUFFER,
                               paNoFlag, play_callback_o, data);
    if (rc != paNoError) {
        s->stream_out = nullptr;
        return report_audio_failure(s, "\nplay_wave_file_o():  Unable to open PortAudio stream: %s\n", rc,
                                    PLAY_ERROR_OPEN_STREAM);
    }
    const PaStreamInfo *info = Pa_GetStreamInfo(s->stream_out);
    const double latency = info != nullptr ? info->outputLatency : 0.0;
    data->drain_frames =
        static_cast<uint32_t>((2.0 * latency + DRAIN_MARGIN_SECONDS) * data->sample_rate) + 2 * FRAMES_PER_BUFFER;

    rc = Pa_StartStream(s->stream_out);
    if (rc != paNoError)
        return report_audio_failure(s, "\nplay_wave_file_o():  Unable to start PortAudio stream: %s\n", rc,
                                    PLAY_ERROR_START_STREAM);
    return PLAY_OK;
}

// Until the stream is no longer active or STOP is asked for.
static int wait_for_stream(PlaySession *s)
{
    PaError active = Pa_IsStreamActive(s->stream_out);
    while (active == 1 && !s->stop_requested.load()) {
        Pa_Sleep(POLL_INTERVAL_MS);
        active = Pa_IsStreamActive(s->stream_out);
    }
    if (active < 0)
        return report_audio_failure(s, "\nplay_wave_file_o():  Unable to query PortAudio stream: %s\n", active,
                                    PLAY_ERROR_QUERY_STREAM);
    return PLAY_OK;
}

// Stops (or, after STOP, aborts at once), closes and terminates, reporting
// the first failure. A call that fails is marked done so that the release
// does not repeat it.
static int finish_stream(PlaySession *s)
{
    PaError rc = s->stop_requested.load() ? Pa_AbortStream(s->stream_out) : Pa_StopStream(s->stream_out);
    if (rc != paNoError)
        return report_audio_failure(s, "\nplay_wave_file_o():  Unable to stop PortAudio stream: %s\n", rc,
                                    PLAY_ERROR_STOP_STREAM);
    rc = Pa_CloseStream(s->stream_out);
    s->stream_out = nullptr;
    if (rc != paNoError)
        return report_audio_failure(s, "\nplay_wave_file_o():  PortAudio stream close failed: %s\n", rc,
                                    PLAY_ERROR_CLOSE_STREAM);
    rc = Pa_Terminate();
    s->pa_initialised = false;
    if (rc != paNoError)
        return report_audio_failure(s, "\nplay_wave_file_o():  PortAudio termination failed: %s\n", rc,
                                    PLAY_ERROR_TERMINATE);
    return PLAY_OK;
}

static int play_noise_file(PlaySession *s)
{
    int result = load_and_initialise(s);
    if (result == PLAY_OK)
        result = start_noise_stream(s);
    if (result != PLAY_OK)
        return result;
    int waited = wait_for_stream(s);
    int finished = finish_stream(s);
    return finished != PLAY_OK ? finished : waited;
}

// The one release path, in the order of acquisition reversed for the audio
// library and then the file and the buffer. Results are not reported here:
// whatever failed has already said so.
static void release_session(PlaySession *s)
{
    if (s->stream_out != nullptr)
        Pa_CloseStream(s->stream_out);
    s->stream_out = nullptr;
    if (s->pa_initialised)
        Pa_Terminate();
    s->pa_initialised = false;
    release_loaded_noise(&s->file);
}

// The last line, once everything is released.
static int say_outcome(PlaySession *s, int result)
{
    const paTestData &data = s->PA_data;
    if (result != PLAY_OK)
        return result;
    if (s->report.stopped) {
        say_format("\nplay_wave_file_o():  Playback stopped after %u of %u noise frames\n", data.index, data.length);
        return result;
    }
    if (data.index < data.length) {
        // The stream ended by itself before the samples did: the device or
        // the sound server went away.
        say_format("\nplay_wave_file_o():  Playback interrupted after %u of %u noise frames\n", data.index,
                   data.length);
        return PLAY_ERROR_INTERRUPTED;
    }
    say_format("\nplay_wave_file_o():  PortAudio finished playing %u noise frames!\n", data.index);
    return result;
}

void run_play_session(PlaySession *s)
{
    int result = play_noise_file(s);
    release_session(s);
    s->report.stopped = s->stop_requested.load() && result == PLAY_OK;
    s->report.played = s->PA_data.index;
    s->report.total = s->PA_data.length;
    s->report.rate = static_cast<uint32_t>(s->PA_data.sample_rate);
    s->report.underflows = s->PA_data.underflows.load();
    s->report.result = say_outcome(s, result);
    s->finished.store(true, std::memory_order_release);
    g_main_context_wakeup(s->waiting);
}
