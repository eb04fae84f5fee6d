// Playback as people listen to it, at a device that records what it is
// given faster than real time: Repeat, the sleep timer and its fade, a
// pause, and a long session that must stay the same size.
#include "noise.h"
#include "internal.h"
#include "player_support.h"
#include "support.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const uint32_t RATE = 44100;

// The gated device's bytes for a time of mono frames.
uint64_t device_bytes(double seconds, uint32_t rate = RATE)
{
    return static_cast<uint64_t>(seconds * rate) * sizeof(float);
}

// How far past a hold the device is let go before the next: beyond what the
// pipe and the device's buffer hold, so that whatever the callback was asked
// at the hold (a pause's fade, a glide) is behind it by then.
const uint64_t WELL_PAST = 1u << 20;

// Distinct, never silent and within full scale, so that every sample can be
// told from its neighbours and from the silence around it.
std::vector<float> marked(size_t count)
{
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = 0.05f + 0.9f * static_cast<float>((i * 7919) % 10007) / 10007.0f;
    return samples;
}

class Listening : public Player {
protected:
    void write_noise(const std::vector<float> &samples)
    {
        write_file_bytes(NOISE_FILE_NAME, build_wav(float_file(1, RATE, samples)));
    }
};

// Every frame after the leading silence is the file's, pass after pass,
// at the level; returns how many frames of sound came.
size_t expect_passes(const std::vector<float> &out, const std::vector<float> &file, float gain, size_t frames)
{
    const size_t start = leading_silence(out);
    EXPECT_GE(out.size(), start + frames);
    size_t wrong = 0;
    for (size_t i = 0; i < frames && start + i < out.size(); ++i)
        if (out[start + i] != file[i % file.size()] * gain && wrong++ < 3)
            ADD_FAILURE() << "frame " << i << " is " << out[start + i] << ", not " << file[i % file.size()] * gain;
    return start;
}

// The sound without the silences around it and the holes a pause leaves:
// every sample the files here hold is sound, never zero.
std::vector<float> sound_of(const std::vector<float> &recorded)
{
    std::vector<float> sound;
    for (size_t i = leading_silence(recorded); i < recorded.size(); ++i)
        if (recorded[i] != 0.0f)
            sound.push_back(recorded[i]);
    return sound;
}

// The timer's fade before `end`, the frame it ends at: each second's
// envelope (sound over the file) falls steadily from one to nothing.
void expect_steady_fade(const std::vector<float> &sound, const std::vector<float> &file, size_t end)
{
    const size_t fade = static_cast<size_t>(TIMER_FADE_SECONDS * RATE);
    ASSERT_GE(sound.size(), end);
    ASSERT_GE(end, fade);
    double previous = 1.01;
    for (size_t second = 0; second < 30; ++second) {
        double ratio = 0.0;
        for (size_t k = 0; k < RATE; ++k) {
            const size_t at = end - fade + second * RATE + k;
            ratio += sound[at] / file[at % file.size()];
        }
        ratio /= RATE;
        const double expected = 1.0 - (second + 0.5) / 30.0;
        EXPECT_NEAR(ratio, expected, 0.002) << "second " << second << " of the fade";
        EXPECT_LT(ratio, previous);
        previous = ratio;
    }
}

TEST_F(Listening, RepeatPlaysTheFileAgainAndAgainUntilStop)
{
    // STOP once the device has taken several passes.
    use_gated_device(device_bytes(6 * 5000.0 / RATE), [](void *) -> uint64_t {
        EXPECT_GE(playback_progress().pass, 5u);
        stop_playback_o(nullptr, nullptr);
        return 0;
    }, nullptr);
    const std::vector<float> file = marked(5000);
    write_noise(file);
    set_playback_repeat(true);
    int result = -1;
    const std::string out = play_in_main_loop(&result);
    ASSERT_EQ(result, PLAY_OK) << out;
    const PlaybackReport *report = last_playback_report();
    EXPECT_EQ(report->outcome, PLAY_OUTCOME_STOPPED);
    EXPECT_GE(report->passes, 5u);
    EXPECT_EQ(report->played_all, (report->passes - 1) * 5000ull + report->played);
    char line[200];
    std::snprintf(line, sizeof line, "\nplay_wave_file_o():  Playback stopped after %llu noise frames: pass %llu, %u of 5000\n",
                  static_cast<unsigned long long>(report->played_all), static_cast<unsigned long long>(report->passes),
                  report->played);
    EXPECT_EQ(out, line);
    // Everything before STOP's fade is the file over and over, seam after seam.
    const uint64_t before_fade = report->played_all - static_cast<uint64_t>(PLAY_FADE_SECONDS * RATE);
    expect_passes(played(), file, 1.0f, before_fade);
}

