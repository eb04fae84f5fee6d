#include "internal.h"

// Everything here runs on the audio library's own thread: no allocation, no
// locks, no I/O, nothing that can block. It reads the main thread's requests
// once a buffer, copies from the ready part of the buffer, and applies every
// change of loudness (the level, a pause, STOP, the timer's fade, a
// layout's speaker) as a gain per sample, the product of one ramp each
// (gain_ramp.h), so that nothing ever steps.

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
    const NoiseChoice playing = unpack_choice(data->choice.load(std::memory_order_relaxed));
    if (c == nullptr)
        return Requests{1.0f, false, false, false, 0, playing, 0};
    const bool stop = c->stop.load(std::memory_order_relaxed);
    uint64_t turn = static_cast<uint64_t>(c->turn_seconds.load(std::memory_order_relaxed) * data->sample_rate);
    // A turn holds its fade in and its fade out.
    if (turn < 2ull * data->fade_steps + 2)
        turn = 2ull * data->fade_steps + 2;
    return Requests{c->gain_target.load(std::memory_order_relaxed),
                    c->repeat.load(std::memory_order_relaxed),
                    stop || c->pause.load(std::memory_order_relaxed) || c->hush.load(std::memory_order_relaxed),
                    stop, c->timer_end.load(std::memory_order_relaxed),
                    c->wanted != nullptr ? unpack_choice(c->wanted->load(std::memory_order_relaxed)) : playing, turn};
}

// A new level is reached in even steps over glide_frames (or, without
// them, over this buffer), so that a change never clicks; once there the
// gain is the target exactly, and at 0 dB the file plays bit for bit.
void aim_level(paTestData *data, float target, unsigned long framesPerBuffer)
{
    GainRamp &glide = data->glide;
    if (target == glide.target && (glide.left > 0 || glide.value == target))
        return;
    const uint32_t frames = data->glide_frames > 0 ? data->glide_frames : static_cast<uint32_t>(framesPerBuffer);
    aim_ramp(&glide, target, frames > 0 ? frames : 1);
}

// One frame of the pause and STOP ramp. Returns false when the output has
// just become silent, without a sample taken.
bool step_fade(paTestData *data, bool silence)
{
    GainRamp &fade = data->fade;
    aim_ramp_at_pace(&fade, silence ? 0.0f : 1.0f, data->fade_steps);
    if (silence && fade.left == 0)
        return false;
    advance_ramp(&fade);
    return !silence || fade.left > 0;
}

