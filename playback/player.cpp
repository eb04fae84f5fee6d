#include "playback.h"

#include "console.h"
#include "noise_file.h"

#include <glib.h>

#include <cstring>

static const unsigned long FRAMES_PER_BUFFER = 8192;

// How often the player looks at the stream while it keeps the main loop
// running: often enough that the window redraws smoothly and the handler
// returns soon after the last sample has been played.
static const guint POLL_INTERVAL_MS = 10;

// Both are touched only on the main thread: STOP's click arrives through the
// events that the player itself dispatches while it waits.
static bool playing;
static bool stop_requested;

struct PlayerRun {
    LoadedNoise file;
    paTestData PA_data;
    bool pa_initialised;
    PaStream *stream_out;
};

static int start_noise_stream(PlayerRun *run)
{
    PaError rc = Pa_Initialize();
    if (rc != paNoError) {
        say_format("\nplay_wave_file_o():  Unable to initialize PortAudio: %s\n", Pa_GetErrorText(rc));
        return PLAY_ERROR_INITIALIZE;
    }
    run->pa_initialised = true;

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

    // The file is played at the rate its header states.
    rc = Pa_OpenStream(&run->stream_out, nullptr, &output_params, run->file.sf_info.samplerate, FRAMES_PER_BUFFER,
                       paClipOff, play_callback_o, &run->PA_data);
    if (rc != paNoError) {
        run->stream_out = nullptr;
        say_format("\nplay_wave_file_o():  Unable to open PortAudio stream: %s\n", Pa_GetErrorText(rc));
        return PLAY_ERROR_OPEN_STREAM;
    }

    rc = Pa_StartStream(run->stream_out);
    if (rc != paNoError) {
        say_format("\nplay_wave_file_o():  Unable to start PortAudio stream: %s\n", Pa_GetErrorText(rc));
        return PLAY_ERROR_START_STREAM;
    }
    return PLAY_OK;
}

static gboolean wake_player(gpointer data)
{
    (void)data;
    return G_SOURCE_CONTINUE;
}

// Keeps the main loop running until the stream is no longer active or STOP
// is clicked. The tick bounds each blocking iteration, so the stream is
// looked at even when no event arrives.
static int wait_for_stream(PlayerRun *run)
{
    guint tick = g_timeout_add(POLL_INTERVAL_MS, wake_player, nullptr);
    PaError active = Pa_IsStreamActive(run->stream_out);
    while (active == 1 && !stop_requested) {
        g_main_context_iteration(nullptr, TRUE);
        active = Pa_IsStreamActive(run->stream_out);
    }
    g_source_remove(tick);
    if (active < 0) {
        say_format("\nplay_wave_file_o():  Unable to query PortAudio stream: %s\n", Pa_GetErrorText(active));
        return PLAY_ERROR_QUERY_STREAM;
    }
    return PLAY_OK;
}

// Stops (or, after STOP, aborts), closes and terminates, reporting the first
// failure. A call that fails is marked done so that the release does not
// repeat it.
static int finish_stream(PlayerRun *run)
{
    PaError rc = stop_requested ? Pa_AbortStream(run->stream_out) : Pa_StopStream(run->stream_out);
    if (rc != paNoError) {
        say_format("\nplay_wave_file_o():  Unable to stop PortAudio stream: %s\n", Pa_GetErrorText(rc));
        return PLAY_ERROR_STOP_STREAM;
    }
    rc = Pa_CloseStream(run->stream_out);
    run->stream_out = nullptr;
    if (rc != paNoError) {
        say_format("\nplay_wave_file_o():  PortAudio stream close failed: %s\n", Pa_GetErrorText(rc));
        return PLAY_ERROR_CLOSE_STREAM;
    }
    rc = Pa_Terminate();
    run->pa_initialised = false;
    if (rc != paNoError) {
        say_format("\nplay_wave_file_o():  PortAudio termination failed: %s\n", Pa_GetErrorText(rc));
        return PLAY_ERROR_TERMINATE;
    }
    return PLAY_OK;
}

static int play_noise_file(PlayerRun *run)
{
    int result = load_noise_file(&run->file);
    if (result == PLAY_OK) {
        run->PA_data.framedata_fp = run->file.samples;
        run->PA_data.index = 0;
        run->PA_data.length = run->file.length;
        result = start_noise_stream(run);
    }
    if (result != PLAY_OK)
        return result;
    int waited = wait_for_stream(run);
    int finished = finish_stream(run);
    return finished != PLAY_OK ? finished : waited;
}

// The one release path, in the order of acquisition reversed for the audio
// library and then the file and the buffer. Results are not reported here:
// whatever failed has already said so.
static void release_player(PlayerRun *run)
{
    if (run->stream_out != nullptr)
        Pa_CloseStream(run->stream_out);
    if (run->pa_initialised)
        Pa_Terminate();
    release_loaded_noise(&run->file);
}

int play_wave_file_o(void *widget, void *data)
{
    (void)widget;
    (void)data;
    PlayerRun run;
    std::memset(&run, 0, sizeof run);
    playing = true;
    stop_requested = false;

    int result = play_noise_file(&run);
    release_player(&run);

    if (result == PLAY_OK && stop_requested)
        say_format("\nplay_wave_file_o():  Playback stopped after %u of %u noise frames\n", run.PA_data.index,
                   run.PA_data.length);
    else if (result == PLAY_OK)
        say_format("\nplay_wave_file_o():  PortAudio finished playing %u noise frames!\n", run.PA_data.index);
    playing = false;
    stop_requested = false;
    return result;
}

int stop_playback_o(void *widget, void *data)
{
    (void)widget;
    (void)data;
    if (playing)
        stop_requested = true;
    return 0;
}

bool playback_is_running(void)
{
    return playing;
}