struct TimerCase {
    const char *name;
    bool repeat;
    uint32_t file_frames;
    bool pause;  // pause once for a while halfway
};

// The timer ends after exactly its minutes of audio, the samples the
// file's until its last half minute, which falls steadily to silence.
TEST_F(Listening, TheSleepTimerEndsAfterExactlyItsMinutesWithASteadyFade)
{
    const TimerCase cases[] = {
        {"Repeat on, across seams", true, 7 * RATE + 123, false},
        {"Repeat off, ending a pass early", false, 70 * RATE, false},
        {"with a pause", true, 7 * RATE + 123, true},
    };
    for (const TimerCase &c : cases) {
        SCOPED_TRACE(c.name);
        struct Pauser {
            int phase = 0;
            uint64_t hold = device_bytes(20.0);
        } pauser;
        // Paused with the device at 20 s, before the fade, so that its
        // envelope stays its own; resumed once it has taken plenty of silence.
        use_gated_device(c.pause ? pauser.hold : 0, [](void *data) -> uint64_t {
            Pauser *p = static_cast<Pauser *>(data);
            const PlaybackProgress progress = playback_progress();
            if (p->phase == 0) {
                EXPECT_GT(progress.timer_left, 32 * static_cast<int64_t>(RATE)) << "paused too late";
                set_playback_paused(true);
                p->phase = 1;
                return p->hold += WELL_PAST;
            }
            EXPECT_GT(progress.timer_left, 0) << "the timer ran on while paused";
            set_playback_paused(false);
            return 0;
        }, &pauser);
        const std::vector<float> file = marked(c.file_frames);
        write_noise(file);
        set_playback_repeat(c.repeat);
        set_playback_timer_minutes(1);
        int result = -1;
        const std::string out = play_in_main_loop(&result);
        ASSERT_EQ(result, PLAY_OK) << out;
        if (c.pause) {
            EXPECT_EQ(pauser.phase, 1) << "the test never paused before the fade";
        }
        const uint64_t minute = 60ull * RATE;
        const PlaybackReport *report = last_playback_report();
        EXPECT_EQ(report->ending, PLAY_ENDING_TIMER);
        EXPECT_EQ(report->played_all, minute);
        EXPECT_NE(out.find("Playback ended by the timer after"), std::string::npos) << out;

        const std::vector<float> sound = sound_of(played());
        const size_t fade = static_cast<size_t>(TIMER_FADE_SECONDS * RATE);
        ASSERT_EQ(sound.size(), minute) << "not exactly one minute of sound";
        const float gain = 1.0f;
        size_t wrong = 0;
        // Before the fade (and away from the pause's own ramps) the file as it is.
        for (size_t k = 0; k < minute - fade; ++k) {
            const float want = file[k % file.size()] * gain;
            if (std::fabs(sound[k] - want) > (c.pause ? want : 0.0f) && wrong++ < 3)
                ADD_FAILURE() << "frame " << k << " is " << sound[k] << ", not " << want;
        }
        expect_steady_fade(sound, file, minute);
        set_playback_timer_minutes(0);
    }
}

// Frames handed to the device in all passes, as the window's progress
// tells them; exact while playback is held.
uint64_t played_in_all(const PlaybackProgress &progress)
{
    return (progress.pass - 1) * progress.total + progress.played;
}

struct SetWhilePlaying {
    int phase = 0;
    uint64_t hold = device_bytes(5.0);
    uint64_t set_at = 0;       // frames played when the timer was set
    int64_t left_then = -1;    // the time left the window then showed
};

