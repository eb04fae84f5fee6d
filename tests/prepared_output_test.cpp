// PortAudio initialised ahead of PLAY (prepare_playback_output): PLAY takes
// that initialisation when it is ready and makes its own when it is not,
// with the same lines and results; a failed one is PLAY's to report, and
// tried again. Pa_Initialize is wrapped to count its calls and to fail on
// demand; it still runs on the real library and the recording device.
#include "noise.h"
#include "playback.h"
#include "player_support.h"
#include "prepared_output.h"
#include "support.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <portaudio.h>

#include <atomic>
#include <string>

extern "C" PaError __real_Pa_Initialize(void);

namespace {

std::atomic<int> initialisations{0};
std::atomic<int> failures_left{0};
// Pa_Initialize waits for STOP before it returns.
std::atomic<bool> wait_for_stop{false};
std::atomic<bool> stop_asked{false};

}  // namespace

extern "C" PaError __wrap_Pa_Initialize(void)
{
    ++initialisations;
    for (int i = 0; i < 10000 && wait_for_stop.load() && !stop_asked.load(); ++i)
        g_usleep(1000);
    if (failures_left.load() > 0) {
        --failures_left;
        return paInternalError;
    }
    return __real_Pa_Initialize();
}

namespace {

const std::string FINISHED = "\nplay_wave_file_o():  PortAudio finished playing 500 noise frames!\n";

class PreparedPortAudio : public Player {
protected:
    void SetUp() override
    {
        Player::SetUp();
        write_file_bytes(NOISE_FILE_NAME, build_wav(float_file(1, 44100, ramp(500))));
    }

    // Until the preparation under way has settled.
    void wait_for_preparation()
    {
        for (int i = 0; i < 5000 && output_preparation_running(); ++i)
            g_usleep(1000);
        ASSERT_FALSE(output_preparation_running()) << "the preparation never settled";
    }
};

// Ready before PLAY: PLAY makes no initialisation of its own, plays as
// always, and a new one is made once it has ended, for the next PLAY.
TEST_F(PreparedPortAudio, PlayTakesAReadyInitialisationAndANewOneFollowsItsEnd)
{
    use_recording_device("raw");
    prepare_playback_output();
    wait_for_preparation();
    EXPECT_EQ(initialisations.load(), 1);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        int result = -1;
        EXPECT_EQ(play_in_main_loop(&result), FINISHED);
        EXPECT_EQ(result, PLAY_OK);
        expect_payload_then_silence(played(), ramp(500));
        wait_for_preparation();
        EXPECT_EQ(initialisations.load(), 1 + round) << "PLAY initialised for itself, or nothing followed its end";
        EXPECT_GE(Pa_GetDeviceCount(), 1) << "the next PLAY's initialisation is not there";
    }
}

// A PortAudio that fails to initialise at the start: PLAY tries for itself
// and, failing too, gives its usual line and result; a later PLAY tries
// again and plays.
TEST_F(PreparedPortAudio, AFailedInitialisationIsReportedAtPlayAndTriedAgain)
{
    use_recording_device("raw");
    failures_left = 2;
    prepare_playback_output();
    wait_for_preparation();
    int result = -1;
    std::string out = play_in_main_loop(&result);
    EXPECT_EQ(result, PLAY_ERROR_INITIALIZE);
    EXPECT_EQ(out, std::string("\nplay_wave_file_o():  Unable to initialize PortAudio: ") +
                       Pa_GetErrorText(paInternalError) + "\n");
    // The preparation, PLAY's own, and the one after PLAY's end.
    wait_for_preparation();
    EXPECT_EQ(initialisations.load(), 3);
    out = play_in_main_loop(&result);
    EXPECT_EQ(out, FINISHED);
    EXPECT_EQ(result, PLAY_OK);
    expect_payload_then_silence(played(), ramp(500));
}

// A device that comes after the preparation found none is found at PLAY.
TEST_F(PreparedPortAudio, ADeviceThatCameLaterIsFoundAtPlay)
{
    use_no_device();
    prepare_playback_output();
    wait_for_preparation();
    use_recording_device("raw");
    int result = -1;
    EXPECT_EQ(play_in_main_loop(&result), FINISHED);
    EXPECT_EQ(result, PLAY_OK);
    expect_payload_then_silence(played(), ramp(500));
}

// PLAY while the preparation is still under way waits for it on its worker
// rather than initialising beside it, and the window's thread never waits.
TEST_F(PreparedPortAudio, PlayRightAfterThePreparationBeganUsesIt)
{
    use_recording_device("raw");
    prepare_playback_output();
    int result = -1;
    EXPECT_EQ(play_in_main_loop(&result), FINISHED);
    EXPECT_EQ(result, PLAY_OK);
    EXPECT_GE(initialisations.load(), 1);
    wait_for_preparation();
    EXPECT_EQ(initialisations.load(), 2) << "PLAY initialised beside the preparation";
}

// STOP before any stream started, as when it follows PLAY at once: the
// line says so and gives the rate the noise was to play at, the device's.
TEST_F(PreparedPortAudio, EndlessNoiseStoppedBeforeItsStreamStartedSaysSo)
{
    use_alsa_config("pcm.rec { type file slave.pcm { type null } file \"" + recording_path() +
                    "\" format \"raw\" }\npcm.!default { type plug slave { pcm \"rec\" rate 48000 } }\n");
    NoiseChoice choice;
    choice.noise = NOISE_WHITE;
    set_playback_choice(choice);
    wait_for_stop = true;
    g_idle_add([](gpointer) -> gboolean {
        stop_playback_o(nullptr, nullptr);
        stop_asked = true;
        return G_SOURCE_REMOVE;
    }, nullptr);
    int result = -1;
    const std::string out = play_in_main_loop(&result);
    EXPECT_EQ(result, PLAY_OK);
    EXPECT_EQ(out, "\nplay_wave_file_o():  Endless white noise stopped before its stream started, at 48000 Hz\n");
    EXPECT_FALSE(last_playback_report()->stream_started);
    EXPECT_EQ(last_playback_report()->rate, 48000u);
    expect_everything_released();
}

}  // namespace
