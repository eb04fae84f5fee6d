// 5.1 and 7.1 as the device receives them: an unpaced ALSA device that
// records into a WAV whose header gives the channels the stream was opened
// with. The speaker named must be the one channel that sounds, in ALSA's
// order, with every other channel exactly silent; the LFE carries the
// subwoofer band; the walk goes clockwise a turn at a time, measured in
// frames of the recording.
#include "analysis.h"
#include "noise.h"
#include "playback.h"
#include "player_support.h"
#include "speakers.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Where ALSA puts each speaker of 6 and 8 channels (FL FR RL RR FC LFE SL SR),
// written out here rather than read from the program's table.
struct SpeakerCase {
    NoiseSpeakers layout;
    const char *word;
    int alsa_channel;
};

const SpeakerCase SPEAKERS[] = {
    {SPEAKERS_5_1, "front-left", 0},    {SPEAKERS_5_1, "front-right", 1},   {SPEAKERS_5_1, "surround-left", 2},
    {SPEAKERS_5_1, "surround-right", 3}, {SPEAKERS_5_1, "center", 4},       {SPEAKERS_5_1, "lfe", 5},
    {SPEAKERS_7_1, "front-left", 0},    {SPEAKERS_7_1, "front-right", 1},   {SPEAKERS_7_1, "rear-left", 2},
    {SPEAKERS_7_1, "rear-right", 3},    {SPEAKERS_7_1, "center", 4},        {SPEAKERS_7_1, "lfe", 5},
    {SPEAKERS_7_1, "side-left", 6},     {SPEAKERS_7_1, "side-right", 7},
};

constexpr uint32_t RATE = 44100;

// Pink noise of the test's own (three poles, close to -3 dB an octave from
// 20 Hz up), never zero, well within full scale: the bands' makeup gain is
// made for a pink file.
std::vector<float> noise_file_samples(size_t frames)
{
    std::vector<float> file(frames);
    uint32_t x = 2024;
    double b0 = 0, b1 = 0, b2 = 0;
    for (float &v : file) {
        x = x * 1103515245u + 12345u;
        const double white = (static_cast<double>(static_cast<int32_t>(x) >> 8) + 0.5) / 8388608.0;
        b0 = 0.99765 * b0 + white * 0.0990460;
        b1 = 0.96300 * b1 + white * 0.2965164;
        b2 = 0.57000 * b2 + white * 1.0526913;
        v = static_cast<float>((b0 + b1 + b2 + white * 0.1848) * 0.05);
        if (v == 0.0f)
            v = 1e-6f;
    }
    return file;
}

class Surround : public Player {
protected:
    unsigned seconds_allowed() const override { return 50; }

    void use_wav_device()
    {
        use_alsa_default("type file slave.pcm { type null } file \"" + recording_path() + "\" format \"wav\"");
    }

    Recording play_choice(const NoiseChoice &choice, std::string *out, int *result)
    {
        set_playback_choice(choice);
        set_playback_level_db(0.0);
        *out = play(result);
        Recording r = read_recording(recording_path());
        unlink(recording_path().c_str());
        return r;
    }
};

double energy_of(const Recording &r, int channel, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to; ++i) {
        const double x = r.samples[i * r.channels + static_cast<size_t>(channel)];
        sum += x * x;
    }
    return sum;
}

}  // namespace

// Every speaker of both layouts, by its word: its ALSA channel plays the
// file bit for bit, every other channel is exactly zero, and the LFE plays
// the subwoofer band alone, as loud as the full range.
TEST_F(Surround, EachSpeakerSoundsAloneOnItsChannel)
{
    use_wav_device();
    const std::vector<float> file = noise_file_samples(4 * RATE);
    write_file_bytes(NOISE_FILE_NAME, build_wav(float_file(1, RATE, file)));
    for (const SpeakerCase &c : SPEAKERS) {
        SCOPED_TRACE(std::string(noise_speakers_name(c.layout)) + " " + c.word);
        NoiseChoice choice;
        choice.speakers = c.layout;
        ASSERT_TRUE(parse_speaker_choice(c.word, &choice));
        std::string out;
        int result = -1;
        const Recording r = play_choice(choice, &out, &result);
        EXPECT_EQ(result, PLAY_OK) << out;
        ASSERT_EQ(r.channels, c.layout == SPEAKERS_5_1 ? 6 : 8);
        EXPECT_EQ(r.rate, RATE);
        const size_t frames = r.samples.size() / r.channels;
        for (int ch = 0; ch < r.channels; ++ch) {
            if (ch != c.alsa_channel) {
                EXPECT_EQ(energy_of(r, ch, 0, frames), 0.0) << "channel " << ch << " is not silent";
            }
        }
        const size_t start = first_sound(r);
        ASSERT_GE(frames - start, file.size() - 2);
        if (std::strcmp(c.word, "lfe") != 0) {
            for (size_t i = 0; i < file.size(); i += 97)
                ASSERT_EQ(r.samples[(start + i) * r.channels + static_cast<size_t>(c.alsa_channel)], file[i]) << i;
            continue;
        }
        // The subwoofer band: after the filter has settled, at the full
        // range's loudness, and nothing of the noise above its edge.
        const size_t settled = start + RATE / 2;
        const size_t length = 3 * RATE;
        std::vector<float> lfe(length);
        for (size_t i = 0; i < length; ++i)
            lfe[i] = r.samples[(settled + i) * r.channels + static_cast<size_t>(c.alsa_channel)];
        EXPECT_NEAR(rms_dbfs(lfe.data(), length, 1), rms_dbfs(file.data(), file.size(), 1), 1.0);
        BandLevels bands;
        third_octave_levels(lfe.data(), length, 1, RATE, &bands);
        double inside = -1e9, octave = -1e9, beyond = -1e9;
        for (size_t b = 0; b < bands.centre_hz.size(); ++b) {
            const double f = bands.centre_hz[b];
            if (f >= 31.5 && f <= 63)
                inside = std::max(inside, bands.level_db[b]);
            if (f == 160)
                octave = bands.level_db[b];
            if (f >= 315)
                beyond = std::max(beyond, bands.level_db[b]);
        }
        EXPECT_GT(inside - octave, 18.0) << "the LFE plays more than the subwoofer band";
        EXPECT_GT(inside - beyond, 30.0) << "the LFE plays more than the subwoofer band";
    }
}