// Pauses once the device has taken some seconds, sets the timer once it has
// taken plenty of the pause's silence, so that the frame it was set at is
// known exactly, and resumes.
uint64_t set_the_timer_while_playing(void *data)
{
    SetWhilePlaying *drive = static_cast<SetWhilePlaying *>(data);
    if (drive->phase == 0) {
        set_playback_paused(true);
        drive->phase = 1;
        return drive->hold += WELL_PAST;
    }
    const PlaybackProgress progress = playback_progress();
    drive->set_at = played_in_all(progress);
    set_playback_timer_minutes(1);
    drive->left_then = playback_progress().timer_left;
    set_playback_paused(false);
    drive->phase = 2;
    return 0;
}

// A timer set while the noise plays counts its minute from then: it ends
// after exactly the audio played so far and one minute more, the file's
// own samples until the last half minute's steady fade.
TEST_F(Listening, ATimerSetWhilePlayingCountsItsMinuteFromThen)
{
    const TimerCase cases[] = {
        {"Repeat on, set in the third pass", true, 2 * RATE + 123, true},
        {"Repeat off, a longer file", false, 70 * RATE, true},
    };
    for (const TimerCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetWhilePlaying drive;
        use_gated_device(drive.hold, set_the_timer_while_playing, &drive);
        const std::vector<float> file = marked(c.file_frames);
        write_noise(file);
        set_playback_repeat(c.repeat);
        set_playback_timer_minutes(0);
        int result = -1;
        const std::string out = play_in_main_loop(&result);
        set_playback_timer_minutes(0);
        ASSERT_EQ(result, PLAY_OK) << out;
        ASSERT_EQ(drive.phase, 2) << "the timer was never set while playing: " << out;
        ASSERT_GE(drive.set_at, 5u * RATE) << "the timer was set before five seconds had played: " << out;
        const uint64_t minute = 60ull * RATE;
        EXPECT_EQ(drive.left_then, static_cast<int64_t>(minute)) << "the time left was not a minute when set";
        const PlaybackReport *report = last_playback_report();
        EXPECT_EQ(report->ending, PLAY_ENDING_TIMER);
        EXPECT_EQ(report->played_all, drive.set_at + minute) << "set after " << drive.set_at << " frames";
        EXPECT_NE(out.find("Playback ended by the timer after"), std::string::npos) << out;
        const std::vector<float> sound = sound_of(played());
        ASSERT_EQ(sound.size(), drive.set_at + minute) << "not exactly a minute of sound after the timer was set";
        size_t wrong = 0;
        const size_t fade = static_cast<size_t>(TIMER_FADE_SECONDS * RATE);
        // Away from the pause's ramps, the file as it is until the fade.
        for (size_t k = 0; k < sound.size() - fade; ++k) {
            const float want = file[k % file.size()];
            const bool near_pause = k + 441 >= drive.set_at && k < drive.set_at + 441;
            if (std::fabs(sound[k] - want) > (near_pause ? want : 0.0f) && wrong++ < 3)
                ADD_FAILURE() << "frame " << k << " is " << sound[k] << ", not " << want;
        }
        expect_steady_fade(sound, file, sound.size());
    }
}

// Every sample the same, so that the recording shows the gain itself.
std::vector<float> constant(size_t count, float value)
{
    return std::vector<float>(count, value);
}

struct Turn {
    double db;
    bool done = false;
};

uint64_t turn_the_level(void *data)
{
    Turn *turn = static_cast<Turn *>(data);
    set_playback_level_db(turn->db);
    turn->done = true;
    return 0;
}

float gain_of_db(double db)
{
    return db >= 0.0 ? 1.0f : static_cast<float>(std::pow(10.0, db / 20.0));
}

struct GlideCase {
    const char *name;
    uint32_t rate;
    double from_db, to_db;
};

