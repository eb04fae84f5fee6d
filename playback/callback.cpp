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
    NoiseChoice wanted;  // its speaker, for a layout
    uint64_t turn_frames;
};

Requests read_requests(const paTestData *data)
{
    const PlayControls *c = data->controls;
    if (c == nullptr)
        return Requests{1.0f, false, false, false, 0, data->choice, 0};
    const bool stop = c->stop.load(std::memory_order_relaxed);
    uint64_t turn = static_cast<uint64_t>(c->turn_seconds.load(std::memory_order_relaxed) * data->sample_rate);
    // A turn holds its fade in and its fade out.
    if (turn < 2ull * data->fade_steps + 2)
        turn = 2ull * data->fade_steps + 2;
    return Requests{c->gain_target.load(std::memory_order_relaxed),
                    c->repeat.load(std::memory_order_relaxed),
                    stop || c->pause.load(std::memory_order_relaxed) || c->hush.load(std::memory_order_relaxed),
                    stop, c->timer_end.load(std::memory_order_relaxed),
                    unpack_choice(c->choice.load(std::memory_order_relaxed)), turn};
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
            if (data->shape != nullptr)
                shape_stage_poll(data->shape, data->shape_mailbox);
            generate_colour(&data->generators[0], chunk, NOISE_CHUNK_FRAMES);
            if (data->layout != nullptr) {
                for (uint32_t i = 0; i < NOISE_CHUNK_FRAMES; ++i)
                    chunk[NOISE_CHUNK_FRAMES + i] = chunk[i];
                run_band_filter(&bands[1], chunk + NOISE_CHUNK_FRAMES, NOISE_CHUNK_FRAMES, 1);
            }
            if (bands != nullptr)
                run_band_filter(&bands[0], chunk, NOISE_CHUNK_FRAMES, 1);
            if (wide) {
                generate_colour(&data->generators[1], chunk + NOISE_CHUNK_FRAMES, NOISE_CHUNK_FRAMES);
                if (bands != nullptr)
                    run_band_filter(&bands[1], chunk + NOISE_CHUNK_FRAMES, NOISE_CHUNK_FRAMES, 1);
            }
            if (data->shape != nullptr) {
                float *const planes[2] = {chunk, chunk + NOISE_CHUNK_FRAMES};
                run_shape_stage_planes(data->shape, planes, NOISE_CHUNK_FRAMES, wide ? 2 : 1);
            }
            data->chunk_next = 0;
            data->chunk_frames = NOISE_CHUNK_FRAMES;
        }
        *left = data->chunk[data->chunk_next];
        *right = wide || data->layout != nullptr ? data->chunk[NOISE_CHUNK_FRAMES + data->chunk_next] : 0.0f;
        ++data->chunk_next;
        return;
    }
    *left = band_of(bands, data->framedata_fp[data->index]);
    *right = 0.0f;
    if (data->layout != nullptr)
        *right = band_of(&bands[1], data->framedata_fp[data->index]);
    if (wide) {
        uint32_t at = data->index + data->wide_offset;
        if (at >= data->length)
            at -= data->length;
        *right = band_of(bands != nullptr ? &bands[1] : nullptr, data->framedata_fp[at]);
    }
}

// Where a layout's speakers stand for this frame: in the walk, every turn
// fades in and out within its own frames; a speaker chosen by name fades
// the one that sounds out, then itself in. Returns the speaker's gain.
float step_speaker(paTestData *data, const Requests &r)
{
    const uint32_t fade = data->fade_steps > 0 ? data->fade_steps : 1;
    if (r.wanted.each_in_turn && !data->walking) {
        // The walk goes on from the speaker that sounds, at its loudness.
        data->walking = true;
        data->turn_at = fade - (data->speaker_fade < fade ? data->speaker_fade : fade);
    } else if (!r.wanted.each_in_turn && data->walking) {
        const uint64_t in = data->turn_at < fade ? data->turn_at : fade;
        const uint64_t out = r.turn_frames - 1 - data->turn_at;
        data->walking = false;
        data->speaker_fade = fade - static_cast<uint32_t>(in < out ? in : out < fade ? out : fade);
        data->speaker_next = data->speaker;
    }
    if (data->walking) {
        if (data->turn_at >= r.turn_frames) {
            data->turn_at = 0;
            data->speaker = walk_step(data->layout, data->speaker, 1);
            data->speaker_now.store(data->speaker, std::memory_order_relaxed);
        }
        return turn_gain(data->turn_at++, r.turn_frames, fade);
    }
    if (data->speaker_next != r.wanted.speaker && speaker_row(data->layout, r.wanted.speaker) != nullptr)
        data->speaker_next = r.wanted.speaker;
    if (data->speaker_next != data->speaker) {
        if (data->speaker_fade < fade)
            ++data->speaker_fade;
        if (data->speaker_fade >= fade) {
            data->speaker = data->speaker_next;
            data->speaker_now.store(data->speaker, std::memory_order_relaxed);
        }
    } else if (data->speaker_fade > 0) {
        --data->speaker_fade;
    }
    return data->speaker_fade == 0 ? 1.0f : static_cast<float>(fade - data->speaker_fade) / static_cast<float>(fade);
}

// A layout's frame: the speaker that sounds alone, every other channel
// exactly silent; the LFE plays the subwoofer band.
void put_layout_frame(const paTestData *data, float *out, uint32_t i, float main, float sub, float gain)
{
    float *frame = out + static_cast<size_t>(i) * static_cast<size_t>(data->channels);
    for (int c = 0; c < data->channels; ++c)
        frame[c] = 0.0f;
    const float x = data->speaker == POSITION_LFE ? sub : main;
    frame[data->device_channel[data->speaker]] = gain == 1.0f ? x : x * gain;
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
    case SPEAKERS_5_1:
    case SPEAKERS_7_1:
        put_layout_frame(data, out, i, left, right, 1.0f);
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
        if (data->layout != nullptr)
            put_layout_frame(data, out, i++, left, right, step_speaker(data, r));
        else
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
           static_cast<uint32_t>(choice.band) << 16 | static_cast<uint32_t>(choice.speaker) << 24 |
           static_cast<uint32_t>(choice.each_in_turn) << 31;
}

NoiseChoice unpack_choice(uint32_t packed)
{
    NoiseChoice choice;
    choice.noise = static_cast<NoiseColour>(packed & 0xff);
    choice.speakers = static_cast<NoiseSpeakers>(packed >> 8 & 0xff);
    choice.band = static_cast<NoiseBand>(packed >> 16 & 0xff);
    choice.speaker = static_cast<SpeakerPosition>(packed >> 24 & 0x7f);
    choice.each_in_turn = (packed >> 31) != 0;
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
    const unsigned long channels = data->channels > 1 ? static_cast<unsigned long>(data->channels) : 1;
    for (unsigned long i = copied * channels; i < framesPerBuffer * channels; ++i)
        out[i] = 0.0f;
    data->position.store(data->index, std::memory_order_relaxed);

    if (!data->ending)
        return paContinue;
    return last_sample_heard(data, timeInfo, copied, framesPerBuffer, !was_ending) ? paComplete : paContinue;
}
