#include "playback.h"

// Everything here runs on the audio library's own thread: no allocation, no
// locks, no I/O, nothing that can block. It copies from the ready buffer,
// scales by the level, and reads one clock the library hands it.

static void copy_at_level(paTestData *data, float *out, uint32_t count, unsigned long framesPerBuffer)
{
    const float *in = data->framedata_fp + data->index;
    if (data->gain_target == nullptr) {
        for (uint32_t i = 0; i < count; ++i)
            out[i] = in[i];
        return;
    }
    const float from = data->gain;
    const float to = data->gain_target->load(std::memory_order_relaxed);
    if (from == to && to == 1.0f) {
        // 0 dB plays the file bit for bit.
        for (uint32_t i = 0; i < count; ++i)
            out[i] = in[i];
    } else if (from == to) {
        for (uint32_t i = 0; i < count; ++i)
            out[i] = in[i] * to;
    } else {
        // A new level is reached across one whole buffer, so that a change
        // never clicks.
        const float step = (to - from) / static_cast<float>(framesPerBuffer);
        for (uint32_t i = 0; i < count; ++i)
            out[i] = in[i] * (from + step * static_cast<float>(i + 1));
    }
    data->gain = to;
}

// Whether the stream may end now: every sample handed out, and the last one
// heard by the stream's clock (or enough silence gone to be sure).
static bool last_sample_heard(paTestData *data, const PaStreamCallbackTimeInfo *timeInfo, uint32_t copied,
                              unsigned long framesPerBuffer)
{
    if (data->index < data->length)
        return false;
    const bool has_clock = timeInfo != nullptr && timeInfo->outputBufferDacTime > 0.0 && data->sample_rate > 0.0;
    if (!data->ending) {
        data->ending = true;
        data->end_time = has_clock ? timeInfo->outputBufferDacTime + copied / data->sample_rate : 0.0;
    } else if (has_clock && data->end_time > 0.0 && timeInfo->currentTime >= data->end_time) {
        return true;
    }
    const uint32_t silence = static_cast<uint32_t>(framesPerBuffer - copied);
    if (data->drain_frames <= silence)
        return true;
    data->drain_frames -= silence;
    return false;
}

int play_callback_o(const void *inputBuffer, void *outputBuffer, unsigned long framesPerBuffer,
                    const PaStreamCallbackTimeInfo *timeInfo, PaStreamCallbackFlags statusFlags,
                    void *userData)
{
    (void)inputBuffer;
    paTestData *data = static_cast<paTestData *>(userData);
    float *out = static_cast<float *>(outputBuffer);
    if (statusFlags & paOutputUnderflow)
        data->underflows.fetch_add(1, std::memory_order_relaxed);

    const uint32_t left = data->length - data->index;
    const uint32_t copied = framesPerBuffer < left ? static_cast<uint32_t>(framesPerBuffer) : left;
    copy_at_level(data, out, copied, framesPerBuffer);
    data->index += copied;
    // The library hands over a buffer that may still hold older audio.
    for (unsigned long i = copied; i < framesPerBuffer; ++i)
        out[i] = 0.0f;
    data->position.store(data->index, std::memory_order_relaxed);

    return last_sample_heard(data, timeInfo, copied, framesPerBuffer) ? paComplete : paContinue;
}
