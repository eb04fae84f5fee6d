// PLAY against noise files of unusual shapes, damaged, foreign or not files
// at all, each built here byte by byte. Every one must end in one console line,
// release everything, and leave the window as usable as before.
#include "gui_support.h"
#include "noise.h"
#include "playback.h"
#include "player_support.h"
#include "support.h"
#include "window.h"

#include <gtest/gtest.h>
#include <portaudio.h>

#include <cstring>
#include <functional>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Puts one odd file after another under the player's noise file name, plays it, and compares the
// result code, the console text and the sound that reached a recording device with what is
// expected. One table from bad_files drives two tests, the first calling play directly and the
// second clicking the buttons of a real window. In both, reset_case clears the last case's traces,
// make puts the new file in place, and check_heard judges the recording after playing. The cases
// share the file name and the recording, so that order must hold. Two more tests take an
// unreadable file and a time limit on a FIFO.
const char *const OPEN_FAILED = "\nplay_wave_file_o():  Error opening wave file\n";

std::string finished(unsigned frames)
{
    return "\nplay_wave_file_o():  PortAudio finished playing " + std::to_string(frames) + " noise frames!\n";
}

// A refused case has reaches_device false, rate 0 and heard empty; check_heard then looks at
// neither of the last two. An empty heard with reaches_device true means that the stream opened
// but must stay silent.
struct BadFile {
    const char *name;
    // Returns void because gtest's ASSERT macros, used in some of these functions, compile only
    // where nothing is returned.
    std::function<void()> make;  // puts the noise file (or what stands for it) in place
    int result;
    std::string line;
    bool reaches_device;
    uint32_t rate;                // the rate the stream was opened at
    std::vector<float> heard;     // what the device must receive between the silences
};

void put_file(const std::vector<unsigned char> &bytes)
{
    write_file_bytes(NOISE_FILE_NAME, bytes);
}

// Captures the layout by copy: the argument is usually a temporary, gone long before the case runs
// and the file is built.
std::function<void()> wav(const WavLayout &layout)
{
    return [layout] { put_file(build_wav(layout)); };
}

// Changes only the size stated in the header. The claim of 0x7ffffff0 bytes would be 536,870,908
// float frames, yet the case expects the 1000 really there.
WavLayout with_data_claim(WavLayout layout, int64_t claim)
{
    layout.claimed_data_size = claim;
    return layout;
}

// 1000 float samples fill 4000 bytes, so the data becomes 4001. The odd byte is no whole sample,
// and the expected count stays at 1000.
WavLayout with_extra_byte(WavLayout layout)
{
    layout.data.push_back(0x7f);
    return layout;
}

WavLayout with_chunk_before_data(WavLayout layout)
{
    put_tag(layout.chunks_before_data, "pnkx");
    // The chunk's size must match the body, as a reader uses it to step over to the data. Six is
    // even, so RIFF asks for no padding byte after it.
    put_le32(layout.chunks_before_data, 6);
    const char body[] = "abcdef";
    // Copies 6 of the array's 7 bytes, leaving out the string's terminating zero.
    layout.chunks_before_data.insert(layout.chunks_before_data.end(), body, body + 6);
    return layout;
}

// Both ends of the 16-bit range are here: -32768 must be heard as exactly -1.0, and 32767 as just
// under 1.0.
const int16_t PCM16[] = {1000, -32768, 32767, -1, 12345, 2};
// 8-bit WAV samples are unsigned with silence at 128, so 0 stands for -1.0, and 127 and 129 lie
// one step either side of silence.
const uint8_t PCM8[] = {200, 0, 255, 127, 129, 1};

WavLayout pcm16_file()
{
    WavLayout layout;
    layout.format_tag = 1;
    layout.bits_per_sample = 16;
    // The cast keeps the bit pattern, so -1 is stored as 0xffff and -32768 as 0x8000.
    for (int16_t v : PCM16)
        put_le16(layout.data, static_cast<uint16_t>(v));
    return layout;
}

std::vector<float> pcm16_heard()
{
    std::vector<float> out;
    // Dividing by a power of two is exact in a float for any 16-bit value, so the expected samples
    // carry no rounding of their own.
    for (int16_t v : PCM16)
        out.push_back(static_cast<float>(v) / 32768.0f);
    return out;
}

