#include "playback.h"

// Runs on the audio library's own thread: no allocation, no locks, no I/O,
// nothing that can block. It only copies from the ready buffer.
int play_callback_o(const void *inputBuffer, void *outputBuffer, unsigned long framesPerBuffer,
                    const PaStreamCallbackTimeInfo *timeInfo, PaStreamCallbackFlags statusFlags,
                    void *userData)
{
    (void)inputBuffer;
    (void)timeInfo;
    (void)statusFlags;
    paTestData *data = static_cast<paTestData *>(userData);
    float *out = static_cast<float *>(outputBuffer);

    uint32_t i = 0;
    for (; i < framesPerBuffer && data->index < data->length; ++i)
        out[i] = data->framedata_fp[data->index++];
    // The library hands over a buffer that may still hold older audio.
    for (; i < framesPerBuffer; ++i)
        out[i] = 0.0f;

    return data->index >= data->length ? paComplete : paContinue;
}
