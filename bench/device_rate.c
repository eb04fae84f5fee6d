/* Preloaded by scripts/measure-endless-cpu.py into the program it measures:
 * PortAudio reports 44.1 kHz as the default rate of ALSA's pulse plugin
 * whatever rate the sound server's sink runs at, and the endless noise is
 * made at the default rate. With this, every device reports the rate in
 * PINKNOISE_DEVICE_RATE (48000 unless set), as a device that runs at that
 * rate would; the plugin then takes the stream at that rate as it is. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <portaudio.h>
#include <stdlib.h>

const PaDeviceInfo *Pa_GetDeviceInfo(PaDeviceIndex device)
{
    static __thread PaDeviceInfo reported;
    const PaDeviceInfo *(*real)(PaDeviceIndex) =
        (const PaDeviceInfo *(*)(PaDeviceIndex))dlsym(RTLD_NEXT, "Pa_GetDeviceInfo");
    const PaDeviceInfo *info = real != NULL ? real(device) : NULL;
    if (info == NULL)
        return NULL;
    const char *rate = getenv("PINKNOISE_DEVICE_RATE");
    reported = *info;
    reported.defaultSampleRate = rate != NULL ? atof(rate) : 48000.0;
    return &reported;
}
