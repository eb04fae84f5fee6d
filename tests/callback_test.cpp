#include "internal.h"
#include "strict_mode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

struct CallbackCall {
    uint32_t copied;  // samples this call should take from the buffer
    int result;
};

struct CallbackCase {
    const char *name;
    uint32_t length;
    unsigned long frames_per_buffer;
    std::vector<CallbackCall> calls;
};

TEST(PlayCallback, HandsOutTheSamplesBufferByBuffer)
{
    const CallbackCase cases[] = {
        {"no samples", 0, 8, {{0, paComplete}}},
        {"10 samples in buffers of 8", 10, 8, {{8, paContinue}, {2, paComplete}}},
        {"16 samples in buffers of 8", 16, 8, {{8, paContinue}, {8, paComplete}}},
        {"calls after the end", 3, 8, {{3, paComplete}, {0, paComplete}, {0, paComplete}}},
        {"a buffer larger than the rest", 5, 8192, {{5, paComplete}}},
    };
    for (const CallbackCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> samples(c.length);
        for (uint32_t i = 0; i < c.length; ++i)
            samples[i] = 1.5f + static_cast<float>(i);  // distinct, and outside [-1, 1]: nothing clips
        paTestData data{};
        data.framedata_fp = samples.data();
        data.length = c.length;
        uint32_t expected_index = 0;
        for (const CallbackCall &call : c.calls) {
            // The library's buffer may hold anything; here it holds NaNs.
            std::vector<float> out(c.frames_per_buffer, std::nanf(""));
            int result = play_callback_o(nullptr, out.data(), c.frames_per_buffer, nullptr, 0, &data);
            EXPECT_EQ(result, call.result);
            for (uint32_t i = 0; i < call.copied; ++i)
                EXPECT_EQ(out[i], samples[expected_index + i]) << "position " << i;
            for (unsigned long i = call.copied; i < c.frames_per_buffer; ++i)
                ASSERT_TRUE(out[i] == 0.0f && !std::signbit(out[i])) << "position " << i << " is not silent";
            expected_index += call.copied;
            EXPECT_EQ(data.index, expected_index);
        }
        EXPECT_EQ(data.index, c.length);
    }
}

struct ClockedCall {
    double current;  // the stream's time now
    double dac;      // when this buffer's first frame will be heard
    int result;
};

struct TailCase {
    const char *name;
    uint32_t length;
    uint32_t drain_frames;
    bool has_clock;
    std::vector<ClockedCall> calls;
};

// After the last sample the stream goes on with silence until its clock
// says that sample has been heard, or until the silence allowed for a
// device without such a clock has gone.
TEST(PlayCallback, EndsOnlyOnceTheLastSampleHasBeenHeard)
{
    const TailCase cases[] = {
        {"heard by the clock", 10, 100000, true,
         {{0.900, 1.000, paContinue}, {0.950, 1.008, paContinue}, {1.000, 1.016, paContinue},
          {1.009, 1.024, paContinue}, {1.010, 1.032, paComplete}}},
        {"no samples at all", 0, 100000, true, {{0.5, 0.6, paContinue}, {0.59, 0.608, paContinue},
                                                {0.6, 0.616, paComplete}}},
        {"no clock: the allowed silence", 3, 20, false,
         {{0, 0, paContinue}, {0, 0, paContinue}, {0, 0, paComplete}}},
        {"a clock that does not move", 10, 20, true,
         {{1.0, 1.1, paContinue}, {1.0, 1.1, paContinue}, {1.0, 1.1, paContinue}, {1.0, 1.1, paComplete}}},
    };
    for (const TailCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> samples(c.length, 0.5f);
        paTestData data{};
        data.framedata_fp = samples.data();
        data.length = c.length;
        data.sample_rate = 1000.0;
        data.drain_frames = c.drain_frames;
        for (size_t k = 0; k < c.calls.size(); ++k) {
            PaStreamCallbackTimeInfo time = {0.0, c.calls[k].current, c.calls[k].dac};
            std::vector<float> out(8, 9.0f);
            EXPECT_EQ(play_callback_o(nullptr, out.data(), 8, c.has_clock ? &time : nullptr, 0, &data),
                      c.calls[k].result)
                << "call " << k;
        }
        EXPECT_EQ(data.position.load(), c.length);
    }
}

