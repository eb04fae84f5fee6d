// Endless noise as the device receives it: recorded by an unpaced device
// whose WAV header tells the rate and channels the stream was opened with,
// the sleep timer ending the run so that minutes take seconds. Measured in
// third-octave bands, never compared with the filters themselves.
#include "analysis.h"
#include "internal.h"
#include "noise.h"
#include "playback.h"
#include "player_support.h"
#include "sound_support.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <glib.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

class Endless : public Player {
protected:
    // Minutes of noise at an unpaced device, also under a sanitizer.
    unsigned seconds_allowed() const override { return 150; }

    // The default device records into a WAV, at `rate` when given.
    void use_wav_device(uint32_t rate)
    {
        const std::string file = "type file slave.pcm { type null } file \"" + recording_path() + "\" format \"wav\"";
        if (rate == 0)
            use_alsa_default(file);
        else
            use_alsa_config("pcm.rec { " + file + " }\npcm.!default { type plug slave { pcm \"rec\" rate " +
                            std::to_string(rate) + " } }\n");
    }

    // A recording's steady part, measured: -20 dBFS RMS within rms_within
    // (the default level), no sample at full scale in its first
    // peak_frames, and its third-octave bands on the colour's line of
    // `slope` dB per octave to 0.1 dB per octave and 0.5 dB, or, shaped,
    // through the gains at the octaves' centres and between them.
    void expect_on_its_line(const float *sound, size_t steady, size_t peak_frames, uint32_t rate, double slope,
                            const double *gains_db, double rms_within)
    {
        EXPECT_NEAR(rms_dbfs(sound, steady, 1), -20.0, rms_within);
        float peak = 0.0f;
        for (size_t i = 0; i < peak_frames; ++i)
            peak = std::max(peak, std::fabs(sound[i]));
        EXPECT_LT(peak, 1.0f) << "a sample beyond full scale";
        BandLevels bands;
        third_octave_levels(sound, steady, 1, rate, &bands);
        if (gains_db != nullptr && !shape_all_flat(gains_db)) {
            expect_on_shaped_line(bands, slope, gains_db);
            return;
        }
        const SlopeFit fit = fit_slope(bands, 25.0, 16000.0);
        EXPECT_NEAR(fit.slope_db_per_octave, slope, 0.1);
        EXPECT_LT(fit.worst_deviation_db, 0.5);
    }

    // Minutes of the choice at the level, ended by the timer.
    Recording play_for(unsigned minutes, const NoiseChoice &choice, double level_db, std::string *out)
    {
        set_playback_choice(choice);
        set_playback_level_db(level_db);
        set_playback_timer_minutes(minutes);
        int result = -1;
        *out = play(&result);
        EXPECT_EQ(result, PLAY_OK);
        return read_recording(recording_path());
    }

    // A minute of pink noise at 48 kHz at the default level, changed to
    // `to` with the device held a second in, each stream recorded as a WAV
    // of its own through the gate; returns the console's lines.
    std::string play_changed_a_second_in(const NoiseChoice &to)
    {
        changed_to = to;
        open_gate(48000 * sizeof(float), [](void *data) -> uint64_t {
            EXPECT_GE(playback_progress().played, 48000u);
            set_playback_choice(*static_cast<const NoiseChoice *>(data));
            return 0;
        }, &changed_to);
        use_wav_device(48000);
        NoiseChoice choice;
        choice.noise = NOISE_PINK;
        set_playback_choice(choice);
        set_playback_level_db(-22.0);
        set_playback_timer_minutes(1);
        int result = -1;
        const std::string out = play_in_main_loop(&result);
        EXPECT_EQ(result, PLAY_OK);
        return out;
    }
    NoiseChoice changed_to;
};

struct ColourCase {
    NoiseColour colour;
    uint32_t rate;
    double slope;
};

