#include "playback.h"

// Everything here runs on the audio library's own thread: no allocation, no
// locks, no I/O, nothing that can block. It reads the main thread's requests
// once a buffer, copies from the ready part of the buffer, and applies every
// change of loudness (the level, a pause, STOP, the timer's fade) as a gain
// per sample, so that nothing ever steps.

namespace {

// The requests as they stand for this buffer.
struct Requests {
    float gain_to;
    bool repeat;
    bool silence;  // pause or STOP: ramp down and hold
    bool stop;
    uint64_t timer_end;
};

Requests read_requests(const paTestData *data)
{
    const PlayControls *c = data->controls;
    if (c == nullptr)
        return Requests{1.0f, false, false, false, 0};
    const bool stop = c->stop.load(std::memory_order_relaxed);
    return Requests{c->gain_target.load(std::memory_order_relaxed),
                    c->repeat.load(std::memory_order_relaxed),
                    stop || c->pause.load(std::memory_order_relaxed), stop,
                    c->timer_end.load(std::memory_order_relaxed)};
}

// A new level is reached in even steps over glide_frames (or, without
// them, over this buffer), so that a change never clicks; once there the
// gain is the target exactly, and at 0 dB the file plays bit for bit.
void aim_level(paTestData *data, float target, unsigned long framesPerBuffer)
{
    if (target == data->glide_target && (data->glide_left > 0 || data->gain == target))
        return;
    const uint32_t frames = data->glide_frames > 0 ? data->glide_frames : static_cast<uint32_t>(framesPerBuffer);
    data->glide_target = target;
    data->glide_left = frames > 0 ? frames : 1;
    data->glide_step = (target - data->gain) / static_cast<float>(data->glide_left);
}

float next_level(paTestData *data)
{
    if (data->glide_left > 0) {
        --data->glide_left;
        data->gain = data->glide_left == 0 ? data->glide_target : data->gain + data->glide_step;
    }
    return data->gain;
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

// The sleep timer's fade: its last timer_fade_frames fall in a straight
// line to silence. A timer moved or turned off during the fade does not
// jump there: the gain climbs back at the pace it fell.
float next_timer_gain(paTestData *data, uint64_t timer_end, uint64_t played)
{
    float target = 1.0f;
    if (timer_end != 0 && timer_end - played < data->timer_fade_frames)
        target = static_cast<float>(timer_end - played) / static_cast<float>(data->timer_fade_frames);
    if (target < data->timer_gain || data->timer_gain >= 1.0f) {
        data->timer_gain = target;
    } else {
        const float rise = 1.0f / static_cast<float>(data->timer_fade_frames);
        data->timer_gain = data->timer_gain + rise < target ? data->timer_gain + rise : target;
    }
    return data->timer_gain;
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
    if (just_ended) {
        data->end_time = has_clock ? timeInfo->outputBufferDacTime + copied / data->sample_rate : 0.0;
        data->heard_at.store(data->end_time, std::memory_order_release);
    }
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
        // Before the seam: a timer that ends with a pass does not begin the next.
        if (r.timer_end != 0 && played >= r.timer_end) {
            begin_ending(data, PLAY_ENDING_TIMER);
            break;
        }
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
        float y = data->framedata_fp[data->index] * next_level(data);
        if (data->fade > 0)
            y *= static_cast<float>(data->fade_steps - data->fade) / static_cast<float>(data->fade_steps);
        y *= next_timer_gain(data, r.timer_end, played);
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
    aim_level(data, requests.gain_to, framesPerBuffer);
    const bool was_ending = data->ending;
    const uint32_t copied = was_ending ? 0 : fill(data, requests, out, framesPerBuffer);
    // Silence moves the glide on too: the level is where time says.
    for (uint32_t i = copied; i < framesPerBuffer && data->glide_left > 0; ++i)
        next_level(data);
    // The library hands over a buffer that may still hold older audio.
    for (unsigned long i = copied; i < framesPerBuffer; ++i)
        out[i] = 0.0f;
    data->position.store(data->index, std::memory_order_relaxed);

    if (!data->ending)
        return paContinue;
    return last_sample_heard(data, timeInfo, copied, framesPerBuffer, !was_ending) ? paComplete : paContinue;
}