WavLayout pcm8_file()
{
    WavLayout layout;
    layout.format_tag = 1;
    layout.bits_per_sample = 8;
    layout.data.assign(PCM8, PCM8 + sizeof PCM8);
    return layout;
}

std::vector<float> pcm8_heard()
{
    std::vector<float> out;
    // The subtraction is done in int, so 200 gives 72 / 128 = 0.5625 and 0 gives -1.0 without
    // wrapping.
    for (uint8_t v : PCM8)
        out.push_back(static_cast<float>(v - 128) / 128.0f);
    return out;
}

const float INF = std::numeric_limits<float>::infinity();
const float QUIET_NAN = std::numeric_limits<float>::quiet_NaN();

// A FLAC whose header gives no length, as one written through a pipe has.
void put_flac_through_pipe()
{
    std::vector<unsigned char> raw;
    for (int16_t v : PCM16)
        put_le16(raw, static_cast<uint16_t>(v));
    write_file_bytes("pcm16.s16", raw);
    int status = 0;
    // Raw samples have no header, so the options must state their format. The last cat keeps sox's
    // output a pipe: redirected straight to a file, it could seek back and fill in the length.
    run_command(std::string("cat pcm16.s16 | sox -t raw -r 44100 -e signed -b 16 -c 1 - -t flac - | cat > ") +
                    NOISE_FILE_NAME,
                &status);
    ASSERT_EQ(status, 0) << "sox could not write the FLAC";
    // libsndfile wants the format field zero when it opens a file for reading.
    SF_INFO info = {};
    SNDFILE *check = sf_open(NOISE_FILE_NAME, SFM_READ, &info);
    ASSERT_NE(check, nullptr);
    sf_close(check);
    // SF_COUNT_MAX is how libsndfile reports an unknown length. Without this check the case could
    // quietly turn into an ordinary FLAC.
    ASSERT_EQ(info.frames, SF_COUNT_MAX) << "the FLAC's header states its length after all";
}

std::vector<unsigned char> text_bytes(const char *text)
{
    return std::vector<unsigned char>(text, text + std::strlen(text));
}

std::vector<unsigned char> truncated_header()
{
    std::vector<unsigned char> bytes = build_wav(float_file(1, 44100, ramp(100)));
    // The RIFF header takes 12 bytes and the format chunk's own header 8, so 30 bytes leave 10 of
    // the chunk's body and end midway through its byte rate field.
    bytes.resize(30);
    return bytes;
}