// A new level is reached in a straight line over 46 ms (within a buffer of
// where the change came), at any rate, and held there exactly.
TEST_F(Listening, ALevelChangeGlidesThereOver46Milliseconds)
{
    const GlideCase cases[] = {
        {"down 20 dB", 44100, 0.0, -20.0},
        {"up 20 dB", 44100, -20.0, 0.0},
        {"down 6 dB at 96 kHz", 96000, 0.0, -6.0},
    };
    const float value = 0.5f;
    for (const GlideCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Turned once the device has taken a second.
        Turn turn{c.to_db};
        use_gated_device(device_bytes(1.0, c.rate), turn_the_level, &turn);
        const std::vector<float> file = constant(20 * c.rate, value);
        write_file_bytes(NOISE_FILE_NAME, build_wav(float_file(1, c.rate, file)));
        set_playback_level_db(c.from_db);
        int result = -1;
        const std::string out = play_in_main_loop(&result);
        set_playback_level_db(0.0);
        ASSERT_EQ(result, PLAY_OK) << out;
        ASSERT_TRUE(turn.done) << "playback ended before the level was changed";

        const std::vector<float> sound = sound_of(played());
        ASSERT_EQ(sound.size(), file.size());
        const float before = value * gain_of_db(c.from_db), after = value * gain_of_db(c.to_db);
        size_t first = 0;
        while (first < sound.size() && sound[first] == before)
            ++first;
        size_t last = first;
        while (last < sound.size() && sound[last] != after)
            ++last;
        ASSERT_LT(last, sound.size()) << "the new level was never reached";
        ASSERT_GT(first, c.rate / 2) << "the level was not the old one before the change";
        const double glide = static_cast<double>(last - first + 1);
        std::printf("%s: glided over %.0f frames (%.1f ms)\n", c.name, glide, 1000.0 * glide / c.rate);
        EXPECT_NEAR(glide, LEVEL_GLIDE_SECONDS * c.rate, 512.0) << "the glide is not 46 ms long";
        // A straight line (the gain's steps are sums of floats, off the
        // line by a little), never turning back.
        const double step = (after - before) / glide;
        for (size_t i = first; i <= last; ++i) {
            ASSERT_NEAR(sound[i], before + step * static_cast<double>(i - first + 1), std::fabs(after - before) * 0.01)
                << "off the straight line at frame " << i - first << " of the glide";
            ASSERT_GT((sound[i] - sound[i - 1]) * step, 0.0) << "the glide turned back at frame " << i - first;
        }
        for (size_t i = last; i < sound.size(); ++i)
            ASSERT_EQ(sound[i], after) << "the level left its target at frame " << i;
    }
}

struct PauseTurn {
    int phase = 0;
    uint64_t hold = device_bytes(1.0);
};

// Pauses with the device a second in; once it has taken plenty of the
// pause's silence, changes the level; resumes once it has taken plenty
// more, a glide's length and far beyond.
uint64_t turn_the_level_while_paused(void *data)
{
    PauseTurn *drive = static_cast<PauseTurn *>(data);
    if (drive->phase == 0)
        set_playback_paused(true);
    else if (drive->phase == 1)
        set_playback_level_db(-20.0);
    else
        set_playback_paused(false);
    ++drive->phase;
    return drive->phase < 3 ? drive->hold += WELL_PAST : 0;
}

// A level changed while paused is the level the sound comes back at: the
// resume fades in to the new level, never through the old one.
TEST_F(Listening, ALevelChangedWhilePausedIsTheLevelTheSoundComesBackAt)
{
    PauseTurn drive;
    use_gated_device(drive.hold, turn_the_level_while_paused, &drive);
    const float value = 0.5f;
    const std::vector<float> file = constant(20 * RATE, value);
    write_noise(file);
    set_playback_level_db(0.0);
    int result = -1;
    const std::string out = play_in_main_loop(&result);
    set_playback_level_db(0.0);
    ASSERT_EQ(result, PLAY_OK) << out;
    ASSERT_EQ(drive.phase, 3) << "the test never resumed";

    const std::vector<float> recorded = played();
    const size_t start = leading_silence(recorded);
    // The hole the pause left, well after the start.
    size_t hole = start;
    while (hole < recorded.size() && recorded[hole] != 0.0f)
        ++hole;
    size_t back = hole;
    while (back < recorded.size() && recorded[back] == 0.0f)
        ++back;
    ASSERT_LT(back, recorded.size()) << "the sound never came back";
    ASSERT_GT(hole - start, RATE / 2) << "no sound before the pause";
    EXPECT_EQ(recorded[hole - 442], value) << "the old level before the pause's fade";
    const float now = value * gain_of_db(-20.0);
    const size_t fade = static_cast<size_t>(PLAY_FADE_SECONDS * RATE);
    // The fade in: a straight line from silence up to the new level.
    for (size_t k = 0; k < fade; ++k) {
        const float want = now * static_cast<float>(k + 1) / static_cast<float>(fade);
        ASSERT_NEAR(recorded[back + k], want, now * 1e-5f) << "frame " << k << " of the fade in";
    }
    size_t resumed_sound = 0;
    for (size_t i = back + fade; i < recorded.size() && recorded[i] != 0.0f; ++i, ++resumed_sound)
        ASSERT_EQ(recorded[i], now) << "not at the new level " << i - back << " frames after the resume";
    EXPECT_EQ((hole - start) + fade + resumed_sound, file.size()) << "frames were lost or repeated at the pause";
}

