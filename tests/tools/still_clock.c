/* Preloaded into a program under test (LD_PRELOAD) to give every ALSA
 * device a clock that stands still, as a device that does not follow what
 * it plays: the status of every stream reports the time of the first status
 * ever asked for. PortAudio reads its stream time and its callback's times
 * from these. Everything else, the pace included, is the device's own. */
#define _GNU_SOURCE
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <pthread.h>

typedef void (*TstampFn)(const snd_pcm_status_t *status, snd_timestamp_t *stamp);

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static int have_first = 0;
static snd_timestamp_t first;

void snd_pcm_status_get_tstamp(const snd_pcm_status_t *status, snd_timestamp_t *stamp)
{
    pthread_mutex_lock(&lock);
    if (!have_first) {
        TstampFn real = (TstampFn)dlsym(RTLD_NEXT, "snd_pcm_status_get_tstamp");
        if (real != NULL)
            real(status, &first);
        have_first = 1;
    }
    *stamp = first;
    pthread_mutex_unlock(&lock);
}
