// What the player asks of the audio library and of the system, seen by
// wrapping those calls at link time; the calls themselves still run, on
// the real library and the recording ALSA device, unless a case makes one
// fail.
#include "noise.h"
#include "playback.h"
#include "player_support.h"
#include "support.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <portaudio.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" {
PaError __real_Pa_StopStream(PaStream *stream);
PaError __real_Pa_AbortStream(PaStream *stream);
PaError __real_Pa_CloseStream(PaStream *stream);
PaError __real_Pa_StartStream(PaStream *stream);
void *__real_mmap(void *address, size_t length, int protection, int flags, int fd, off_t offset);
void *__real_mremap(void *address, size_t old_length, size_t new_length, int flags, ...);
}

namespace {

// Counted on the worker thread, read after the handler has joined it.
std::atomic<int> stops, aborts, closes;
std::atomic<bool> close_fails;
std::atomic<gint64> started_at;
std::atomic<size_t> largest_mapping;
std::atomic<bool> growth_fails;

}  // namespace

extern "C" {

PaError __wrap_Pa_StopStream(PaStream *stream)
{
    ++stops;
    return __real_Pa_StopStream(stream);
}

PaError __wrap_Pa_AbortStream(PaStream *stream)
{
    ++aborts;
    return __real_Pa_AbortStream(stream);
}

// The stream really closes; the library then says it failed.
PaError __wrap_Pa_CloseStream(PaStream *stream)
{
    ++closes;
    PaError rc = __real_Pa_CloseStream(stream);
    return close_fails ? paInternalError : rc;
}

PaError __wrap_Pa_StartStream(PaStream *stream)
{
    PaError rc = __real_Pa_StartStream(stream);
    started_at = g_get_monotonic_time();
    return rc;
}

void *__wrap_mmap(void *address, size_t length, int protection, int flags, int fd, off_t offset)
{
    if (length > largest_mapping)
        largest_mapping = length;
    return __real_mmap(address, length, protection, flags, fd, offset);
}

// Growing the buffer of a file of unknown length, on the decode thread
// while the audio library starts up on the worker.
void *__wrap_mremap(void *address, size_t old_length, size_t new_length, int flags, ...)
{
    if (growth_fails) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return __real_mremap(address, old_length, new_length, flags);
}

}  // extern "C"