struct FadeChange {
    unsigned minutes;  // the timer, set again during its fade; 0 turns it off
    int64_t left = -1; // the time left when it was set
};

// With the device 40 s in: ten seconds into the fade.
uint64_t change_the_timer_in_its_fade(void *data)
{
    FadeChange *change = static_cast<FadeChange *>(data);
    change->left = playback_progress().timer_left;
    set_playback_timer_minutes(change->minutes);
    return 0;
}

struct FadeChangeCase {
    const char *name;
    unsigned minutes;
    bool repeat;
    uint32_t file_frames;
    PlayEnding ending;
};

// The timer turned off, or set to a later end, during its fade: the level
// climbs back at the pace it fell and never jumps. No step in the recorded
// envelope is larger than the fade's own over one buffer.
TEST_F(Listening, ATimerChangedDuringItsFadeClimbsBackWithoutAJump)
{
    const FadeChangeCase cases[] = {
        {"turned off", 0, false, 70 * RATE, PLAY_ENDING_FILE},
        {"a minute from then", 1, true, 10 * RATE, PLAY_ENDING_TIMER},
    };
    const float value = 0.5f;
    const size_t fade = static_cast<size_t>(TIMER_FADE_SECONDS * RATE);
    for (const FadeChangeCase &c : cases) {
        SCOPED_TRACE(c.name);
        FadeChange change{c.minutes};
        use_gated_device(device_bytes(40.0), change_the_timer_in_its_fade, &change);
        write_noise(constant(c.file_frames, value));
        set_playback_repeat(c.repeat);
        set_playback_timer_minutes(1);
        int result = -1;
        const std::string out = play_in_main_loop(&result);
        set_playback_timer_minutes(0);
        set_playback_repeat(false);
        ASSERT_EQ(result, PLAY_OK) << out;
        ASSERT_GT(change.left, 10 * static_cast<int64_t>(RATE)) << "the timer was not changed well inside its fade";
        ASSERT_LT(change.left, 30 * static_cast<int64_t>(RATE)) << "the timer was changed before its fade";
        EXPECT_EQ(last_playback_report()->ending, c.ending) << out;

        const std::vector<float> sound = sound_of(played());
        ASSERT_GT(sound.size(), 60u * RATE) << out;
        const float largest = value * 512.0f / static_cast<float>(fade);
        float lowest = value;
        size_t back_at = 0;
        for (size_t i = 1; i < sound.size(); ++i) {
            ASSERT_LE(std::fabs(sound[i] - sound[i - 1]), largest) << "a jump at frame " << i;
            lowest = std::min(lowest, sound[i]);
            if (back_at == 0 && lowest < value && sound[i] == value)
                back_at = i;
        }
        EXPECT_LT(lowest, 0.8f * value) << "the fade had not gone far";
        ASSERT_NE(back_at, 0u) << "the level never came back";
        // As fast as it fell: from where it had got to, back in about as
        // many frames (the climb's steps are sums of floats, a few per cent
        // off), counted from when the test read the time left.
        const size_t changed_at = 60 * RATE - static_cast<size_t>(change.left);
        const double fell = static_cast<double>(changed_at - (60 * RATE - fade));
        EXPECT_NEAR(static_cast<double>(back_at - changed_at), fell, 0.05 * fell + 2 * 512)
            << "did not climb back at the pace it fell";
    }
}

}  // namespace
