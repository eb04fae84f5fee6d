#include "prepared_output.h"

#include "audio_libraries.h"
#include "threads.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <condition_variable>
#include <mutex>

namespace {

// A sound server that does not answer within this leaves the rate to PortAudio.
const int SERVER_RATE_TIMEOUT_MS = 500;

enum PrepareState { PREPARE_NONE, PREPARE_RUNNING, PREPARE_READY };

struct Preparation {
    std::mutex lock;
    std::condition_variable settled;
    PrepareState state = PREPARE_NONE;
    uint32_t server_rate = 0;
};

// Never destroyed: a preparation's thread is detached and may still be
// telling of its end while the program exits.
Preparation &preparation = *new Preparation;

// ALSA and JACK describe every device they probe on standard error, a wall
// of text per click, and PortAudio's ALSA layer prints its own assertions
// there when a device goes away; what fails for real is reported on our
// own lines.
void ignore_alsa_message(const char *file, int line, const char *function, int err, const char *fmt, ...)
{
    (void)file;
    (void)line;
    (void)function;
    (void)err;
    (void)fmt;
}

void ignore_jack_message(const char *message)
{
    (void)message;
}

void quiet_device_probing(void)
{
    static std::once_flag once;
    std::call_once(once, [] {
        snd_lib_error_set_handler(ignore_alsa_message);
        jack_set_error_function(ignore_jack_message);
        jack_set_info_function(ignore_jack_message);
    });
}

void *prepare(void *data)
{
    (void)data;
    quiet_device_probing();
    const PaError rc = Pa_Initialize();
    const uint32_t rate = rc == paNoError ? default_sink_rate(SERVER_RATE_TIMEOUT_MS) : 0;
    std::lock_guard<std::mutex> hold(preparation.lock);
    // A failure is not kept: PLAY tries again and reports its own.
    preparation.state = rc == paNoError ? PREPARE_READY : PREPARE_NONE;
    preparation.server_rate = rate;
    preparation.settled.notify_all();
    return nullptr;
}

}  // namespace

void begin_preparing_output(void)
{
    {
        std::lock_guard<std::mutex> hold(preparation.lock);
        if (preparation.state != PREPARE_NONE)
            return;
        preparation.state = PREPARE_RUNNING;
    }
    pthread_t thread;
    if (start_thread(&thread, prepare, nullptr)) {
        pthread_detach(thread);
        return;
    }
    // PLAY initialises for itself, as without a preparation.
    std::lock_guard<std::mutex> hold(preparation.lock);
    preparation.state = PREPARE_NONE;
    preparation.settled.notify_all();
}

PreparedOutput take_prepared_output(bool ask_server)
{
    PreparedOutput output;
    // A library that could not be loaded at the last PLAY may be there now.
    reload_failed_audio_libraries();
    bool ready = false;
    {
        std::unique_lock<std::mutex> hold(preparation.lock);
        preparation.settled.wait(hold, [] { return preparation.state != PREPARE_RUNNING; });
        ready = preparation.state == PREPARE_READY;
        output.server_rate = preparation.server_rate;
        preparation.state = PREPARE_NONE;
    }
    if (ready && Pa_GetDefaultOutputDevice() == paNoDevice) {
        Pa_Terminate();
        ready = false;
    }
    if (ready) {
        output.initialised = paNoError;
        return output;
    }
    quiet_device_probing();
    output.initialised = Pa_Initialize();
    output.server_rate = ask_server && output.initialised == paNoError ? default_sink_rate(SERVER_RATE_TIMEOUT_MS) : 0;
    return output;
}

bool output_preparation_running(void)
{
    std::lock_guard<std::mutex> hold(preparation.lock);
    return preparation.state == PREPARE_RUNNING;
}