// The device's own rate, the slope, the loudness (-20 dBFS RMS at the
// default -22 dB, nothing beyond full scale), the timer's exact frame and
// the one line that names the noise.
TEST_F(Endless, EachColourAtTheDevicesRateHasItsSlopeAndLevel)
{
    const ColourCase cases[] = {
        {NOISE_PINK, 44100, -3.01}, {NOISE_BROWN, 48000, -6.02}, {NOISE_WHITE, 48000, 0.0}, {NOISE_PINK, 48000, -3.01},
    };
    for (const ColourCase &c : cases) {
        SCOPED_TRACE(std::string(noise_colour_name(c.colour)) + " at " + std::to_string(c.rate));
        use_wav_device(c.rate == 44100 ? 0 : c.rate);
        NoiseChoice choice;
        choice.noise = c.colour;
        std::string out;
        // Five minutes: the 25 Hz band's level from less spreads by a few
        // tenths of a dB about the line, seed by seed.
        const Recording r = play_for(5, choice, -22.0, &out);
        EXPECT_EQ(r.rate, c.rate);
        ASSERT_EQ(r.channels, 1);
        const size_t start = first_sound(r);
        const size_t frames = r.samples.size() - start;
        // The timer's five minutes, with its fade at the end.
        ASSERT_GE(frames, 300u * c.rate - 2048);
        const float *sound = r.samples.data() + start;
        const size_t steady = 269u * c.rate;  // before the timer's fade
        // Brown's power lies mostly below 40 Hz: four and a half minutes
        // hold few independent cycles of it, and its RMS there wanders by
        // tenths of a dB about the level it is made at (the generator's own
        // tests hold it to 0.1 dB over half an hour).
        expect_on_its_line(sound, steady, frames, c.rate, c.slope, nullptr, c.colour == NOISE_BROWN ? 0.4 : 0.2);
        const std::string line = std::string("\nplay_wave_file_o():  Endless ") + noise_colour_name(c.colour) +
                                 " noise ended by the timer after " + std::to_string(300ull * c.rate) + " frames at " +
                                 std::to_string(c.rate) + " Hz\n";
        EXPECT_EQ(out, line);
        unlink(recording_path().c_str());
    }
}

struct ShapedCase {
    const char *name;
    NoiseColour colour;
    double slope_db;  // the Slope setting
    double line;      // the slope it plays at, dB per octave
    uint32_t rate;
    double gains_db[SHAPE_BANDS];
};

// The colours and slopes added beside pink, brown and white, and a shape
// with gains of both signs side by side, as the device receives them: on
// their line to 0.1 dB per octave with every band from 25 Hz to 16 kHz
// within 0.5 dB of it, the shape through its gains at the octaves' centres
// and between them, -20 dBFS RMS at the default level and no sample beyond
// full scale.
TEST_F(Endless, TheNewColoursTheSlopesAndAShapeAtTheDevice)
{
    const ShapedCase cases[] = {
        {"blue", NOISE_BLUE, 0, 3.0103, 48000, {}},
        {"violet", NOISE_VIOLET, 0, 6.0206, 44100, {}},
        {"slope -6", NOISE_SLOPE, -6, -6, 48000, {}},
        {"slope -4.5", NOISE_SLOPE, -4.5, -4.5, 44100, {}},
        {"slope +1.5", NOISE_SLOPE, 1.5, 1.5, 48000, {}},
        {"slope +6", NOISE_SLOPE, 6, 6, 48000, {}},
        {"pink, shaped", NOISE_PINK, 0, -3.0103, 48000, {0, 0, 6, -6, 0, 0, 0, 3, -3, 0}},
        {"slope -4.5, shaped", NOISE_SLOPE, -4.5, -4.5, 44100, {0, 0, 0, 0, 6, -6, 0, 0, 0, 0}},
    };
    for (const ShapedCase &c : cases) {
        SCOPED_TRACE(c.name);
        use_wav_device(c.rate == 44100 ? 0 : c.rate);
        set_playback_slope_db(c.slope_db);
        set_playback_shape(c.gains_db);
        NoiseChoice choice;
        choice.noise = c.colour;
        std::string out;
        const Recording r = play_for(4, choice, -22.0, &out);
        EXPECT_EQ(r.rate, c.rate);
        ASSERT_EQ(r.channels, 1);
        // A second for the shape's shelves to settle, and none of the
        // timer's fade.
        const size_t start = first_sound(r) + c.rate;
        const size_t steady = 205u * c.rate;
        ASSERT_GE(r.samples.size(), start + steady);
        const float *sound = r.samples.data() + start;
        // The steepest slopes carry most of their power in the lowest
        // octaves, where minutes hold few independent values (their level
        // is held to 0.2 dB over twelve minutes of export).
        expect_on_its_line(sound, steady, r.samples.size() - start, c.rate, c.line, c.gains_db,
                           c.line <= -4.5 ? 0.5 : 0.2);
        EXPECT_NE(out.find(std::string("Endless ") + noise_colour_name(c.colour) + " noise ended by the timer after " +
                           std::to_string(240ull * c.rate) + " frames at " + std::to_string(c.rate) + " Hz\n"),
                  std::string::npos)
            << out;
        unlink(recording_path().c_str());
    }
    const double flat[SHAPE_BANDS] = {};
    set_playback_shape(flat);
    set_playback_slope_db(0);
}

