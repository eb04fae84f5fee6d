// The player against the real libsndfile, PortAudio and ALSA: an ALSA
// device that records everything it is given into a file (and plays faster
// than real time), or no device at all.
#include "noise.h"
#include "playback.h"
#include "support.h"
#include "temp_dir_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

class Player : public InTempDir {
protected:
    // Each test runs in a process of its own, so the audio library reads
    // this configuration afresh. The system file comes first so that the
    // standard definitions stay loaded.
    void use_recording_device(const char *format)
    {
        hide_sound_server();
        std::string conf = dir + "/alsa-test.conf";
        std::string text = std::string("pcm.!default { type file slave.pcm \"null\" file \"") + dir +
                           "/played.raw\" format \"" + format + "\" }\n";
        write_file_bytes(conf, std::vector<unsigned char>(text.begin(), text.end()));
        setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + conf).c_str(), 1);
    }

    // A sound server that the test command started must not take the
    // default device away from the one under test.
    void hide_sound_server()
    {
        std::string runtime = dir + "/runtime";
        mkdir(runtime.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("PULSE_SERVER", "unix:/nonexistent", 1);
    }

    // No sound card, no reachable sound server, no JACK.
    void use_no_device()
    {
        unsetenv("ALSA_CONFIG_PATH");
        hide_sound_server();
    }

    std::vector<float> played() { return floats_from_bytes(read_file_bytes(dir + "/played.raw"), 0); }
};

static std::string play(int *result)
{
    return capture_stdout([&] { *result = play_wave_file_o(nullptr, nullptr); });
}

// The device output is silence, then the payload, then silence again.
// Returns the payload's start, or the output's size if all of it is silent.
static size_t leading_silence(const std::vector<float> &output)
{
    size_t i = 0;
    while (i < output.size() && output[i] == 0.0f)
        ++i;
    return i;
}

static void expect_payload_then_silence(const std::vector<float> &output, const std::vector<float> &samples)
{
    size_t start = leading_silence(output);
    ASSERT_GE(output.size(), start + samples.size()) << "not everything was played";
    EXPECT_EQ(std::memcmp(output.data() + start, samples.data(), samples.size() * sizeof(float)), 0)
        << "played samples differ from the file's";
    for (size_t i = start + samples.size(); i < output.size(); ++i)
        ASSERT_EQ(output[i], 0.0f) << "sound after the last sample, at " << i;
}

// Nothing of the run may survive it: the audio library is terminated and
// no descriptor is left on the noise file.
static void expect_everything_released()
{
    EXPECT_EQ(Pa_GetDeviceCount(), paNotInitialized) << "the audio library is still initialised";
    DIR *fds = opendir("/proc/self/fd");
    ASSERT_NE(fds, nullptr);
    while (struct dirent *entry = readdir(fds)) {
        char target[4096] = {};
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) > 0) {
            EXPECT_EQ(std::strstr(target, NOISE_FILE_NAME), nullptr) << "still open: " << target;
        }
    }
    closedir(fds);
}

TEST_F(Player, PlaysTheGeneratedFileBitForBit)
{
    use_recording_device("raw");
    int saved = 1;
    capture_stdout([&] { saved = save_pink_noise(2024); });
    ASSERT_EQ(saved, GEN_OK);

    int result = 1;
    std::string out = play(&result);
    EXPECT_EQ(result, PLAY_OK);
    EXPECT_EQ(out, "\nplay_wave_file_o():  PortAudio finished playing 4410000 noise frames!\n");
    expect_payload_then_silence(played(), std::vector<float>(lfa_pink_noise, lfa_pink_noise + N_SAMPLES));
    expect_everything_released();
}

struct FileCase {
    const char *name;
    WavLayout layout;
    int expected_result;
    std::string expected_output;
    bool expect_played;
    std::vector<float> payload;
    uint32_t expected_rate;  // the rate the stream was opened at, when played
};

static std::vector<float> ramp(size_t count)
{
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = 0.25f + static_cast<float>(i % 1000) / 500.0f;  // never zero, partly above 1.0
    return samples;
}

static WavLayout float_file(uint16_t channels, uint32_t rate, const std::vector<float> &samples)
{
    WavLayout layout;
    layout.channels = channels;
    layout.sample_rate = rate;
    layout.data = float_bytes(samples);
    return layout;
}

