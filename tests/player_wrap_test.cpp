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
#include <chrono>
#include <condition_variable>
#include <mutex>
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
sf_count_t __real_sf_readf_float(SNDFILE *file, float *samples, sf_count_t frames);
}

namespace {

// Counted on the worker thread, read after the handler has joined it.
std::atomic<int> stops, aborts, closes;
std::atomic<bool> close_fails;
std::atomic<gint64> started_at;
std::atomic<size_t> largest_mapping;
std::atomic<bool> growth_fails;

// Where a wrapped call waits until the test lets it go on; a hold nobody
// ends gives up in seconds.
struct Gate {
    std::atomic<bool> held{false};
    bool may_go_on = false;
};
// The standard library's, whose locks ThreadSanitizer sees.
std::mutex gate_lock;
std::condition_variable gate_opened;

void wait_at(Gate *gate)
{
    std::unique_lock<std::mutex> hold(gate_lock);
    gate->held = true;
    gate_opened.wait_for(hold, std::chrono::seconds(10), [gate] { return gate->may_go_on; });
}

void let_go(Gate *gate)
{
    std::lock_guard<std::mutex> hold(gate_lock);
    gate->may_go_on = true;
    gate_opened.notify_all();
}

// The decoder held once it has read this many frames (0: never).
std::atomic<sf_count_t> hold_decoder_at{0};
std::atomic<sf_count_t> decoded_frames{0};
Gate decoder_gate;

// The next Pa_CloseStream held: a change of choice caught between the old
// stream's end and the new one's start.
std::atomic<bool> hold_next_close{false};
Gate close_gate;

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
    if (hold_next_close.exchange(false))
        wait_at(&close_gate);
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

// The decode thread's reads, held at a frame for a test that acts while
// the file is still being decoded.
sf_count_t __wrap_sf_readf_float(SNDFILE *file, float *samples, sf_count_t frames)
{
    const sf_count_t hold = hold_decoder_at.load();
    if (hold > 0 && decoded_frames.load() >= hold)
        wait_at(&decoder_gate);
    const sf_count_t got = __real_sf_readf_float(file, samples, frames);
    if (got > 0)
        decoded_frames += got;
    return got;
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

namespace {

// A FLAC of `seconds` at 8 kHz whose samples are never zero.
void write_long_flac(unsigned seconds)
{
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE *file = sf_open(NOISE_FILE_NAME, SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<short> second(8000);
    for (unsigned s = 0; s < seconds; ++s) {
        for (size_t i = 0; i < second.size(); ++i)
            second[i] = static_cast<short>(1 + (s * 8000 + i) % 2000);
        ASSERT_EQ(sf_writef_short(file, second.data(), static_cast<sf_count_t>(second.size())),
                  static_cast<sf_count_t>(second.size()));
    }
    sf_close(file);
}

struct WidePlay {
    GMainLoop *loop = nullptr;
    PlaybackReport report;
};

void wide_play_ended(const PlaybackReport *report, void *data)
{
    WidePlay *play = static_cast<WidePlay *>(data);
    play->report = *report;
    g_main_loop_quit(play->loop);
}

// The decoder is held and Wide has played far enough to tell: STOP, and
// the decoder let go so that the worker can end.
gboolean stop_at_the_decoders_hold(gpointer)
{
    if (!decoder_gate.held || playback_progress().played < 50u * 8000u)
        return G_SOURCE_CONTINUE;
    stop_playback_o(nullptr, nullptr);
    let_go(&decoder_gate);
    return G_SOURCE_REMOVE;
}

}  // namespace

// Wide on a long FLAC, chosen while it is being decoded: the right
// speaker's read point, half the file on, lies beyond what the decoder has
// read, and nothing undecoded may be played on either speaker. Held at two
// minutes of a five-minute file, the decoder cannot have come that far.
TEST_F(PlayerCalls, WideOnALongFlacChosenDuringItsDecodePlaysOnlyWhatIsDecoded)
{
    use_alsa_default("type file slave.pcm { type null } file \"" + recording_path() + "\" format \"wav\"");
    write_long_flac(300);
    // Wide is asked for as PLAY starts. Mostly the worker opens Wide's
    // stream at once; on a busy machine it may open the one channel first
    // and the unpaced device play that up to the decoder's hold before the
    // change, which leaves Wide too little to tell: such a run is made
    // again. What Wide plays is held to the decoded part in every run.
    const int MOST_RUNS = 5;
    for (int run = 1;; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        set_playback_choice(NoiseChoice());
        decoded_frames = 0;
        hold_decoder_at = 121 * 8000;
        WidePlay play;
        play.loop = g_main_loop_new(nullptr, FALSE);
        int started = -1;
        const std::string out = capture_stdout([&] {
            started = start_playback(wide_play_ended, &play);
            NoiseChoice wide;
            wide.speakers = SPEAKERS_WIDE;
            set_playback_choice(wide);
            if (started == PLAY_OK) {
                g_timeout_add(1, stop_at_the_decoders_hold, nullptr);
                g_main_loop_run(play.loop);
            }
        });
        g_main_loop_unref(play.loop);
        let_go(&decoder_gate);
        ASSERT_EQ(started, PLAY_OK);
        EXPECT_EQ(play.report.outcome, PLAY_OUTCOME_STOPPED) << out;
        // The device's file holds the last stream.
        const std::vector<unsigned char> bytes = read_file_bytes(recording_path());
        ASSERT_GT(bytes.size(), 44u);
        uint16_t channels = 0;
        std::memcpy(&channels, &bytes[22], 2);
        if ((play.report.choice.speakers != SPEAKERS_WIDE || channels != 2) && run < MOST_RUNS)
            continue;
        EXPECT_EQ(play.report.choice.speakers, SPEAKERS_WIDE);
        ASSERT_EQ(channels, 2);
        const std::vector<float> frames = floats_from_bytes(bytes, 44);
        size_t both = 0;
        for (size_t i = 0; i + 1 < frames.size(); i += 2) {
            ASSERT_FALSE(frames[i] != 0.0f && frames[i + 1] == 0.0f)
                << "frame " << i / 2 << ": the left speaker sounds and the right plays what was not decoded";
            ASSERT_FALSE(frames[i] == 0.0f && frames[i + 1] != 0.0f) << "frame " << i / 2;
            if (frames[i] != 0.0f)
                ++both;
        }
        if (both <= 40u * 8000u && run < MOST_RUNS)
            continue;
        EXPECT_GT(both, 40u * 8000u) << "Wide played too little to tell";
        break;
    }
    set_playback_choice(NoiseChoice());
}

namespace {

struct ChangeWatch {
    GMainLoop *loop = nullptr;
    int phase = 0;
    NoiseChoice asked_at_once;    // progress's choice just after the change was asked for
    NoiseChoice while_switching;  // while the old stream is being closed
    NoiseChoice once_sounding;    // when the news came that the new one sounds
    int news = 0;
    PlaybackReport report;
};

void change_sounds(void *data)
{
    ChangeWatch *watch = static_cast<ChangeWatch *>(data);
    ++watch->news;
    watch->once_sounding = playback_progress().choice;
    stop_playback_o(nullptr, nullptr);
}

void change_ended(const PlaybackReport *report, void *data)
{
    ChangeWatch *watch = static_cast<ChangeWatch *>(data);
    watch->report = *report;
    g_main_loop_quit(watch->loop);
}

gboolean follow_the_change(gpointer data)
{
    ChangeWatch *watch = static_cast<ChangeWatch *>(data);
    if (watch->phase == 0 && playback_progress().played > 0) {
        hold_next_close = true;
        NoiseChoice brown;
        brown.noise = NOISE_BROWN;
        set_playback_choice(brown);
        watch->asked_at_once = playback_progress().choice;
        watch->phase = 1;
    } else if (watch->phase == 1 && close_gate.held) {
        watch->while_switching = playback_progress().choice;
        let_go(&close_gate);
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

// The progress says what sounds, not what is wanted: a change of colour
// while it plays is the old colour until the old stream has gone and the
// new one sounds, which the playback then tells the main context.
TEST_F(PlayerCalls, TheProgressSaysWhatSoundsWhileAChangeIsUnderWay)
{
    NoiseChoice pink;
    pink.noise = NOISE_PINK;
    set_playback_choice(pink);
    ChangeWatch watch;
    watch.loop = g_main_loop_new(nullptr, FALSE);
    PlaybackNews news;
    news.sounding = change_sounds;
    int started = -1;
    const std::string out = capture_stdout([&] {
        started = start_playback(change_ended, &watch, &news);
        if (started == PLAY_OK) {
            g_timeout_add(1, follow_the_change, &watch);
            g_main_loop_run(watch.loop);
        }
    });
    g_main_loop_unref(watch.loop);
    let_go(&close_gate);
    ASSERT_EQ(started, PLAY_OK);
    EXPECT_EQ(watch.asked_at_once.noise, NOISE_PINK) << "the progress said what is wanted, not what sounds";
    EXPECT_EQ(watch.while_switching.noise, NOISE_PINK) << "the old stream was still being closed";
    EXPECT_EQ(watch.news, 1);
    EXPECT_EQ(watch.once_sounding.noise, NOISE_BROWN);
    EXPECT_EQ(watch.report.choice.noise, NOISE_BROWN);
    EXPECT_EQ(watch.report.outcome, PLAY_OUTCOME_STOPPED) << out;
}