struct LevelCase {
    const char *name;
    float from, to;
    std::vector<float> factors;  // what each of 4 frames is multiplied by
};

TEST(PlayCallback, PlaysAtTheLevelAndGlidesToANewOneAcrossOneBuffer)
{
    const LevelCase cases[] = {
        {"unity", 1.0f, 1.0f, {1, 1, 1, 1}},
        {"steady at a tenth", 0.1f, 0.1f, {0.1f, 0.1f, 0.1f, 0.1f}},
        {"down to half", 1.0f, 0.5f, {0.875f, 0.75f, 0.625f, 0.5f}},
        {"back up to unity", 0.5f, 1.0f, {0.625f, 0.75f, 0.875f, 1.0f}},
    };
    const std::vector<float> samples = {0.3f, -1.7f, 2.5f, 0.01f, 0.4f, 0.4f, 0.4f, 0.4f};
    for (const LevelCase &c : cases) {
        SCOPED_TRACE(c.name);
        PlayControls controls;
        controls.gain_target = c.to;
        paTestData data{};
        data.framedata_fp = const_cast<float *>(samples.data());
        data.length = static_cast<uint32_t>(samples.size());
        data.controls = &controls;
        data.glide.value = c.from;
        std::vector<float> out(4);
        play_callback_o(nullptr, out.data(), 4, nullptr, 0, &data);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(out[i], samples[i] * c.factors[i]) << "frame " << i;
        // The next buffer stays at the new level.
        play_callback_o(nullptr, out.data(), 4, nullptr, 0, &data);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(out[i], samples[4 + i] * c.to) << "frame " << 4 + i;
    }
}

// Runs the callback over calls of `frames` each and returns everything it
// handed out, one after the other.
static std::vector<float> run_calls(paTestData *data, size_t calls, unsigned long frames, std::vector<int> *results)
{
    std::vector<float> all;
    for (size_t k = 0; k < calls; ++k) {
        std::vector<float> out(frames, std::nanf(""));
        const int result = play_callback_o(nullptr, out.data(), frames, nullptr, 0, data);
        if (results != nullptr)
            results->push_back(result);
        all.insert(all.end(), out.begin(), out.end());
    }
    return all;
}

static std::vector<float> counting(uint32_t count)
{
    std::vector<float> samples(count);
    for (uint32_t i = 0; i < count; ++i)
        samples[i] = 1.0f + static_cast<float>(i);  // distinct and never silent
    return samples;
}

// With Repeat on the file follows itself sample for sample, whatever the
// buffer's size: no gap, nothing repeated or dropped at the seam.
TEST(PlayCallback, RepeatJoinsThePassesWithoutAGap)
{
    const struct {
        const char *name;
        uint32_t length;
        unsigned long frames;
    } cases[] = {{"seam inside a buffer", 10, 8}, {"seam on a buffer's edge", 16, 8}, {"a file shorter than a buffer", 3, 8},
                 {"one sample", 1, 4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> samples = counting(c.length);
        PlayControls controls;
        controls.repeat = true;
        paTestData data{};
        data.framedata_fp = const_cast<float *>(samples.data());
        data.length = c.length;
        data.controls = &controls;
        std::vector<int> results;
        const std::vector<float> out = run_calls(&data, 6, c.frames, &results);
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], samples[i % c.length]) << "frame " << i;
        for (int result : results)
            EXPECT_EQ(result, paContinue);
        EXPECT_EQ(data.pass.load(), 1 + (6 * c.frames - 1) / c.length);
        EXPECT_EQ(data.played.load(), 6 * c.frames);
        // Repeat turned off: the pass under way plays to its end, then ends.
        controls.repeat = false;
        results.clear();
        const std::vector<float> rest = run_calls(&data, 1 + c.length / c.frames + 1, c.frames, &results);
        EXPECT_EQ(results.back(), paComplete);
        EXPECT_EQ(data.ending_by.load(), PLAY_ENDING_FILE);
        EXPECT_EQ(data.index, c.length);
    }
}