TEST_F(Player, FilesOfOtherShapes)
{
    const FileCase cases[] = {
        {"a short file", float_file(1, 44100, ramp(1000)), PLAY_OK,
         "\nplay_wave_file_o():  PortAudio finished playing 1000 noise frames!\n", true, ramp(1000), 44100},
        {"another rate", float_file(1, 22050, ramp(2205)), PLAY_OK,
         "\nplay_wave_file_o():  PortAudio finished playing 2205 noise frames!\n", true, ramp(2205), 22050},
        {"an empty data chunk", float_file(1, 44100, {}), PLAY_OK,
         "\nplay_wave_file_o():  PortAudio finished playing 0 noise frames!\n", true, {}, 44100},
        {"a stereo file", float_file(2, 44100, ramp(2000)), PLAY_ERROR_CHANNELS,
         "\nplay_wave_file_o():  Error: noise file has 2 channels, only 1 can be played\n", false, {}, 0},
    };
    use_recording_device("wav");
    for (const FileCase &c : cases) {
        SCOPED_TRACE(c.name);
        unlink((dir + "/played.raw").c_str());
        write_file_bytes(NOISE_FILE_NAME, build_wav(c.layout));
        int result = 1;
        std::string out = play(&result);
        EXPECT_EQ(result, c.expected_result);
        EXPECT_EQ(out, c.expected_output);
        expect_everything_released();
        if (!c.expect_played) {
            EXPECT_FALSE(path_exists(dir + "/played.raw")) << "something reached the device";
            continue;
        }
        std::vector<unsigned char> recorded = read_file_bytes(dir + "/played.raw");
        ASSERT_GE(recorded.size(), 44u);
        uint32_t rate;
        std::memcpy(&rate, recorded.data() + 24, sizeof rate);
        EXPECT_EQ(rate, c.expected_rate);
        std::vector<float> output = floats_from_bytes(recorded, 44);
        if (c.payload.empty()) {
            EXPECT_EQ(leading_silence(output), output.size()) << "an empty file made sound";
        } else {
            expect_payload_then_silence(output, c.payload);
        }
    }
}

TEST_F(Player, WithoutANoiseFileNothingElseIsTouched)
{
    use_recording_device("raw");
    int result = 1;
    std::string out = play(&result);
    EXPECT_EQ(result, PLAY_ERROR_OPEN_FILE);
    EXPECT_EQ(out, "\nplay_wave_file_o():  Error opening wave file\n");
    EXPECT_FALSE(path_exists(dir + "/played.raw"));
    EXPECT_EQ(list_dir("."), (std::vector<std::string>{"alsa-test.conf", "runtime"}));
    expect_everything_released();
}

TEST_F(Player, WithoutAnOutputDeviceEverythingIsReleased)
{
    use_no_device();
    int saved = 1;
    capture_stdout([&] { saved = save_pink_noise(1); });
    ASSERT_EQ(saved, GEN_OK);

    const size_t mapped_before = mallinfo2().hblkhd;
    int result = 1;
    std::string out = play(&result);
    EXPECT_EQ(result, PLAY_ERROR_NO_DEVICE);
    EXPECT_EQ(out, "\nplay_wave_file_o():  Error: No default output device\n");
    EXPECT_EQ(mallinfo2().hblkhd, mapped_before) << "the 17 MB sample buffer was not released";
    expect_everything_released();

    // A second click fails the same way: nothing was left half set up.
    out = play(&result);
    EXPECT_EQ(result, PLAY_ERROR_NO_DEVICE);
    expect_everything_released();
}

TEST_F(Player, StopWithNothingPlayingDoesNothing)
{
    EXPECT_FALSE(playback_is_running());
    EXPECT_EQ(stop_playback_o(nullptr, nullptr), 0);
    use_recording_device("raw");
    write_file_bytes(NOISE_FILE_NAME, build_wav(float_file(1, 44100, ramp(500))));
    int result = 1;
    std::string out = play(&result);
    EXPECT_EQ(result, PLAY_OK);
    EXPECT_EQ(out, "\nplay_wave_file_o():  PortAudio finished playing 500 noise frames!\n");
}
