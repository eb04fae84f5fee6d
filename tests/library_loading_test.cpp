// The audio libraries are loaded on first use. When one cannot be loaded
// (wrapped dlopen refuses it by name; the rest load as always), PLAY and
// the probe of the noise file fail on their usual lines, say why, and
// leave nothing behind.
#include "noise_file.h"
#include "playback.h"
#include "player_support.h"
#include "support.h"

#include <gtest/gtest.h>

#include <portaudio.h>
#include <sndfile.h>

#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <string>

extern "C" void *__real_dlopen(const char *file, int mode);

namespace {

// The one library a case refuses, set before its first use.
std::atomic<const char *> refused{nullptr};
// Whether the refusal comes with the loader's own reason, as a library
// that is not there does; without, the loader has nothing to say.
std::atomic<bool> with_reason{false};

// The loader's words for a library of that name that is not there.
std::string missing_reason(const char *soname)
{
    return std::string("/nonexistent/") + soname + ": cannot open shared object file: No such file or directory";
}

}  // namespace

extern "C" void *__wrap_dlopen(const char *file, int mode)
{
    const char *name = refused.load();
    if (file != nullptr && name != nullptr && std::strcmp(file, name) == 0) {
        if (with_reason.load())
            return __real_dlopen((std::string("/nonexistent/") + file).c_str(), mode);
        dlerror();  // nothing left over to be mistaken for a reason
        return nullptr;
    }
    return __real_dlopen(file, mode);
}

class LibraryLoading : public Player {};

TEST_F(LibraryLoading, WithoutPortAudioPlaySaysWhyAndReleasesEverything)
{
    refused = PORTAUDIO_SONAME;
    use_recording_device("raw");
    write_file_bytes(NOISE_FILE_NAME, build_wav(float_file(1, 44100, ramp(500))));
    int result = 0;
    const std::string out = play(&result);
    EXPECT_EQ(result, PLAY_ERROR_INITIALIZE);
    EXPECT_EQ(out, std::string("\nplay_wave_file_o():  Unable to initialize PortAudio: ") + PORTAUDIO_SONAME +
                       " could not be loaded\n");
    EXPECT_EQ(last_playback_report()->reason, std::string(PORTAUDIO_SONAME) + " could not be loaded");
    EXPECT_FALSE(path_exists(recording_path()));
    expect_everything_released();
}

// The loader's own reason is the one said, where it gives one; and the
// library is tried again at the next PLAY, which plays once it is there.
TEST_F(LibraryLoading, PlaySaysTheLoadersReasonAndTriesAgainNextTime)
{
    refused = PORTAUDIO_SONAME;
    with_reason = true;
    use_recording_device("raw");
    write_file_bytes(NOISE_FILE_NAME, build_wav(float_file(1, 44100, ramp(500))));
    int result = 0;
    std::string out = play(&result);
    EXPECT_EQ(result, PLAY_ERROR_INITIALIZE);
    const std::string reason = missing_reason(PORTAUDIO_SONAME);
    EXPECT_EQ(out, "\nplay_wave_file_o():  Unable to initialize PortAudio: " + reason + "\n");
    EXPECT_EQ(last_playback_report()->reason, reason);
    expect_everything_released();

    refused = nullptr;
    out = play(&result);
    EXPECT_EQ(result, PLAY_OK) << out;
    EXPECT_EQ(out, "\nplay_wave_file_o():  PortAudio finished playing 500 noise frames!\n");
    expect_everything_released();
}

TEST_F(LibraryLoading, WithoutLibsndfileTheFileIsNotSoundForThatReason)
{
    refused = SNDFILE_SONAME;
    use_recording_device("raw");
    write_file_bytes(NOISE_FILE_NAME, build_wav(float_file(1, 44100, ramp(500))));
    const NoiseFileProbe probe = probe_noise_file();
    EXPECT_EQ(probe.kind, NOISE_FILE_NOT_SOUND);
    EXPECT_EQ(probe.reason, std::string(SNDFILE_SONAME) + " could not be loaded");

    int result = 0;
    const std::string out = play(&result);
    EXPECT_EQ(result, PLAY_ERROR_OPEN_FILE);
    EXPECT_EQ(out, "\nplay_wave_file_o():  Error opening wave file\n");
    expect_everything_released();
}

// libsndfile too is tried again at the next PLAY, with the loader's reason
// said meanwhile.
TEST_F(LibraryLoading, WithLibsndfileBackTheNextPlayPlays)
{
    refused = SNDFILE_SONAME;
    with_reason = true;
    use_recording_device("raw");
    write_file_bytes(NOISE_FILE_NAME, build_wav(float_file(1, 44100, ramp(500))));
    EXPECT_EQ(probe_noise_file().reason, missing_reason(SNDFILE_SONAME));
    int result = 0;
    EXPECT_EQ(play(&result), "\nplay_wave_file_o():  Error opening wave file\n");
    EXPECT_EQ(result, PLAY_ERROR_OPEN_FILE);
    refused = nullptr;
    EXPECT_EQ(play(&result), "\nplay_wave_file_o():  PortAudio finished playing 500 noise frames!\n");
    EXPECT_EQ(result, PLAY_OK);
    expect_everything_released();
}

// The same calls with every library there: loaded on the first call and
// answering as the libraries themselves do.
TEST_F(LibraryLoading, WithTheLibrariesThereTheirCallsAnswerAsTheirOwn)
{
    EXPECT_STREQ(Pa_GetErrorText(paNoError), "Success");
    EXPECT_STREQ(sf_error_number(SF_ERR_MALFORMED_FILE), "Supported file format but file is malformed.");
    use_recording_device("raw");
    write_file_bytes(NOISE_FILE_NAME, build_wav(float_file(1, 44100, ramp(500))));
    EXPECT_EQ(probe_noise_file().kind, NOISE_FILE_PLAYABLE);
    int result = 1;
    EXPECT_EQ(play(&result), "\nplay_wave_file_o():  PortAudio finished playing 500 noise frames!\n");
    EXPECT_EQ(result, PLAY_OK);
}