// Pause ramps down and holds; resume ramps up from the held sample; STOP
// ramps down and ends. The ramp here is 4 frames long.
TEST(PlayCallback, PauseHoldsAndResumesWhereItWasAndStopFadesOut)
{
    const std::vector<float> samples(64, 0.5f);
    PlayControls controls;
    paTestData data{};
    data.framedata_fp = const_cast<float *>(samples.data());
    data.length = static_cast<uint32_t>(samples.size());
    data.controls = &controls;
    data.fade_steps = 4;

    std::vector<float> out = run_calls(&data, 1, 8, nullptr);
    EXPECT_EQ(out, std::vector<float>(8, 0.5f));
    controls.pause = true;
    std::vector<int> results;
    out = run_calls(&data, 1, 8, &results);
    // Three ramped samples, then silence: the fourth step is silent and not taken.
    EXPECT_EQ(out, (std::vector<float>{0.375f, 0.25f, 0.125f, 0, 0, 0, 0, 0}));
    EXPECT_EQ(results.back(), paContinue);
    EXPECT_TRUE(data.held.load());
    const uint32_t held_at = data.index;
    EXPECT_EQ(held_at, 11u);
    out = run_calls(&data, 3, 8, nullptr);
    EXPECT_EQ(out, std::vector<float>(24, 0.0f)) << "sound while paused";
    EXPECT_EQ(data.index, held_at) << "the position moved while paused";
    EXPECT_EQ(data.played.load(), 11u) << "a pause counted as played";

    controls.pause = false;
    out = run_calls(&data, 1, 8, nullptr);
    EXPECT_EQ(out, (std::vector<float>{0.125f, 0.25f, 0.375f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}));
    EXPECT_FALSE(data.held.load());
    EXPECT_EQ(data.index, held_at + 8);

    controls.stop = true;
    results.clear();
    out = run_calls(&data, 1, 8, &results);
    EXPECT_EQ(out, (std::vector<float>{0.375f, 0.25f, 0.125f, 0, 0, 0, 0, 0}));
    EXPECT_EQ(data.ending_by.load(), PLAY_ENDING_STOP);
    EXPECT_EQ(results.back(), paComplete) << "without drain frames STOP ends with its fade";
}

// The timer counts frames handed out, across passes and not while paused,
// fades linearly over its last frames, and ends exactly at its frame.
TEST(PlayCallback, TheTimerEndsAtItsFrameAfterALinearFade)
{
    const std::vector<float> samples(5, 1.0f);
    PlayControls controls;
    controls.repeat = true;
    controls.timer_end = 12;
    paTestData data{};
    data.framedata_fp = const_cast<float *>(samples.data());
    data.length = static_cast<uint32_t>(samples.size());
    data.controls = &controls;
    data.timer_fade_frames = 4;
    std::vector<int> results;
    const std::vector<float> out = run_calls(&data, 2, 8, &results);
    const std::vector<float> expected = {1, 1, 1, 1, 1, 1, 1, 1, 1.0f, 0.75f, 0.5f, 0.25f, 0, 0, 0, 0};
    EXPECT_EQ(out, expected);
    EXPECT_EQ(results, (std::vector<int>{paContinue, paComplete}));
    EXPECT_EQ(data.played.load(), 12u);
    EXPECT_EQ(data.pass.load(), 3u);
    EXPECT_EQ(data.index, 2u);
    EXPECT_EQ(data.ending_by.load(), PLAY_ENDING_TIMER);
}

// A file still being decoded: the callback plays only what is ready and
// waits, in silence, where the decoder has not yet come.
TEST(PlayCallback, NeverReadsPastWhatIsDecoded)
{
    std::vector<float> samples = counting(20);
    DecodeProgress decoding;
    decoding.frames = 6;
    paTestData data{};
    data.framedata_fp = samples.data();
    data.length = 20;
    data.decoding = &decoding;
    // What the decoder has not written yet must never be read.
    for (size_t i = 6; i < samples.size(); ++i)
        samples[i] = std::nanf("");
    std::vector<int> results;
    std::vector<float> out = run_calls(&data, 1, 8, &results);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 6), std::vector<float>(samples.begin(), samples.begin() + 6));
    EXPECT_EQ(out[6], 0.0f);
    EXPECT_EQ(results.back(), paContinue);
    EXPECT_EQ(data.index, 6u);
    // The decoder ends early: the file had fewer frames than its header said.
    samples[6] = 7.0f;
    decoding.frames = 7;
    decoding.complete = true;
    results.clear();
    out = run_calls(&data, 1, 8, &results);
    EXPECT_EQ(out[0], 7.0f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(results.back(), paComplete);
    EXPECT_EQ(data.ending_by.load(), PLAY_ENDING_FILE);
}