// NaN and infinite samples must be heard as 0.0 but still count as frames, hence finished(7) for
// seven samples of which only three are finite.
std::vector<BadFile> bad_files()
{
    return {
        {"a short file", wav(float_file(1, 44100, ramp(1000))), PLAY_OK, finished(1000), true, 44100, ramp(1000)},
        {"another rate", wav(float_file(1, 22050, ramp(2205))), PLAY_OK, finished(2205), true, 22050, ramp(2205)},
        {"an empty data chunk", wav(float_file(1, 44100, {})), PLAY_OK, finished(0), true, 44100, {}},
        {"a zero-length file", [] { put_file({}); }, PLAY_ERROR_OPEN_FILE, OPEN_FAILED, false, 0, {}},
        {"a header cut off in the format chunk", [] { put_file(truncated_header()); }, PLAY_ERROR_OPEN_FILE,
         OPEN_FAILED, false, 0, {}},
        {"a data size far beyond the file's end", wav(with_data_claim(float_file(1, 44100, ramp(1000)), 0x7ffffff0)),
         PLAY_OK, finished(1000), true, 44100, ramp(1000)},
        {"a data chunk with an odd byte count", wav(with_extra_byte(float_file(1, 44100, ramp(1000)))), PLAY_OK,
         finished(1000), true, 44100, ramp(1000)},
        {"an unknown chunk before the data", wav(with_chunk_before_data(float_file(1, 44100, ramp(1000)))),
         PLAY_OK, finished(1000), true, 44100, ramp(1000)},
        {"16-bit integer samples", wav(pcm16_file()), PLAY_OK, finished(6), true, 44100, pcm16_heard()},
        {"8-bit samples", wav(pcm8_file()), PLAY_OK, finished(6), true, 44100, pcm8_heard()},
        {"a stereo file", wav(float_file(2, 44100, ramp(2000))), PLAY_ERROR_CHANNELS,
         "\nplay_wave_file_o():  Error: noise file has 2 channels, only 1 can be played\n", false, 0, {}},
        {"8,000 samples per second", wav(float_file(1, 8000, ramp(800))), PLAY_OK, finished(800), true, 8000,
         ramp(800)},
        {"96,000 samples per second", wav(float_file(1, 96000, ramp(9600))), PLAY_OK, finished(9600), true, 96000,
         ramp(9600)},
        {"NaN and infinite samples", wav(float_file(1, 44100, {0.5f, QUIET_NAN, 0.25f, INF, -INF, -QUIET_NAN, 0.75f})),
         PLAY_OK, finished(7), true, 44100, {0.5f, 0.0f, 0.25f, 0.0f, 0.0f, 0.0f, 0.75f}},
        {"a file that is not audio", [] { put_file(text_bytes("Pink noise, as a text file.\n")); },
         PLAY_ERROR_OPEN_FILE, OPEN_FAILED, false, 0, {}},
        {"a directory in the file's place", [] { ASSERT_EQ(mkdir(NOISE_FILE_NAME, 0755), 0); },
         PLAY_ERROR_OPEN_FILE, OPEN_FAILED, false, 0, {}},
        {"a FIFO in the file's place", [] { ASSERT_EQ(mkfifo(NOISE_FILE_NAME, 0644), 0); }, PLAY_ERROR_OPEN_FILE,
         OPEN_FAILED, false, 0, {}},
        {"a link to a character device in the file's place",
         [] { ASSERT_EQ(symlink("/dev/zero", NOISE_FILE_NAME), 0); }, PLAY_ERROR_OPEN_FILE, OPEN_FAILED, false, 0, {}},
        {"a NaN as the very last sample", wav(float_file(1, 44100, {0.5f, 0.25f, QUIET_NAN})), PLAY_OK, finished(3),
         true, 44100, {0.5f, 0.25f, 0.0f}},
        {"a FLAC of unknown length, written through a pipe", put_flac_through_pipe, PLAY_OK, finished(6), true,
         44100, pcm16_heard()},
    };
}

void check_heard(const std::string &recording, const BadFile &c)
{
    if (!c.reaches_device) {
        EXPECT_FALSE(path_exists(recording)) << "something reached the device";
        return;
    }
    std::vector<unsigned char> recorded = read_file_bytes(recording);
    // Guards the reads below, which take the rate at byte 24 and the samples from byte 44 on.
    ASSERT_GE(recorded.size(), 44u);
    uint32_t rate;
    std::memcpy(&rate, recorded.data() + 24, sizeof rate);
    EXPECT_EQ(rate, c.rate);
    std::vector<float> output = floats_from_bytes(recorded, 44);
    if (c.heard.empty())
        EXPECT_EQ(leading_silence(output), output.size()) << "an empty file made sound";
    else
        expect_payload_then_silence(output, c.heard);
}

void reset_case(const std::string &recording)
{
    // Without this, a refused case would find the recording of the case before it and seem to have
    // reached the device.
    unlink(recording.c_str());
    unlink(NOISE_FILE_NAME);
    // unlink removes a file, a FIFO or a link itself, but not a directory, which needs rmdir.
    // Errors are ignored, since at least one of the calls normally finds nothing to remove.
    rmdir(NOISE_FILE_NAME);
}

class BadNoiseFile : public Player {};