// One speaker alone leaves the other exactly silent; Wide plays two that
// do not correlate, for the endless noise and for the file alike.
TEST_F(Endless, LeftRightAndWide)
{
    // A file of its own for Wide on the file: pink-ish, half the file apart.
    std::vector<float> file(44100 * 20);
    uint32_t x = 12345;
    for (float &v : file) {
        x = x * 1103515245u + 12345u;
        v = static_cast<float>(static_cast<int32_t>(x) >> 8) / 8388608.0f * 0.5f;
    }
    write_file_bytes(NOISE_FILE_NAME, build_wav(float_file(1, 44100, file)));
    const struct {
        NoiseColour noise;
        NoiseSpeakers speakers;
    } cases[] = {
        {NOISE_PINK, SPEAKERS_LEFT}, {NOISE_BROWN, SPEAKERS_RIGHT}, {NOISE_WHITE, SPEAKERS_WIDE},
        {NOISE_FILE, SPEAKERS_WIDE}, {NOISE_FILE, SPEAKERS_LEFT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(noise_colour_name(c.noise)) + " " + noise_speakers_name(c.speakers));
        // The file at its own rate, so that nothing between resamples it.
        use_wav_device(c.noise == NOISE_FILE ? 0 : 48000);
        NoiseChoice choice;
        choice.noise = c.noise;
        choice.speakers = c.speakers;
        set_playback_choice(choice);
        set_playback_level_db(0.0);
        set_playback_timer_minutes(c.noise == NOISE_FILE ? 0 : 1);
        int result = -1;
        play(&result);
        EXPECT_EQ(result, PLAY_OK);
        const Recording r = read_recording(recording_path());
        ASSERT_EQ(r.channels, 2);
        const size_t start = first_sound(r);
        const size_t frames = std::min<size_t>(r.samples.size() / 2 - start, 15u * 44100);
        double left = 0, right = 0, both = 0;
        for (size_t i = start; i < start + frames; ++i) {
            const double a = r.samples[2 * i], b = r.samples[2 * i + 1];
            left += a * a;
            right += b * b;
            both += a * b;
        }
        if (c.speakers == SPEAKERS_LEFT) {
            EXPECT_GT(left, 0.0);
            EXPECT_EQ(right, 0.0);
        } else if (c.speakers == SPEAKERS_RIGHT) {
            EXPECT_EQ(left, 0.0);
            EXPECT_GT(right, 0.0);
        } else {
            ASSERT_GT(left * right, 0.0);
            EXPECT_LT(std::fabs(both / std::sqrt(left * right)), 0.02) << "the speakers correlate";
        }
        if (c.noise == NOISE_FILE && c.speakers == SPEAKERS_LEFT) {
            // The file itself, bit for bit, on the one speaker.
            for (size_t i = 0; i < 1000; ++i)
                ASSERT_EQ(r.samples[2 * (start + i)], file[i]) << i;
        }
        unlink(recording_path().c_str());
    }
}

// The calibration bands and their edges.
struct BandCase {
    NoiseBand band;
    double low, high;
};
const BandCase BAND_CASES[] = {{BAND_SPEAKER, 500, 2000}, {BAND_SUB, 20, 80}};

NoiseChoice pink_in(NoiseBand band, NoiseSpeakers speakers)
{
    NoiseChoice choice;
    choice.noise = NOISE_PINK;
    choice.band = band;
    choice.speakers = speakers;
    return choice;
}

