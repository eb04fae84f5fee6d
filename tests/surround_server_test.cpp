// 5.1 and 7.1 through the sound server: the stream goes out in ALSA's
// order, the server maps its channels by position name onto a null sink
// whose channel map is in another order (WAV's), and the speaker named must
// be the sink's channel of that position, every other one silent.
#include "noise.h"
#include "playback.h"
#include "player_support.h"
#include "speakers.h"
#include "support.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t RATE = 44100;

pid_t spawn(const std::string &command)
{
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

// A null sink of the layout's channels in WAV's order (FL FR FC LFE RL RR
// SL SR), the default sink, recorded from its monitor in that order.
class SurroundSink {
public:
    SurroundSink(int channels, const std::string &path) : channels_(channels), path_(path)
    {
        const std::string map = channels == 6 ? "front-left,front-right,front-center,lfe,rear-left,rear-right"
                                              : "front-left,front-right,front-center,lfe,rear-left,rear-right,"
                                                "side-left,side-right";
        const std::string name = "surround" + std::to_string(channels);
        int status = 0;
        module_ = run_command("pactl load-module module-null-sink sink_name=" + name + " format=float32le rate=" +
                                  std::to_string(RATE) + " channels=" + std::to_string(channels) +
                                  " channel_map=" + map,
                              &status);
        run_command("pactl set-default-sink " + name, &status);
        const std::string stream_format = " --raw --format=float32le --rate=" + std::to_string(RATE) +
                                 " --channels=" + std::to_string(channels) + " --channel-map=" + map;
        keep_running_ = spawn("exec pacat -d " + name + stream_format + " /dev/zero");
        recorder_ = spawn("exec parec -d " + name + ".monitor" + stream_format + " --latency-msec=10 > '" + path_ + "'");
        for (int i = 0; i < 500 && read_file_bytes(path_).size() < RATE / 10 * 4 * channels_; ++i)
            g_usleep(10000);
    }
    ~SurroundSink()
    {
        kill(recorder_, SIGTERM);
        kill(keep_running_, SIGTERM);
        waitpid(recorder_, nullptr, 0);
        waitpid(keep_running_, nullptr, 0);
        int status = 0;
        run_command("pactl unload-module " + module_, &status);
    }
    size_t frames() const { return read_file_bytes(path_).size() / (4 * static_cast<size_t>(channels_)); }
    // Each channel's energy from frame `from` on.
    std::vector<double> energies(size_t from) const
    {
        const std::vector<float> all = floats_from_bytes(read_file_bytes(path_), 0);
        std::vector<double> sums(static_cast<size_t>(channels_), 0.0);
        for (size_t i = from * static_cast<size_t>(channels_); i < all.size(); ++i)
            sums[i % static_cast<size_t>(channels_)] += static_cast<double>(all[i]) * all[i];
        return sums;
    }

private:
    int channels_;
    std::string path_;
    std::string module_;
    pid_t keep_running_ = -1;
    pid_t recorder_ = -1;
};

// Moves to the next speaker once the callback has played a second: the
// stream's own progress, on a device paced in real time.
struct StepOnce {
    NoiseChoice next;
    bool stepped = false;
};

gboolean step_after_a_second(gpointer data)
{
    StepOnce *step = static_cast<StepOnce *>(data);
    const PlaybackProgress progress = playback_progress();
    if (!progress.running)
        return G_SOURCE_CONTINUE;
    if (progress.played < RATE)
        return G_SOURCE_CONTINUE;
    set_playback_choice(step->next);
    step->stepped = true;
    return G_SOURCE_REMOVE;
}

// A sound server of the test's own, which the system's ALSA configuration
// reaches through the pulse plugin, and a noise file of `frames` that never
// repeats, never zero.
class SurroundServer : public Player {
protected:
    unsigned seconds_allowed() const override { return 100; }

    void SetUp() override
    {
        Player::SetUp();
        server_.reset(new PrivateSoundServer);
        if (!server_->started()) {
            if (std::getenv("PINKNOISE_REQUIRE_SOUND_SERVER") != nullptr)
                FAIL() << "no sound server could be started";
            GTEST_SKIP() << "no sound server";
        }
        unsetenv("ALSA_CONFIG_PATH");
        set_playback_level_db(0.0);
    }

    void TearDown() override
    {
        server_.reset();
        Player::TearDown();
    }

    void write_noise_file(size_t frames, uint32_t seed)
    {
        std::vector<float> file(frames);
        for (float &v : file) {
            seed = seed * 1103515245u + 12345u;
            v = (static_cast<float>(static_cast<int32_t>(seed) >> 8) + 0.5f) / 8388608.0f * 0.3f;
        }
        write_file_bytes(NOISE_FILE_NAME, build_wav(float_file(1, RATE, file)));
    }

private:
    std::unique_ptr<PrivateSoundServer> server_;
};

}  // namespace