// Each in turn, a second a speaker: front left, centre, front right, the
// right surrounds (side, then rear), the left surrounds (rear, then side),
// the LFE, and round again. Every turn is exactly its frames long, fades in
// and out within them, and never sounds beside another.
TEST_F(Surround, EachInTurnWalksClockwiseByFrames)
{
    use_wav_device();
    const std::vector<float> file = noise_file_samples(static_cast<size_t>(9.5 * RATE));
    write_file_bytes(NOISE_FILE_NAME, build_wav(float_file(1, RATE, file)));
    const struct {
        NoiseSpeakers layout;
        std::vector<int> order;  // ALSA channels in the walk's order
    } cases[] = {
        {SPEAKERS_7_1, {0, 4, 1, 7, 3, 2, 6, 5}},
        {SPEAKERS_5_1, {0, 4, 1, 3, 2, 5}},
    };
    set_playback_turn_seconds(1.0);
    for (const auto &c : cases) {
        SCOPED_TRACE(noise_speakers_name(c.layout));
        NoiseChoice choice;
        choice.speakers = c.layout;
        ASSERT_TRUE(parse_speaker_choice("all", &choice));
        std::string out;
        int result = -1;
        const Recording r = play_choice(choice, &out, &result);
        EXPECT_EQ(result, PLAY_OK) << out;
        ASSERT_EQ(static_cast<size_t>(r.channels), c.order.size() == 8 ? 8u : 6u);
        const size_t frames = r.samples.size() / r.channels;
        // The walk's first frame is silent: its turn fades in from zero.
        const size_t start = first_sound(r) - 1;
        size_t turns = 0;
        for (size_t k = 0; start + (k + 1) * RATE <= frames && k < 9; ++k, ++turns) {
            SCOPED_TRACE("turn " + std::to_string(k));
            const int lit = c.order[k % c.order.size()];
            const size_t from = start + k * RATE, to = from + RATE;
            for (int ch = 0; ch < r.channels; ++ch) {
                if (ch != lit) {
                    ASSERT_EQ(energy_of(r, ch, from, to), 0.0) << "channel " << ch << " sounds in another's turn";
                }
            }
            // Its sound spans the turn: the ends fade, the middle is the
            // file at full level.
            const auto at = [&](size_t i) { return r.samples[i * r.channels + static_cast<size_t>(lit)]; };
            EXPECT_EQ(at(from), 0.0f);
            EXPECT_NE(at(from + 1), 0.0f);
            EXPECT_NE(at(to - 2), 0.0f);
            EXPECT_EQ(at(to - 1), 0.0f);
            const size_t middle = from + RATE / 2;
            if (lit != 5) {
                EXPECT_EQ(at(middle), file[middle - start]);
                EXPECT_LT(std::fabs(at(from + 4)), std::fabs(file[from + 4 - start]));
            }
        }
        EXPECT_EQ(turns, 9u);
    }
    set_playback_turn_seconds(5.0);
}

// A device that takes two channels at the most: 5.1 plays nothing, and the
// console says why; the report names the layout and the device's channels.
TEST_F(Surround, ADeviceWithTooFewChannelsPlaysNothing)
{
    use_alsa_config("pcm.rec { type file slave.pcm { type null } file \"" + recording_path() +
                    "\" format \"wav\" }\n"
                    "pcm.!default { type multi slaves.a.pcm \"rec\" slaves.a.channels 2 bindings.0.slave a "
                    "bindings.0.channel 0 bindings.1.slave a bindings.1.channel 1 }\n");
    write_file_bytes(NOISE_FILE_NAME, build_wav(float_file(1, RATE, noise_file_samples(RATE))));
    NoiseChoice choice;
    choice.speakers = SPEAKERS_5_1;
    set_playback_choice(choice);
    int result = -1;
    const std::string out = play(&result);
    EXPECT_EQ(result, PLAY_ERROR_SPEAKERS);
    EXPECT_NE(out.find("\nplay_wave_file_o():  Error: The default output device cannot play 6 channels for 5.1 (it "
                       "takes 2)\n"),
              std::string::npos)
        << out;
    const PlaybackReport *report = last_playback_report();
    EXPECT_EQ(report->outcome, PLAY_OUTCOME_FAILED);
    EXPECT_EQ(report->channels, 2);
    EXPECT_EQ(report->choice.speakers, SPEAKERS_5_1);
    // Not a sample reached the device (which may not have made its file).
    const Recording r = read_recording(recording_path());
    for (float x : r.samples)
        ASSERT_EQ(x, 0.0f) << "something was played";
}
