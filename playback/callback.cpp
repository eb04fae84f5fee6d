#include "playback.h"

// Everything here runs on the audio library's own thread: no allocation, no
// locks, no I/O, nothing that can block. It reads the main thread's requests
// once a buffer, copies from the ready part of the buffer, and applies every
// change of loudness (the level, a pause, STOP, the timer's fade) as a gain
// per sample, so that nothing ever steps.

namespace {

// The requests as they stand for this buffer.
struct Requests {
    float gain_from, gain_to;
    bool repeat;
    bool silence;  // pause or STOP: ramp down and hold
    bool stop;
    uint64_t timer_end;
};

Requests read_requests(const paTestData *data)
{
    const PlayControls *c = data->controls;
    if (c == nullptr)
        return Requests{data->gain, 1.0f, false, false, false, 0};
    const bool stop = c->stop.load(std::memory_order_relaxed);
    return Requests{data->gain, c->gain_target.load(std::memory_order_relaxed),
                    c->repeat.load(std::memory_order_relaxed),
                    stop || c->pause.load(std::memory_order_relaxed), stop,
                    c->timer_end.load(std::memory_order_relaxed)};
}

// The level across this buffer: a new one is reached across the whole
// buffer, whatever part of it the samples fill, so a change never clicks.
float level_at(const Requests &r, uint32_t i, unsigned long framesPerBuffer)
{
    if (r.gain_from == r.gain_to)
        return r.gain_to;
    const float step = (r.gain_to - r.gain_from) / static_cast<float>(framesPerBuffer);
    return r.gain_from + step * static_cast<float>(i + 1);
}

// One step of the pause and STOP ramp. Returns false when the output has
// just become silent, without a sample taken.
bool step_ramp(paTestData *data, bool silence)
{
    if (silence) {
        if (data->fade >= data->fade_steps)
            return false;
        ++data->fade;
        return data->fade < data->fade_steps;
    }
    if (data->fade > 0)
        --data->fade;
    return true;
}

void begin_ending(paTestData *data, PlayEnding why)
{
    data->ending = true;
    data->ending_by.store(why, std::memory_order_relaxed);
}

// Whether the stream may end now: the ending began, and the last sound
// handed out has been heard by the stream's clock (or enough silence gone
// to be sure).
bool last_sample_heard(paTestData *data, const PaStreamCallbackTimeInfo *timeInfo, uint32_t copied,
                       unsigned long framesPerBuffer, bool just_ended)
{
    const bool has_clock = timeInfo != nullptr && timeInfo->outputBufferDacTime > 0.0 && data->sample_rate > 0.0;
    if (just_ended)
        data->end_time = has_clock ? timeInfo->outputBufferDacTime + copied / data->sample_rate : 0.0;
    else if (has_clock && data->end_time > 0.0 && timeInfo->currentTime >= data->end_time)
        return true;
    const uint32_t silence = static_cast<uint32_t>(framesPerBuffer - copied);
    if (data->drain_frames <= silence)
        return true;
    data->drain_frames -= silence;
    return false;
}

// Fills out from the buffer until it is full or the samples cannot go on;
// returns how many frames it filled.
uint32_t fill(paTestData *data, const Requests &r, float *out, unsigned long framesPerBuffer)
{
    uint32_t ready = data->length;
    bool complete = true;
    if (data->decoding != nullptr) {
        complete = data->decoding->complete.load(std::memory_order_acquire);
        ready = data->decoding->frames.load(std::memory_order_acquire);
    }
    const uint32_t end = complete ? ready : data->length;
    uint64_t played = data->played.load(std::memory_order_relaxed);
    uint32_t i = 0;
    // The end is checked once more after the last frame, so that the buffer
    // that delivers the last sample already begins the ending.
    while (!data->ending) {
        if (data->index >= end) {
            if (r.repeat && complete && end > 0) {
                // The next pass begins with the sample that starts it.
                if (i >= framesPerBuffer)
                    break;
                data->index = 0;
                data->pass.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            begin_ending(data, PLAY_ENDING_FILE);
            break;
        }
        if (r.timer_end != 0 && played >= r.timer_end) {
            begin_ending(data, PLAY_ENDING_TIMER);
            break;
        }
        if (i >= framesPerBuffer)
            break;
        if (data->index >= ready)
            break;  // the decoder is behind: silence, and the position waits
        if (!step_ramp(data, r.silence)) {
            if (r.stop)
                begin_ending(data, PLAY_ENDING_STOP);
            else
                data->held.store(true, std::memory_order_relaxed);
            break;
        }
        data->held.store(false, std::memory_order_relaxed);
        float y = data->framedata_fp[data->index] * level_at(r, i, framesPerBuffer);
        if (data->fade > 0)
            y *= static_cast<float>(data->fade_steps - data->fade) / static_cast<float>(data->fade_steps);
        if (r.timer_end != 0 && r.timer_end - played < data->timer_fade_frames)
            y *= static_cast<float>(r.timer_end - played) / static_cast<float>(data->timer_fade_frames);
        out[i++] = y;
        ++data->index;
        ++played;
    }
    data->played.store(played, std::memory_order_relaxed);
    return i;
}

}  // namespace

int play_callback_o(const void *inputBuffer, void *outputBuffer, unsigned long framesPerBuffer,
                    const PaStreamCallbackTimeInfo *timeInfo, PaStreamCallbackFlags statusFlags,
                    void *userData)
{
    (void)inputBuffer;
    paTestData *data = static_cast<paTestData *>(userData);
    float *out = static_cast<float *>(outputBuffer);
    if (statusFlags & paOutputUnderflow)
        data->underflows.fetch_add(1, std::memory_order_relaxed);

    const Requests requests = read_requests(data);
    const bool was_ending = data->ending;
    const uint32_t copied = was_ending ? 0 : fill(data, requests, out, framesPerBuffer);
    data->gain = requests.gain_to;
    // The library hands over a buffer that may still hold older audio.
    for (unsigned long i = copied; i < framesPerBuffer; ++i)
        out[i] = 0.0f;
    data->position.store(data->index, std::memory_order_relaxed);

    if (!data->ending)
        return paContinue;
    return last_sample_heard(data, timeInfo, copied, framesPerBuffer, !was_ending) ? paComplete : paContinue;
}