TEST_F(SurroundServer, TheSpeakerNamedIsThePositionThatSounds)
{
    write_noise_file(RATE / 2, 7);
    const struct {
        NoiseSpeakers layout;
        std::vector<std::pair<const char *, int>> speakers;  // the word, the sink's channel
    } layouts[] = {
        {SPEAKERS_5_1,
         {{"front-left", 0}, {"front-right", 1}, {"center", 2}, {"lfe", 3}, {"surround-left", 4},
          {"surround-right", 5}}},
        {SPEAKERS_7_1,
         {{"front-left", 0}, {"front-right", 1}, {"center", 2}, {"lfe", 3}, {"rear-left", 4}, {"rear-right", 5},
          {"side-left", 6}, {"side-right", 7}}},
    };
    for (const auto &l : layouts) {
        SCOPED_TRACE(noise_speakers_name(l.layout));
        SurroundSink sink(noise_channels(l.layout), dir + "/sink.raw");
        for (const auto &s : l.speakers) {
            SCOPED_TRACE(s.first);
            NoiseChoice choice;
            choice.speakers = l.layout;
            ASSERT_TRUE(parse_speaker_choice(s.first, &choice));
            set_playback_choice(choice);
            const size_t before = sink.frames();
            int result = -1;
            const std::string out = play(&result);
            ASSERT_EQ(result, PLAY_OK) << out;
            // The server buffers ahead of what the stream's clock says.
            g_usleep(400000);
            const std::vector<double> energy = sink.energies(before);
            double all = 0;
            for (double e : energy)
                all += e;
            ASSERT_GT(energy[static_cast<size_t>(s.second)], 0.0) << "the sink's channel stayed silent";
            for (size_t ch = 0; ch < energy.size(); ++ch) {
                if (static_cast<int>(ch) != s.second) {
                    EXPECT_LT(energy[ch], 1e-9 * all) << "the sink's channel " << ch << " sounds";
                }
            }
        }
    }
}

// The next speaker while the noise plays: the stream stays open, the one
// that sounded fades out over its fade and then the next fades in, never
// both at once.
TEST_F(SurroundServer, TheNextSpeakerFadesOverInTheStream)
{
    write_noise_file(3 * RATE, 11);
    SurroundSink sink(6, dir + "/sink.raw");
    NoiseChoice choice;
    choice.speakers = SPEAKERS_5_1;
    ASSERT_TRUE(parse_speaker_choice("front-left", &choice));
    set_playback_choice(choice);
    StepOnce step;
    step.next = choice;
    step.next.speaker = walk_step(layout_row(SPEAKERS_5_1), choice.speaker, 1);
    ASSERT_STREQ(speaker_choice_word(step.next), "center");
    g_timeout_add(5, step_after_a_second, &step);
    const size_t before = sink.frames();
    int result = -1;
    const std::string out = play_in_main_loop(&result);
    ASSERT_EQ(result, PLAY_OK) << out;
    ASSERT_TRUE(step.stepped);
    g_usleep(400000);
    set_playback_choice(NoiseChoice());
    // The sink's front left (0), then its centre (2).
    const std::vector<float> all = floats_from_bytes(read_file_bytes(dir + "/sink.raw"), 0);
    const size_t frames = all.size() / 6;
    size_t last_left = 0, first_centre = frames, both = 0, others = 0;
    for (size_t i = before; i < frames; ++i) {
        const float left = all[6 * i], centre = all[6 * i + 2];
        if (left != 0.0f)
            last_left = i;
        if (centre != 0.0f && first_centre == frames)
            first_centre = i;
        both += left != 0.0f && centre != 0.0f;
        for (int ch : {1, 3, 4, 5})
            others += all[6 * i + static_cast<size_t>(ch)] != 0.0f;
    }
    ASSERT_LT(first_centre, frames) << "the centre never sounded";
    EXPECT_EQ(both, 0u) << "two speakers sounded at once";
    EXPECT_EQ(others, 0u) << "another speaker sounded";
    EXPECT_LT(last_left, first_centre);
    // A stream opened again would leave tens of milliseconds of silence.
    EXPECT_LE(first_centre - last_left, 4u) << "a gap between the speakers";
    // The front left's fade falls in a straight line: its last tenth is far
    // quieter than as much before the fade began.
    double fading = 0, steady = 0;
    for (size_t i = last_left - 44; i <= last_left; ++i)
        fading += static_cast<double>(all[6 * i]) * all[6 * i];
    for (size_t i = last_left - 441 - 441; i < last_left - 441; ++i)
        steady += static_cast<double>(all[6 * i]) * all[6 * i];
    EXPECT_LT(fading / 45.0, 0.05 * steady / 441.0) << "the front left stopped without its fade";
}
