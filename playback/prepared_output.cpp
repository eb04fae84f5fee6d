#include "prepared_output.h"

#include "audio_libraries.h"
#include "threads.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <pthread.h>

namespace {

// A sound server that does not answer within this leaves the rate to PortAudio.
const int SERVER_RATE_TIMEOUT_MS = 500;

enum PrepareState { PREPARE_NONE, PREPARE_RUNNING, PREPARE_READY };

struct Preparation {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t settled = PTHREAD_COND_INITIALIZER;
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

void set_quiet_handlers(void)
{
    snd_lib_error_set_handler(ignore_alsa_message);
    jack_set_error_function(ignore_jack_message);
    jack_set_info_function(ignore_jack_message);
}

void quiet_device_probing(void)
{
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    pthread_once(&once, set_quiet_handlers);
}

void *prepare(void *data)
{
    (void)data;
    quiet_device_probing();
    const PaError rc = Pa_Initialize();
    const uint32_t rate = rc == paNoError ? default_sink_rate(SERVER_RATE_TIMEOUT_MS) : 0;
    pthread_mutex_lock(&preparation.lock);
    // A failure is not kept: PLAY tries again and reports its own.
    preparation.state = rc == paNoError ? PREPARE_READY : PREPARE_NONE;
    preparation.server_rate = rate;
    pthread_cond_broadcast(&preparation.settled);
    pthread_mutex_unlock(&preparation.lock);
    return nullptr;
}

}  // namespace

void begin_preparing_output(void)
{
    pthread_mutex_lock(&preparation.lock);
    const bool begin = preparation.state == PREPARE_NONE;
    if (begin)
        preparation.state = PREPARE_RUNNING;
    pthread_mutex_unlock(&preparation.lock);
    if (!begin)
        return;
    pthread_t thread;
    if (start_thread(&thread, prepare, nullptr)) {
        pthread_detach(thread);
        return;
    }
    // PLAY initialises for itself, as without a preparation.
    pthread_mutex_lock(&preparation.lock);
    preparation.state = PREPARE_NONE;
    pthread_cond_broadcast(&preparation.settled);
    pthread_mutex_unlock(&preparation.lock);
}

PreparedOutput take_prepared_output(bool ask_server)
{
    PreparedOutput output;
    // A library that could not be loaded at the last PLAY may be there now.
    reload_failed_audio_libraries();
    pthread_mutex_lock(&preparation.lock);
    while (preparation.state == PREPARE_RUNNING)
        pthread_cond_wait(&preparation.settled, &preparation.lock);
    bool ready = preparation.state == PREPARE_READY;
    output.server_rate = preparation.server_rate;
    preparation.state = PREPARE_NONE;
    pthread_mutex_unlock(&preparation.lock);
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
    pthread_mutex_lock(&preparation.lock);
    const bool running = preparation.state == PREPARE_RUNNING;
    pthread_mutex_unlock(&preparation.lock);
    return running;
}