// A timer that runs out with the last sample of a pass ends that pass; it
// does not count a next one in which nothing played.
TEST(PlayCallback, ATimerEndingOnASeamEndsThePassItEnds)
{
    const std::vector<float> samples(4, 1.0f);
    PlayControls controls;
    controls.repeat = true;
    controls.timer_end = 8;
    paTestData data{};
    data.framedata_fp = const_cast<float *>(samples.data());
    data.length = 4;
    data.controls = &controls;
    std::vector<int> results;
    run_calls(&data, 2, 8, &results);
    EXPECT_EQ(results.front(), paComplete);
    EXPECT_EQ(data.pass.load(), 2u);
    EXPECT_EQ(data.index, 4u);
    EXPECT_EQ(data.ending_by.load(), PLAY_ENDING_TIMER);
}

// The counts go on past 2^32, where a 32-bit count would wrap: a one-sample
// file repeated reaches that many passes in 27 hours at 44.1 kHz, and the
// timer counts every frame in all passes.
TEST(PlayCallback, CountsPassesAndFramesOnPast2To32)
{
    const std::vector<float> samples = {0.25f};
    PlayControls controls;
    controls.repeat = true;
    paTestData data{};
    data.framedata_fp = const_cast<float *>(samples.data());
    data.length = 1;
    data.controls = &controls;
    const uint64_t wrap = uint64_t{1} << 32;
    data.pass = wrap - 5;
    data.played = wrap - 6;  // a one-sample file: one frame for each pass before this one
    controls.timer_end = wrap + 6;
    std::vector<int> results;
    const std::vector<float> out = run_calls(&data, 2, 8, &results);
    EXPECT_EQ(results, (std::vector<int>{paContinue, paComplete}));
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 12), std::vector<float>(12, 0.25f));
    EXPECT_EQ(std::vector<float>(out.begin() + 12, out.end()), std::vector<float>(4, 0.0f));
    EXPECT_EQ(data.played.load(), wrap + 6);
    EXPECT_EQ(data.pass.load(), wrap + 6);
    EXPECT_EQ(data.ending_by.load(), PLAY_ENDING_TIMER);
}

// The cursor on `samples`, read whole, under `controls`.
static void play_samples(paTestData *data, const std::vector<float> &samples, PlayControls *controls)
{
    data->framedata_fp = const_cast<float *>(samples.data());
    data->length = static_cast<uint32_t>(samples.size());
    data->controls = controls;
}

// The level's glide and the timer's fade at once: each frame's gain is the
// product of the two, frame by frame.
TEST(PlayCallback, TheGainIsTheProductOfTheGlideAndTheTimersFade)
{
    const std::vector<float> samples(16, 1.0f);
    PlayControls controls;
    controls.gain_target = 0.5f;
    controls.timer_end = 8;
    paTestData data{};
    play_samples(&data, samples, &controls);
    data.glide_frames = 4;
    data.timer_fade_frames = 4;
    std::vector<int> results;
    const std::vector<float> out = run_calls(&data, 1, 12, &results);
    const std::vector<float> expected = {0.875f, 0.75f, 0.625f, 0.5f,  0.5f, 0.375f,
                                         0.25f,  0.125f, 0,     0,     0,    0};
    EXPECT_EQ(out, expected);
    EXPECT_EQ(results, std::vector<int>{paComplete});
    EXPECT_EQ(data.ending_by.load(), PLAY_ENDING_TIMER);
}