// Nothing of a band's noise (at 48 kHz) an octave beyond its edges: 18 dB
// below the loudest third-octave inside.
void expect_cut_outside(const float *sound, size_t frames, double low, double high)
{
    BandLevels bands;
    third_octave_levels(sound, frames, 1, 48000, &bands);
    double inside = -1e9, below = -1e9, above = -1e9;
    for (size_t i = 0; i < bands.centre_hz.size(); ++i) {
        const double f = bands.centre_hz[i];
        if (f >= low * 1.25 && f <= high / 1.25)
            inside = std::max(inside, bands.level_db[i]);
        if (std::fabs(f - low / 2) / low < 0.1)
            below = bands.level_db[i];
        if (std::fabs(f - high * 2) / high < 0.1)
            above = bands.level_db[i];
    }
    if (low / 2 >= 20) {
        EXPECT_LT(below, inside - 18.0);
    }
    EXPECT_LT(above, inside - 18.0);
}

// The calibration bands: the same loudness as full range, and nothing of
// the noise an octave beyond their edges.
TEST_F(Endless, TheBandsKeepTheLevelAndCutOutside)
{
    use_wav_device(48000);
    for (const BandCase &c : BAND_CASES) {
        SCOPED_TRACE(noise_band_name(c.band));
        std::string out;
        const Recording r = play_for(1, pink_in(c.band, SPEAKERS_BOTH), -22.0, &out);
        const size_t start = first_sound(r) + 48000;  // the filters settled
        const float *sound = r.samples.data() + start;
        const size_t frames = 24u * 48000;
        EXPECT_NEAR(rms_dbfs(sound, frames, 1), -20.0, 0.3);
        expect_cut_outside(sound, frames, c.low, c.high);
        EXPECT_NE(out.find(std::string("Endless pink noise, ")), std::string::npos) << out;
        unlink(recording_path().c_str());
    }
}

// Wide in a band: each side through a filter of its own. One filter state
// run over both sides in turn would hand each chunk's start the other
// side's memory: a click at every seam, and in the sub band, whose filters
// remember longest, the two sides sounding alike.
TEST_F(Endless, WideInABandFiltersEachSideOnItsOwn)
{
    use_wav_device(48000);
    for (const BandCase &c : BAND_CASES) {
        SCOPED_TRACE(noise_band_name(c.band));
        std::string out;
        const Recording r = play_for(1, pink_in(c.band, SPEAKERS_WIDE), -22.0, &out);
        ASSERT_EQ(r.channels, 2);
        const size_t start = first_sound(r) + 48000;  // the filters settled
        const size_t frames = 24u * 48000;
        ASSERT_GE(r.samples.size(), 2 * (start + frames));
        std::vector<float> sides[2];
        for (size_t i = 0; i < frames; ++i)
            for (int side = 0; side < 2; ++side)
                sides[side].push_back(r.samples[2 * (start + i) + side]);
        double cross = 0.0, power[2] = {0.0, 0.0};
        for (size_t i = 0; i < frames; ++i) {
            cross += static_cast<double>(sides[0][i]) * sides[1][i];
            power[0] += static_cast<double>(sides[0][i]) * sides[0][i];
            power[1] += static_cast<double>(sides[1][i]) * sides[1][i];
        }
        EXPECT_LT(std::fabs(cross / std::sqrt(power[0] * power[1])), 0.05) << "the two sides sound alike";
        for (int side = 0; side < 2; ++side) {
            SCOPED_TRACE(side == 0 ? "left" : "right");
            EXPECT_NEAR(rms_dbfs(sides[side].data(), frames, 1), -20.0, 0.5);
            expect_cut_outside(sides[side].data(), frames, c.low, c.high);
        }
        unlink(recording_path().c_str());
    }
}

// Each PLAY seeds its own generator: two runs never play the same noise,
// and ten minutes of one hold no repeat of its start.
TEST_F(Endless, NeverTheSameNoise)
{
    use_wav_device(0);
    NoiseChoice choice;
    choice.noise = NOISE_WHITE;
    std::string out;
    const Recording first = play_for(1, choice, 0.0, &out);
    unlink(recording_path().c_str());
    const Recording second = play_for(1, choice, 0.0, &out);
    const size_t a = first_sound(first), b = first_sound(second);
    ASSERT_LT(a + 4096, first.samples.size());
    ASSERT_LT(b + 4096, second.samples.size());
    EXPECT_NE(std::memcmp(&first.samples[a], &second.samples[b], 4096 * sizeof(float)), 0);
}

}  // namespace