TEST_F(BadNoiseFile, EachEndsInOneLineAndReleasesEverything)
{
    use_recording_device("wav");
    // In the program the toolkit made the main context, and its wakeup
    // descriptor, long before any click; it is not the player's to release.
    g_main_context_default();
    for (const BadFile &c : bad_files()) {
        SCOPED_TRACE(c.name);
        reset_case(recording_path());
        c.make();
        // Taken after make, so that only what play opens and fails to close can change the count.
        const int fds_before = count_open_fds();
        int result = -1;
        std::string out = play(&result);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(out, c.line);
        expect_everything_released();
        EXPECT_EQ(count_open_fds(), fds_before) << "a descriptor was left open";
        check_heard(recording_path(), c);
        EXPECT_TRUE(path_exists(NOISE_FILE_NAME)) << "the player removed what it could not play";
    }
}

// The same files clicked through the real window, one after another in one
// window: each leaves the buttons as they were, and GenNoise then works.
TEST_F(BadNoiseFile, TheWindowStaysUsableAfterEach)
{
    REQUIRE_DISPLAY();
    use_recording_device("wav");
    MainWindow w;
    build_main_window(&w, test_program());
    wait_until_shown(w.window);
    // At the top of the slider the file plays as it is, for the check of what was heard.
    gtk_range_set_value(GTK_RANGE(w.level_scale), 0.0);
    for (const BadFile &c : bad_files()) {
        SCOPED_TRACE(c.name);
        reset_case(recording_path());
        c.make();
        std::string out = capture_stdout([&] {
            click_and_finish(w.button_play);
        });
        EXPECT_EQ(out, c.line);
        expect_everything_released();
        EXPECT_FALSE(w.closed);
        // These three states together are the idle window: both starting buttons are live, and
        // STOP has nothing to stop.
        EXPECT_TRUE(gtk_widget_get_sensitive(w.button_gen));
        EXPECT_TRUE(gtk_widget_get_sensitive(w.button_play));
        EXPECT_FALSE(gtk_widget_get_sensitive(w.button_stop));
        check_heard(recording_path(), c);
    }
    // The loop clears up only before a case, so the last one's file is still there and must go
    // before GenNoise writes its own.
    reset_case(recording_path());
    std::string out = capture_stdout([&] { click_and_finish(w.button_gen); });
    EXPECT_NE(out.find("Return code 0"), std::string::npos) << out;
    // A 44-byte header, then 4 bytes for each sample.
    EXPECT_EQ(read_file_bytes(NOISE_FILE_NAME).size(), 44u + 4u * N_SAMPLES);
    gtk_widget_destroy(w.window);
}

// Root reads any file, so the unreadable case runs in a child that has
// given up root; as an ordinary user the child simply keeps its rights.
TEST_F(BadNoiseFile, AFileThatCannotBeReadIsReportedAsUnopenable)
{
    use_recording_device("wav");
    put_file(build_wav(float_file(1, 44100, ramp(100))));
    ASSERT_EQ(chmod(NOISE_FILE_NAME, 0), 0);
    // Other users need search permission on the directory; otherwise the child's open could fail
    // on the path and not on the file's own mode.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    // The child's expectations would not reach the parent, so its verdict travels as the exit
    // code: 0 for the right outcome, 1 for a wrong one, 90 if root could not be given up. The
    // group is changed first, because without root's user id it no longer could be.
    // Pa_GetDeviceCount returns paNotInitialized only when PortAudio has been shut down.
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                std::_Exit(90);
            int result = -1;
            std::string out = play(&result);
            bool released = Pa_GetDeviceCount() == paNotInitialized;
            std::_Exit(result == PLAY_ERROR_OPEN_FILE && out == OPEN_FAILED && released ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(path_exists(recording_path())) << "something reached the device";
}

// Opening a FIFO for reading waits for a writer that never comes.
TEST_F(BadNoiseFile, AFifoAtTheNameIsRefusedAtOnce)
{
    use_recording_device("wav");
    ASSERT_EQ(mkfifo(NOISE_FILE_NAME, 0644), 0);
    const gint64 started = g_get_monotonic_time();
    int result = -1;
    std::string out = play(&result);
    // The clock counts microseconds, so the limit is one second. It is checked only once play
    // returns: a player that blocked on the FIFO would hang here.
    EXPECT_LT(g_get_monotonic_time() - started, G_USEC_PER_SEC);
    EXPECT_EQ(result, PLAY_ERROR_OPEN_FILE);
    EXPECT_EQ(out, OPEN_FAILED);
}

}  // namespace
