#include "internal.h"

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
                    stop || c->pause.load(std::memory_order_relaxed) || c->hush.load(std::memory_order_relaxed),
                    stop, c->timer_end.load(std::memory_order_relaxed)};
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

bool is_endless(const paTestData *data)
{
    return data->choice.noise != NOISE_FILE && data->generators != nullptr;
}

float band_of(BandFilter *band, float x)
{
    if (band != nullptr && band->band != BAND_FULL)
        run_band_filter(band, &x, 1, 1);
    return x;
}

// The next frame of the source for the left (or only) speaker and, on Wide,
// the right: the file at the cursor, or the endless generators, which make
// a chunk at a time.
void next_source(paTestData *data, float *left, float *right)
{
    const bool wide = data->choice.speakers == SPEAKERS_WIDE;
    BandFilter *bands = data->bands;
    if (is_endless(data)) {
        if (data->chunk_next >= data->chunk_frames) {
            float *chunk = data->chunk;
            generate_colour(&data->generators[0], chunk, NOISE_CHUNK_FRAMES);
            if (bands != nullptr)
                run_band_filter(&bands[0], chunk, NOISE_CHUNK_FRAMES, 1);
            if (wide) {
                generate_colour(&data->generators[1], chunk + NOISE_CHUNK_FRAMES, NOISE_CHUNK_FRAMES);
                if (bands != nullptr)
                    run_band_filter(&bands[1], chunk + NOISE_CHUNK_FRAMES, NOISE_CHUNK_FRAMES, 1);
            }
            data->chunk_next = 0;
            data->chunk_frames = NOISE_CHUNK_FRAMES;
        }
        *left = data->chunk[data->chunk_next];
        *right = wide ? data->chunk[NOISE_CHUNK_FRAMES + data->chunk_next] : 0.0f;
        ++data->chunk_next;
        return;
    }
    *left = band_of(bands, data->framedata_fp[data->index]);
    *right = 0.0f;
    if (wide) {
        uint32_t at = data->index + data->wide_offset;
        if (at >= data->length)
            at -= data->length;
        *right = band_of(bands != nullptr ? &bands[1] : nullptr, data->framedata_fp[at]);
    }
}

// One frame out on the speakers asked for.
void put_frame(const paTestData *data, float *out, uint32_t i, float left, float right)
{
    switch (data->channels == 1 ? SPEAKERS_BOTH : data->choice.speakers) {
    case SPEAKERS_BOTH:
        out[i] = left;
        return;
    case SPEAKERS_LEFT:
        out[2 * i] = left;
        out[2 * i + 1] = 0.0f;
        return;
    case SPEAKERS_RIGHT:
        out[2 * i] = 0.0f;
        out[2 * i + 1] = left;
        return;
    case SPEAKERS_WIDE:
        out[2 * i] = left;
        out[2 * i + 1] = right;
        return;
    }
}

// Fills out from the source until it is full or the samples cannot go on;
// returns how many frames it filled.
uint32_t fill(paTestData *data, const Requests &r, float *out, unsigned long framesPerBuffer)
{
    const bool endless = is_endless(data);
    uint32_t ready = data->length;
    bool complete = true;
    if (data->decoding != nullptr) {
        complete = data->decoding->complete.load(std::memory_order_acquire);
        ready = data->decoding->frames.load(std::memory_order_acquire);
        // Every frame the header promised is there: the file is whole,
        // whether or not the decoder has said so yet (a short file played
        // through before the decoder's last word would end despite Repeat).
        if (!complete && data->length > 0 && ready >= data->length)
            complete = true;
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
        if (!endless && data->index >= end) {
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
        if (!endless && data->index >= ready)
            break;  // the decoder is behind: silence, and the position waits
        if (!step_ramp(data, r.silence)) {
            if (r.stop) {
                begin_ending(data, PLAY_ENDING_STOP);
            } else if (!data->held.load(std::memory_order_relaxed)) {
                // When the fade's last frame is heard, for a player that
                // waits for it before it changes the stream.
                if (data->buffer_time > 0.0 && data->sample_rate > 0.0)
                    data->heard_at.store(data->buffer_time + i / data->sample_rate, std::memory_order_release);
                data->held.store(true, std::memory_order_release);
            }
            break;
        }
        data->held.store(false, std::memory_order_relaxed);
        float left = 0.0f;
        float right = 0.0f;
        next_source(data, &left, &right);
        // Every factor on its own, in this order: at 0 dB with nothing
        // fading the file's samples go out bit for bit.
        const float level = next_level(data);
        left *= level;
        right *= level;
        if (data->fade > 0) {
            const float ramp = static_cast<float>(data->fade_steps - data->fade) / static_cast<float>(data->fade_steps);
            left *= ramp;
            right *= ramp;
        }
        const float timer = next_timer_gain(data, r.timer_end, played);
        left *= timer;
        right *= timer;
        put_frame(data, out, i++, left, right);
        ++data->index;
        ++played;
    }
    data->played.store(played, std::memory_order_relaxed);
    return i;
}

}  // namespace

uint32_t pack_choice(const NoiseChoice &choice)
{
    return static_cast<uint32_t>(choice.noise) | static_cast<uint32_t>(choice.speakers) << 8 |
           static_cast<uint32_t>(choice.band) << 16;
}

NoiseChoice unpack_choice(uint32_t packed)
{
    NoiseChoice choice;
    choice.noise = static_cast<NoiseColour>(packed & 0xff);
    choice.speakers = static_cast<NoiseSpeakers>(packed >> 8 & 0xff);
    choice.band = static_cast<NoiseBand>(packed >> 16 & 0xff);
    return choice;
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

    data->buffer_time = timeInfo != nullptr ? timeInfo->outputBufferDacTime : 0.0;
    const Requests requests = read_requests(data);
    aim_level(data, requests.gain_to, framesPerBuffer);
    const bool was_ending = data->ending;
    const uint32_t copied = was_ending ? 0 : fill(data, requests, out, framesPerBuffer);
    // Silence moves the glide on too: the level is where time says.
    for (uint32_t i = copied; i < framesPerBuffer && data->glide_left > 0; ++i)
        next_level(data);
    // The library hands over a buffer that may still hold older audio.
    const unsigned long channels = data->channels > 1 ? 2 : 1;
    for (unsigned long i = copied * channels; i < framesPerBuffer * channels; ++i)
        out[i] = 0.0f;
    data->position.store(data->index, std::memory_order_relaxed);

    if (!data->ending)
        return paContinue;
    return last_sample_heard(data, timeInfo, copied, framesPerBuffer, !was_ending) ? paComplete : paContinue;
}
