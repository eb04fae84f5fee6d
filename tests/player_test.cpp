// The player against the real libsndfile, PortAudio and ALSA: an ALSA
// device that records everything it is given into a file (and plays faster
// than real time), or no device at all.
#include "noise.h"
#include "playback.h"
#include "player_support.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <malloc.h>
#include <unistd.h>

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

TEST_F(Player, WithoutANoiseFileNothingElseIsTouched)
{
    use_recording_device("raw");
    int result = 1;
    std::string out = play(&result);
    EXPECT_EQ(result, PLAY_ERROR_OPEN_FILE);
    EXPECT_EQ(out, "\nplay_wave_file_o():  Error opening wave file\n");
    EXPECT_FALSE(path_exists(recording_path()));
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