// A timer moved later during its fade does not jump up: the gain climbs
// back at the pace it fell until it meets the new line.
TEST(PlayCallback, ATimerMovedLaterDuringItsFadeClimbsBackAtItsPace)
{
    const std::vector<float> samples(64, 1.0f);
    PlayControls controls;
    controls.timer_end = 8;
    paTestData data{};
    play_samples(&data, samples, &controls);
    data.timer_fade_frames = 4;
    std::vector<float> out = run_calls(&data, 1, 7, nullptr);
    EXPECT_EQ(out, (std::vector<float>{1, 1, 1, 1, 1, 0.75f, 0.5f}));
    controls.timer_end = 0;
    out = run_calls(&data, 1, 4, nullptr);
    EXPECT_EQ(out, (std::vector<float>{0.75f, 1, 1, 1}));
    controls.timer_end = 16;  // a line that stands at 0.75 at frame 13
    out = run_calls(&data, 1, 5, nullptr);
    EXPECT_EQ(out, (std::vector<float>{1, 1, 0.75f, 0.5f, 0.25f}));
}

// Wide on a file still being decoded (chosen during its decode): the right
// speaker's read point, half the file on, is past what is decoded; neither
// speaker reads there, and both go on once the decoder has come that far.
TEST(PlayCallback, WideOnAFileStillDecodingReadsOnlyWhatIsDecoded)
{
    std::vector<float> samples = counting(40);
    for (size_t i = 8; i < samples.size(); ++i)
        samples[i] = std::nanf("");  // not decoded yet
    DecodeProgress decoding;
    decoding.frames = 8;
    NoiseChoice wide;
    wide.speakers = SPEAKERS_WIDE;
    paTestData data{};
    data.choice = pack_choice(wide);
    data.channels = 2;
    data.framedata_fp = samples.data();
    data.length = 40;
    data.wide_offset = 20;
    data.decoding = &decoding;
    std::vector<float> out(16, std::nanf(""));
    EXPECT_EQ(play_callback_o(nullptr, out.data(), 8, nullptr, 0, &data), paContinue);
    for (float x : out)
        EXPECT_EQ(x, 0.0f) << "a sample read where nothing is decoded";
    EXPECT_EQ(data.index, 0u) << "the position moved while the right speaker had nothing";
    for (size_t i = 8; i < 24; ++i)
        samples[i] = 1.0f + static_cast<float>(i);
    decoding.frames = 24;
    play_callback_o(nullptr, out.data(), 8, nullptr, 0, &data);
    // Four frames, to the last decoded sample on the right.
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(out[2 * i], samples[i]) << "left, frame " << i;
        EXPECT_EQ(out[2 * i + 1], samples[20 + i]) << "right, frame " << i;
    }
    for (uint32_t i = 8; i < 16; ++i)
        EXPECT_EQ(out[i], 0.0f);
    EXPECT_EQ(data.index, 4u);
}

// The file in a band is filtered a block at a time: what comes out does not
// depend on how the library cuts it into buffers, and it is the band: a
// tone inside passes (raised by the band's makeup gain), one two octaves
// below is cut far under it.
TEST(PlayCallback, TheFilesBandIsTheSameInAnyBuffersAndCutsOutsideIt)
{
    const double rate = 44100.0;
    const uint32_t length = 44100;
    const double tones[] = {1000.0, 125.0};
    double gain_db[2] = {};
    for (int t = 0; t < 2; ++t) {
        const double hz = tones[t];
        SCOPED_TRACE(hz);
        std::vector<float> samples(length);
        for (uint32_t i = 0; i < length; ++i)
            samples[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * hz * i / rate));
        std::vector<float> outputs[2];
        const unsigned long buffers[2] = {7, 512};
        for (int b = 0; b < 2; ++b) {
            BandFilter bands[2];
            for (BandFilter &band : bands)
                init_band_filter(&band, BAND_SPEAKER, NOISE_FILE, rate);
            NoiseChoice in_band;
            in_band.band = BAND_SPEAKER;
            paTestData data{};
            data.choice = pack_choice(in_band);
            data.framedata_fp = samples.data();
            data.length = length;
            data.sample_rate = rate;
            data.bands = bands;
            outputs[b] = run_calls(&data, (length + buffers[b] - 1) / buffers[b], buffers[b], nullptr);
            outputs[b].resize(length);
        }
        EXPECT_EQ(outputs[0], outputs[1]) << "the band depends on the buffers";
        // The last half second, past the filters' start.
        double in = 0, out = 0;
        for (uint32_t i = length / 2; i < length; ++i) {
            in += static_cast<double>(samples[i]) * samples[i];
            out += static_cast<double>(outputs[1][i]) * outputs[1][i];
        }
        gain_db[t] = 10.0 * std::log10(out / in);
    }
    EXPECT_GT(gain_db[0], 0.0) << "the band's own tone does not pass";
    EXPECT_LT(gain_db[1], gain_db[0] - 30.0) << "a tone two octaves under the band is not cut";
}