// The sleep timer's fade: its last timer_fade_frames fall in a straight
// line to silence at the timer's frame. A timer moved or turned off during
// the fade does not jump there: the gain climbs back at the pace it fell,
// until it meets the line again or unity.
float next_timer_gain(paTestData *data, uint64_t timer_end, uint64_t played)
{
    GainRamp &timer = data->timer;
    const uint64_t fade = data->timer_fade_frames;
    if (timer_end != 0 && timer_end - played < fade) {
        const uint32_t to_end = static_cast<uint32_t>(timer_end - played);
        const bool on_line =
            timer.target == 0.0f && timer.span == -1.0f && timer.frames == fade && timer.left == to_end + 1;
        if (!on_line) {
            const float line = static_cast<float>(to_end) / static_cast<float>(fade);
            if (timer.value < line && timer.value < 1.0f) {
                aim_ramp_at_pace(&timer, 1.0f, fade);
                if (advance_ramp(&timer) < line)
                    return timer.value;
            }
            // On the line from here to the timer's frame.
            timer.target = 0.0f;
            timer.span = -1.0f;
            timer.frames = static_cast<uint32_t>(fade);
            timer.left = to_end + 1;
        }
        return advance_ramp(&timer);
    }
    if (timer.value < 1.0f)
        aim_ramp_at_pace(&timer, 1.0f, fade);
    return advance_ramp(&timer);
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

bool is_endless(const paTestData *data, const NoiseChoice &choice)
{
    return choice.noise != NOISE_FILE && data->generators != nullptr;
}

// The next frame of endless noise, made a chunk at a time (in its band).
// On a layout the chunk's second half is the subwoofer's band of the same
// noise, for the LFE.
void next_endless(paTestData *data, bool wide, float *left, float *right)
{
    BandFilter *bands = data->bands;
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
}

// Where a layout's speakers stand for this frame, and the speaker's gain:
// in the walk, every turn is silent on its first frame and its last and
// fades in and out within its own frames; a speaker chosen by name fades
// the one that sounds out, then itself in. Either way the gain is one
// ramp, so that going from one to the other carries on from where it stands.
float step_speaker(paTestData *data, const Requests &r)
{
    const uint32_t fade = data->fade_steps > 0 ? data->fade_steps : 1;
    GainRamp &gain = data->speaker_gain;
    if (r.wanted.each_in_turn && !data->walking) {
        // The walk goes on from the speaker that sounds, at its loudness:
        // where a turn's fade in is as loud.
        data->walking = true;
        data->turn_at = frames_between(0.0f, gain.value, fade);
    } else if (!r.wanted.each_in_turn && data->walking) {
        data->walking = false;
        data->speaker_next = data->speaker;
    }
    if (data->walking) {
        if (data->turn_at >= r.turn_frames) {
            data->turn_at = 0;
            data->speaker = walk_step(data->layout, data->speaker, 1);
            data->speaker_now.store(data->speaker, std::memory_order_relaxed);
        }
        const uint64_t at = data->turn_at++;
        aim_ramp_at_pace(&gain, at == 0 || at + fade >= r.turn_frames ? 0.0f : 1.0f, fade);
        return advance_ramp(&gain);
    }
    if (data->speaker_next != r.wanted.speaker && speaker_row(data->layout, r.wanted.speaker) != nullptr)
        data->speaker_next = r.wanted.speaker;
    const bool switching = data->speaker_next != data->speaker;
    aim_ramp_at_pace(&gain, switching ? 0.0f : 1.0f, fade);
    advance_ramp(&gain);
    if (switching && gain.left == 0) {
        data->speaker = data->speaker_next;
        data->speaker_now.store(data->speaker, std::memory_order_relaxed);
    }
    return gain.value;
}

// A layout's frame: the speaker that sounds alone, every other channel
// exactly silent; the LFE plays the subwoofer band.
void put_layout_frame(const paTestData *data, SpeakerPosition speaker, float *out, uint32_t i, float main, float sub)
{
    float *frame = out + static_cast<size_t>(i) * static_cast<size_t>(data->channels);
    for (int c = 0; c < data->channels; ++c)
        frame[c] = 0.0f;
    frame[data->device_channel[speaker]] = speaker == POSITION_LFE ? sub : main;
}

// Frames are taken this many at a time: the source's samples, then the
// file's band filter over all of them at once, then the gains.
constexpr uint32_t BLOCK_FRAMES = 256;

// One block's frames as they are taken, before the file's band filter and
// the gains.
struct Block {
    float left[BLOCK_FRAMES];
    float right[BLOCK_FRAMES];
    float gain[BLOCK_FRAMES];
    SpeakerPosition speaker[BLOCK_FRAMES];  // on a layout, the one that sounds
    uint32_t frames = 0;
};

// A block out on the speakers asked for, each frame at its gain, from
// frame `at` of the buffer on.
void put_block(const paTestData *data, NoiseSpeakers speakers, const Block &b, float *out, uint32_t at)
{
    const uint32_t n = b.frames;
    float *o = out + 2 * static_cast<size_t>(at);
    // A layout's frames go to the speaker that sounds, whichever layout.
    if (data->layout != nullptr)
        speakers = SPEAKERS_5_1;
    switch (data->channels == 1 ? SPEAKERS_BOTH : speakers) {
    case SPEAKERS_BOTH:
        for (uint32_t k = 0; k < n; ++k)
            out[at + k] = b.left[k] * b.gain[k];
        return;
    case SPEAKERS_LEFT:
        for (uint32_t k = 0; k < n; ++k) {
            o[2 * k] = b.left[k] * b.gain[k];
            o[2 * k + 1] = 0.0f;
        }
        return;
    case SPEAKERS_RIGHT:
        for (uint32_t k = 0; k < n; ++k) {
            o[2 * k] = 0.0f;
            o[2 * k + 1] = b.left[k] * b.gain[k];
        }
        return;
    case SPEAKERS_WIDE:
        for (uint32_t k = 0; k < n; ++k) {
            o[2 * k] = b.left[k] * b.gain[k];
            o[2 * k + 1] = b.right[k] * b.gain[k];
        }
        return;
    case SPEAKERS_5_1:
    case SPEAKERS_7_1:
        for (uint32_t k = 0; k < n; ++k)
            put_layout_frame(data, b.speaker[k], out, at + k, b.left[k] * b.gain[k], b.right[k] * b.gain[k]);
        return;
    }
}

// Where the file stands for the callback: what may be read of it.
struct FileReach {
    uint32_t ready;  // frames decoded, from the buffer's start
    uint32_t end;    // where a pass ends
    bool complete;
};

FileReach file_reach(const paTestData *data)
{
    FileReach reach{data->length, data->length, true};
    if (data->decoding != nullptr) {
        reach.complete = data->decoding->complete.load(std::memory_order_acquire);
        reach.ready = data->decoding->frames.load(std::memory_order_acquire);
        // Every frame the header promised is there: the file is whole,
        // whether or not the decoder has said so yet (a short file played
        // through before the decoder's last word would end despite Repeat).
        if (!reach.complete && data->length > 0 && reach.ready >= data->length)
            reach.complete = true;
    }
    reach.end = reach.complete ? reach.ready : data->length;
    return reach;
}

// Takes frames into the block until it is full, the buffer is, or the
// samples cannot go on (returns false then): the ending, the seam, the
// decoder, the pause and STOP ramp and the timer decided frame by frame.
bool take_frames(paTestData *data, const NoiseChoice &choice, const Requests &r, const FileReach &reach,
                 uint32_t filled, uint32_t capacity, uint64_t *played, Block *block)
{
    const uint32_t room = capacity - filled;
    const bool endless = is_endless(data, choice);
    const bool wide = choice.speakers == SPEAKERS_WIDE;
    while (block->frames < BLOCK_FRAMES) {
        if (data->ending)
            return false;
        // Before the seam: a timer that ends with a pass does not begin the next.
        if (r.timer_end != 0 && *played >= r.timer_end) {
            begin_ending(data, PLAY_ENDING_TIMER);
            return false;
        }
        if (!endless && data->index >= reach.end) {
            if (r.repeat && reach.complete && reach.end > 0) {
                // The next pass begins with the sample that starts it.
                if (block->frames >= room)
                    return false;
                data->index = 0;
                data->pass.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            begin_ending(data, PLAY_ENDING_FILE);
            return false;
        }
        if (block->frames >= room)
            return false;
        // Both of Wide's read points stay within what is decoded: where the
        // decoder is behind, silence, and the position waits.
        uint32_t right_at = 0;
        if (!endless) {
            if (data->index >= reach.ready)
                return false;
            if (wide) {
                right_at = data->index + data->wide_offset;
                if (right_at >= data->length)
                    right_at -= data->length;
                if (right_at >= reach.ready)
                    return false;
            }
        }
        if (!step_fade(data, r.silence)) {
            if (r.stop) {
                begin_ending(data, PLAY_ENDING_STOP);
            } else if (!data->held.load(std::memory_order_relaxed)) {
                // When the fade's last frame is heard, for a player that
                // waits for it before it changes the stream.
                if (data->buffer_time > 0.0 && data->sample_rate > 0.0)
                    data->heard_at.store(data->buffer_time + (filled + block->frames) / data->sample_rate,
                                         std::memory_order_release);
                data->held.store(true, std::memory_order_release);
            }
            return false;
        }
        data->held.store(false, std::memory_order_relaxed);
        const uint32_t k = block->frames++;
        if (endless) {
            next_endless(data, wide, &block->left[k], &block->right[k]);
        } else {
            block->left[k] = data->framedata_fp[data->index];
            block->right[k] = wide                     ? data->framedata_fp[right_at]
                              : data->layout != nullptr ? data->framedata_fp[data->index]
                                                        : 0.0f;
        }
        // The gain is the product of the ramps: at 0 dB with nothing
        // fading, 1 exactly, and the file's samples go out bit for bit.
        const float level = advance_ramp(&data->glide);
        block->gain[k] = level * data->fade.value * next_timer_gain(data, r.timer_end, *played);
        if (data->layout != nullptr) {
            block->gain[k] *= step_speaker(data, r);
            block->speaker[k] = data->speaker;
        }
        ++data->index;
        ++*played;
    }
    return true;
}

// Fills out from the source until it is full or the samples cannot go on;
// returns how many frames it filled.
uint32_t fill(paTestData *data, const Requests &r, float *out, unsigned long framesPerBuffer)
{
    const NoiseChoice choice = unpack_choice(data->choice.load(std::memory_order_relaxed));
    const FileReach reach = file_reach(data);
    const bool filter_file = !is_endless(data, choice) && data->bands != nullptr;
    const bool wide = choice.speakers == SPEAKERS_WIDE;
    uint64_t played = data->played.load(std::memory_order_relaxed);
    uint32_t i = 0;
    Block block;
    bool more = true;
    // The end is checked once more after the last frame, so that the buffer
    // that delivers the last sample already begins the ending.
    while (more) {
        block.frames = 0;
        more = take_frames(data, choice, r, reach, i, static_cast<uint32_t>(framesPerBuffer), &played, &block);
        const uint32_t n = block.frames;
        if (filter_file && n > 0) {
            run_band_filter(&data->bands[0], block.left, n, 1);
            // Wide's right speaker, or a layout's LFE in the subwoofer's band.
            if (wide || data->layout != nullptr)
                run_band_filter(&data->bands[1], block.right, n, 1);
        }
        put_block(data, choice.speakers, block, out, i);
        i += n;
    }
    data->played.store(played, std::memory_order_relaxed);
    return i;
}

// The stream's lead of exact silence, as much of it as falls in this
// buffer: the noise, its position and the timer wait behind it, and the
// frames after it are heard that much later.
uint32_t take_lead(paTestData *data, float *out, unsigned long channels, unsigned long framesPerBuffer)
{
    const uint32_t lead = data->lead_frames < framesPerBuffer ? data->lead_frames
                                                               : static_cast<uint32_t>(framesPerBuffer);
    if (lead == 0)
        return 0;
    data->lead_frames -= lead;
    for (unsigned long i = 0; i < lead * channels; ++i)
        out[i] = 0.0f;
    if (data->buffer_time > 0.0 && data->sample_rate > 0.0)
        data->buffer_time += lead / data->sample_rate;
    return lead;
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
    const unsigned long channels = data->channels > 1 ? static_cast<unsigned long>(data->channels) : 1;
    const uint32_t lead = was_ending ? 0 : take_lead(data, out, channels, framesPerBuffer);
    const uint32_t copied = was_ending ? 0 : lead + fill(data, requests, out + lead * channels, framesPerBuffer - lead);
    // Silence moves the glide on too: the level is where time says.
    for (uint32_t i = copied; i < framesPerBuffer && data->glide.left > 0; ++i)
        advance_ramp(&data->glide);
    // The library hands over a buffer that may still hold older audio.
    for (unsigned long i = copied * channels; i < framesPerBuffer * channels; ++i)
        out[i] = 0.0f;
    data->position.store(data->index, std::memory_order_relaxed);

    if (!data->ending)
        return paContinue;
    return last_sample_heard(data, timeInfo, copied, framesPerBuffer, !was_ending) ? paComplete : paContinue;
}