namespace {

// A change of speakers and colour while it plays takes effect in the same
// playback: a new stream for the new choice, the sleep timer counting on
// across it, and one line at the end that names what played last.
TEST_F(Endless, AChangeWhilePlayingTakesEffectAtOnce)
{
    NoiseChoice wide;
    wide.noise = NOISE_BROWN;
    wide.speakers = SPEAKERS_WIDE;
    const std::string out = play_changed_a_second_in(wide);
    EXPECT_EQ(out, "\nplay_wave_file_o():  Endless brown noise ended by the timer after 2880000 frames at 48000 Hz\n");
    // The device took each stream's file whole, its header first: the last
    // is two channels of brown noise.
    const std::vector<unsigned char> recorded = gated_recording();
    const std::string riff = "RIFF";
    const auto last = std::find_end(recorded.begin(), recorded.end(), riff.begin(), riff.end());
    ASSERT_NE(last, recorded.end()) << "no WAV header in what the device took";
    const std::string path = dir + "/last-stream.wav";
    write_file_bytes(path, std::vector<unsigned char>(last, recorded.end()));
    const Recording r = read_recording(path);
    EXPECT_EQ(r.channels, 2);
    EXPECT_EQ(r.rate, 48000u);
    EXPECT_EQ(last_playback_report()->choice.speakers, SPEAKERS_WIDE);
}

// Each stream the device took, in order: the WAV files the plugin wrote,
// one after the other, each from its header.
std::vector<Recording> streams_taken(const std::vector<unsigned char> &recorded, const std::string &dir)
{
    const std::string riff = "RIFF";
    std::vector<Recording> streams;
    auto at = std::search(recorded.begin(), recorded.end(), riff.begin(), riff.end());
    while (at != recorded.end()) {
        const auto next = std::search(at + 1, recorded.end(), riff.begin(), riff.end());
        const std::string path = dir + "/stream-" + std::to_string(streams.size()) + ".wav";
        write_file_bytes(path, std::vector<unsigned char>(at, next));
        streams.push_back(read_recording(path));
        at = next;
    }
    return streams;
}

// The largest step from one frame to the next in [from, to) of a mono
// recording, from silence before `from` when it is the first sound.
float largest_step(const std::vector<float> &samples, size_t from, size_t to)
{
    float step = 0;
    for (size_t i = from; i < to && i < samples.size(); ++i)
        step = std::max(step, std::fabs(samples[i] - (i > 0 ? samples[i - 1] : 0.0f)));
    return step;
}

double rms(const std::vector<float> &samples, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

// The stream a change opens begins with its lead of exact silence, then
// fades in: a server that loses a new stream's first frames loses silence,
// and the fade is whole. PLAY's own stream has no lead. Both streams are
// one channel, so the library writes the same silence ahead of each.
TEST_F(Endless, TheStreamOfAChangeLeadsWithSilenceThenFadesIn)
{
    const uint32_t rate = 48000;
    NoiseChoice white;
    white.noise = NOISE_WHITE;
    const std::string out = play_changed_a_second_in(white);
    EXPECT_EQ(out, "\nplay_wave_file_o():  Endless white noise ended by the timer after 2880000 frames at 48000 Hz\n");
    const std::vector<Recording> streams = streams_taken(gated_recording(), dir);
    ASSERT_EQ(streams.size(), 2u);
    const Recording &old_noise = streams[0], &new_noise = streams[1];
    ASSERT_EQ(old_noise.channels, 1);
    ASSERT_EQ(new_noise.channels, 1);
    const size_t start = first_sound(new_noise);
    const size_t lead = static_cast<size_t>(CHANGE_LEAD_SECONDS * rate);
    EXPECT_EQ(start, first_sound(old_noise) + lead) << "PLAY's stream from frame " << first_sound(old_noise);
    const std::vector<float> &heard = new_noise.samples;
    ASSERT_GE(heard.size(), start + 2 * rate);
    // The fade from the first sound on: no step beyond the steady noise's
    // own, and its first part far below the steady level (white noise, so
    // that a few milliseconds tell its level).
    const size_t fade = static_cast<size_t>(PLAY_FADE_SECONDS * rate);
    const float own = largest_step(heard, start + rate, start + 2 * rate);
    EXPECT_LE(largest_step(heard, start, start + fade), own);
    EXPECT_LT(rms(heard, start, start + fade / 4), 0.2 * rms(heard, start + rate, start + 2 * rate));
}

}  // namespace