// A layout's speaker glides however the choice moves between a speaker by
// name and each in turn: a turn of 12 frames with fades of 4, on a file of
// ones, so that the one channel that sounds shows the speaker's gain. Never
// two channels at once, never a step larger than the fade's own, and the
// speaker asked for last sounds in full at the end.
TEST(PlayCallback, ALayoutsSpeakerGlidesBetweenAWalkAndASpeakerByName)
{
    struct Step {
        bool each_in_turn;
        SpeakerPosition speaker;
        unsigned long frames;
    };
    const SpeakerPosition FL = POSITION_FRONT_LEFT, FR = POSITION_FRONT_RIGHT;
    const struct {
        const char *name;
        std::vector<Step> steps;
    } cases[] = {
        // The walk starts at the front left's full gain, 4 frames into its
        // turn: 8 frames later that turn has just ended in silence.
        {"a walk left at its turn's end for the speaker that sounded", {{false, FL, 6}, {true, FL, 8}, {false, FL, 30}}},
        {"a walk left at its turn's end for another", {{false, FL, 6}, {true, FL, 8}, {false, FR, 30}}},
        {"a walk left in a turn's fade in", {{false, FL, 6}, {true, FL, 10}, {false, FR, 30}}},
        {"a walk left in a turn's fade out", {{false, FL, 6}, {true, FL, 6}, {false, FL, 30}}},
        {"a walk begun in a change of speaker", {{false, FL, 6}, {false, FR, 2}, {true, FL, 40}, {false, FR, 30}}},
        {"a change of speaker turned back", {{false, FL, 6}, {false, FR, 2}, {false, FL, 30}}},
        {"a change of speaker at once changed again", {{false, FL, 6}, {false, FR, 2}, {false, POSITION_CENTER, 30}}},
    };
    const LayoutRow *layout = layout_row(SPEAKERS_5_1);
    ASSERT_NE(layout, nullptr);
    const std::vector<float> samples(256, 1.0f);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        NoiseChoice choice;
        choice.speakers = SPEAKERS_5_1;
        std::atomic<uint32_t> wanted{pack_choice(choice)};
        PlayControls controls;
        controls.wanted = &wanted;
        controls.turn_seconds = 0.012f;
        paTestData data{};
        play_samples(&data, samples, &controls);
        data.choice = pack_choice(choice);
        data.channels = layout->channels;
        data.sample_rate = 1000.0;
        data.fade_steps = 4;
        data.layout = layout;
        for (int ch = 0; ch < layout->channels; ++ch)
            data.device_channel[layout->speakers[ch].position] = static_cast<int8_t>(ch);
        walk_order(layout, data.walk);
        std::vector<float> gains;
        int last_lit = -1;
        for (const Step &step : c.steps) {
            NoiseChoice now = choice;
            now.each_in_turn = step.each_in_turn;
            now.speaker = step.speaker;
            wanted = pack_choice(now);
            std::vector<float> out(step.frames * static_cast<size_t>(layout->channels), std::nanf(""));
            play_callback_o(nullptr, out.data(), step.frames, nullptr, 0, &data);
            for (unsigned long i = 0; i < step.frames; ++i) {
                float gain = 0.0f;
                int lit = 0;
                for (int ch = 0; ch < layout->channels; ++ch) {
                    const float x = out[i * static_cast<size_t>(layout->channels) + static_cast<size_t>(ch)];
                    if (x != 0.0f) {
                        ++lit;
                        gain = x;
                        last_lit = ch;
                    }
                }
                ASSERT_LE(lit, 1) << "two speakers at once at frame " << gains.size();
                gains.push_back(gain);
            }
        }
        for (size_t i = 1; i < gains.size(); ++i)
            ASSERT_LE(std::fabs(gains[i] - gains[i - 1]), 0.25f + 1e-6f)
                << "a step from " << gains[i - 1] << " to " << gains[i] << " at frame " << i;
        EXPECT_EQ(gains.back(), 1.0f);
        EXPECT_EQ(last_lit, data.device_channel[c.steps.back().speaker]);
    }
}