namespace {

class PlayerCalls : public Player {
protected:
    void SetUp() override
    {
        Player::SetUp();
        stops = aborts = closes = 0;
        close_fails = false;
        largest_mapping = 0;
        growth_fails = false;
        use_recording_device("raw");
    }
};

// With the device held a second in, long before the file's end.
uint64_t stop_once_playing(void *data)
{
    (void)data;
    EXPECT_GT(playback_progress().played, 0u);
    stop_playback_o(nullptr, nullptr);
    return 0;
}

TEST_F(PlayerCalls, AnEndedStreamIsStoppedAndAStoppedOneAborted)
{
    write_file_bytes(NOISE_FILE_NAME, build_wav(float_file(1, 44100, ramp(2000))));
    int result = -1;
    play(&result);
    EXPECT_EQ(result, PLAY_OK);
    EXPECT_EQ(stops.load(), 1);
    EXPECT_EQ(aborts.load(), 0) << "the end of the file was cut off";

    // STOP drops what the device still holds, at once, instead of playing
    // it out.
    stops = aborts = 0;
    lfa_eleNum = N_SAMPLES;
    int saved = 1;
    capture_stdout([&] { saved = save_pink_noise(3); });
    ASSERT_EQ(saved, GEN_OK);
    use_gated_device(44100 * sizeof(float), stop_once_playing, nullptr);
    std::string out = play_in_main_loop(&result);
    EXPECT_EQ(result, PLAY_OK);
    EXPECT_NE(out.find("Playback stopped after"), std::string::npos) << out;
    EXPECT_EQ(aborts.load(), 1);
    EXPECT_EQ(stops.load(), 0) << "STOP waited for the device to play out its buffer";
}

TEST_F(PlayerCalls, AStreamThatFailedToCloseIsNotClosedAgain)
{
    write_file_bytes(NOISE_FILE_NAME, build_wav(float_file(1, 44100, ramp(500))));
    close_fails = true;
    int result = -1;
    std::string out = play(&result);
    EXPECT_EQ(result, PLAY_ERROR_CLOSE_STREAM);
    EXPECT_EQ(out, std::string("\nplay_wave_file_o():  PortAudio stream close failed: ") +
                       Pa_GetErrorText(paInternalError) + "\n");
    EXPECT_EQ(closes.load(), 1) << "the release closed the stream a second time";
    expect_everything_released();
}

// On a device that plays faster than real time the stream ends within
// milliseconds of starting; the handler must notice at once, not at its
// next look a long while later.
TEST_F(PlayerCalls, TheHandlerReturnsSoonAfterTheStreamEnds)
{
    write_file_bytes(NOISE_FILE_NAME, build_wav(float_file(1, 44100, ramp(100))));
    gint64 slowest = 0;
    for (int round = 0; round < 5; ++round) {
        int result = -1;
        play(&result);
        ASSERT_EQ(result, PLAY_OK);
        slowest = std::max(slowest, g_get_monotonic_time() - started_at.load());
    }
    EXPECT_LT(slowest, 300 * 1000) << "from the stream's start to the handler's return took " << slowest / 1000
                                   << " ms for a tenth of a second of audio";
}

// A file that claims 2^32 frames, sparse on disk: the cursor counts only
// 2^32 - 1, so the player must refuse it without reserving 16 GiB.
TEST_F(PlayerCalls, AFileClaimingMoreFramesThanTheCursorCountsIsRefusedUnread)
{
    const uint64_t frames = uint64_t{1} << 32;
    std::vector<unsigned char> header;
    put_tag(header, "RF64");
    put_le32(header, 0xffffffffu);
    put_tag(header, "WAVE");
    put_tag(header, "ds64");
    put_le32(header, 28);
    const uint64_t riff_size = 4 + 36 + 24 + 8 + frames;
    for (uint64_t value : {riff_size, frames, frames}) {
        put_le32(header, static_cast<uint32_t>(value));
        put_le32(header, static_cast<uint32_t>(value >> 32));
    }
    put_le32(header, 0);
    put_tag(header, "fmt ");
    put_le32(header, 16);
    put_le16(header, 1);  // 8-bit PCM: one byte a frame
    put_le16(header, 1);
    put_le32(header, 44100);
    put_le32(header, 44100);
    put_le16(header, 1);
    put_le16(header, 8);
    put_tag(header, "data");
    put_le32(header, 0xffffffffu);
    write_file_bytes(NOISE_FILE_NAME, header);
    ASSERT_TRUE(grow_noise_file_sparsely(header.size() + frames));

    int result = -1;
    std::string out = play(&result);
    EXPECT_EQ(result, PLAY_ERROR_ALLOCATE);
    EXPECT_EQ(out, "\nplay_wave_file_o():  Unable to allocate a buffer for 4294967296 frames\n");
    EXPECT_LT(largest_mapping.load(), size_t{1} << 32) << "a buffer for the whole claim was asked for";
    expect_everything_released();
}

// The decode fails after the audio library has been initialised beside
// it: both halves are released, and only the file's line is printed.
TEST_F(PlayerCalls, ADecodeThatFailsBesideTheAudioLibrariesStartReleasesBoth)
{
    int status = 0;
    run_command(std::string("sox -n -r 44100 -b 16 -c 1 -e signed -t raw - synth 3 sine 440 | "
                            "sox -t raw -r 44100 -e signed -b 16 -c 1 - -t flac - | cat > ") +
                    NOISE_FILE_NAME,
                &status);
    ASSERT_EQ(status, 0) << "sox could not write the FLAC";
    growth_fails = true;
    int result = -1;
    std::string out = play(&result);
    EXPECT_EQ(result, PLAY_ERROR_ALLOCATE);
    EXPECT_EQ(out, "\nplay_wave_file_o():  Unable to allocate a buffer for 131072 frames\n");
    expect_everything_released();
    EXPECT_FALSE(path_exists(recording_path())) << "something reached the device";
}

}  // namespace