// The whole callback in a process that the kernel kills at any system call
// but read, write and exit (seccomp's strict mode): the file in a band on
// Wide and endless pink in a band, through a glide, a pause and its resume
// and the timer's fade.
namespace {

// Everything the seccomp run plays: the file in a band on Wide and
// endless pink in a band, each at half level with a pause and the timer.
struct StrictRun {
    std::vector<float> samples = std::vector<float>(48000);
    std::vector<float> chunk = std::vector<float>(2 * NOISE_CHUNK_FRAMES);
    std::vector<float> out = std::vector<float>(2 * 512);
    PlayControls controls[2];
    paTestData data[2];
    BandFilter bands[2][2];
    ColourGenerator generators[2];
};

void set_up_strict_run(StrictRun *run)
{
    const double rate = 48000.0;
    for (size_t i = 0; i < run->samples.size(); ++i)
        run->samples[i] = static_cast<float>(0.25 * std::sin(0.05 * static_cast<double>(i)));
    NoiseChoice choices[2];
    choices[0].speakers = SPEAKERS_WIDE;
    choices[0].band = BAND_SPEAKER;
    choices[1].noise = NOISE_PINK;
    choices[1].band = BAND_SUB;
    NoiseRng rng;
    seed_noise_rng_with(&rng, 7);
    init_colour_generator(&run->generators[0], NOISE_PINK, rate, rng);
    jump_noise_rng(&rng);
    init_colour_generator(&run->generators[1], NOISE_PINK, rate, rng);
    for (int d = 0; d < 2; ++d) {
        for (BandFilter &band : run->bands[d])
            init_band_filter(&band, choices[d].band, choices[d].noise, rate);
        run->controls[d].repeat = true;
        run->controls[d].gain_target = 0.5f;
        run->controls[d].timer_end = 40000;
        paTestData &data = run->data[d];
        data.choice = pack_choice(choices[d]);
        data.channels = 2;
        data.sample_rate = rate;
        data.fade_steps = 480;
        data.glide_frames = 2208;
        data.timer_fade_frames = 24000;
        data.controls = &run->controls[d];
        data.bands = run->bands[d];
    }
    run->data[0].framedata_fp = run->samples.data();
    run->data[0].length = static_cast<uint32_t>(run->samples.size());
    run->data[0].wide_offset = run->data[0].length / 2;
    run->data[1].generators = run->generators;
    run->data[1].chunk = run->chunk.data();
}

}  // namespace

// The whole callback in seccomp's strict mode, through a glide, a pause and
// its resume and the timer's fade.
TEST(PlayCallback, MakesNoSystemCall)
{
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's runtime makes system calls of its own in any
    // instrumented code, which strict mode ends; the plain and the
    // AddressSanitizer builds run it.
    GTEST_SKIP() << "ThreadSanitizer's runtime makes system calls of its own";
#endif
    expect_no_system_call([] {
        std::unique_ptr<StrictRun> run(new StrictRun);
        set_up_strict_run(run.get());
        return [run = std::move(run)] {
            double sum = 0;
            for (int d = 0; d < 2; ++d)
                for (int k = 0; k < 100; ++k) {
                    run->controls[d].pause = k >= 20 && k < 30;
                    play_callback_o(nullptr, run->out.data(), 512, nullptr, 0, &run->data[d]);
                    for (float x : run->out)
                        sum += std::fabs(x);
                }
            const bool ended = run->data[0].ending_by.load() == PLAY_ENDING_TIMER &&
                               run->data[1].ending_by.load() == PLAY_ENDING_TIMER;
            return ended ? sum : 0.0;
        };
    });
}
