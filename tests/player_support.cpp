/*
 * Points ALSA at a configuration written for each test, so that playback can land in a plain file
 * or in a pipe that a reader thread drains. That thread stops at a chosen byte count and queues
 * the test's action on the main loop; the gate's lock guards the counts and bytes both sides use.
 * Free functions run playback, decode recordings, compare samples and time standard output through
 * a second reader thread. Limits on time and file size are set before the test body, and the gate
 * is taken down before the base fixture.
 */
#include "player_support.h"

#include "noise.h"
#include "playback.h"
#include "console.h"
#include "support.h"
#include "threads.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <portaudio.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs as a signal handler, so it keeps to write and _exit, which are allowed there; stdio could
// deadlock on a lock the interrupted code holds. No destructor or TearDown runs after it.
static void give_up_on_the_test(int signal_number)
{
    (void)signal_number;
    const char message[] = "\nthe test ran past its time: a playback that never ends?\n";
    if (write(STDERR_FILENO, message, sizeof message - 1) < 0)
        _exit(3);
    _exit(3);
}

void Player::SetUp()
{
    InTempDir::SetUp();
    // Writes past the limit fail (instead of the signal ending the test).
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit changes. The hard one stays as it was, which lets
    // grow_noise_file_sparsely lift the limit for a moment.
    limit.rlim_cur = RECORDING_LIMIT_BYTES;
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGALRM, give_up_on_the_test);
    alarm(seconds_allowed());
}

void Player::TearDown()
{
    alarm(0);
    // Needs dir for the pipe's path, so it comes before the base's TearDown.
    end_gate();
    InTempDir::TearDown();
}

void Player::end_gate()
{
    if (gate.reading) {
        // Set before the lock is taken: a reader about to wait sees it in its predicate, and one
        // already waiting is woken by the notify. One in poll sees it after 20 ms at most.
        gate.quit = true;
        {
            std::lock_guard<std::mutex> hold(gate.lock);
            gate.moved.notify_all();
        }
        pthread_join(gate.reader, nullptr);
    }
    // Closed only after the join, because the reader polls and reads this descriptor until it
    // ends.
    if (gate.fd >= 0)
        close(gate.fd);
    gate.fd = -1;
    gate.reading = false;
    gate.quit = false;
    gate.bytes.clear();
    gate.taken = gate.hold_at = 0;
    gate.holding = false;
    // A name left behind would make the next open_gate fail in mkfifo.
    unlink(recording_path().c_str());
}

// On the main loop, with the device held: the test's action, then the
// reader goes on.
static gboolean run_gate_action(gpointer data)
{
    DeviceGate *gate = static_cast<DeviceGate *>(data);
    // Runs without the lock, so the action may call gated_bytes(), which takes it. The reader
    // stays parked because holding is still true.
    const uint64_t next = gate->action(gate->action_data);
    std::lock_guard<std::mutex> hold(gate->lock);
    // A count already reached makes the reader stop again at once and queue the action again; 0 or
    // a larger count lets more bytes through.
    gate->hold_at = next;
    gate->holding = false;
    gate->moved.notify_all();
    return G_SOURCE_REMOVE;
}

static void *read_gate(void *data)
{
    DeviceGate *gate = static_cast<DeviceGate *>(data);
    unsigned char buffer[4096];
    while (!gate->quit.load()) {
        size_t wanted = sizeof buffer;
        {
            std::unique_lock<std::mutex> hold(gate->lock);
            if (gate->hold_at != 0 && gate->taken >= gate->hold_at && !gate->holding) {
                // Set under the lock along with the queuing, so one stop queues one action,
                // however often the wait below wakes.
                gate->holding = true;
                g_idle_add(run_gate_action, gate);
            }
            gate->moved.wait(hold, [gate] { return !gate->holding || gate->quit.load(); });
            // Shortens the read so that it cannot pass hold_at: with hold_at 10000, full reads of
            // 4096 and 4096 leave 1808 for the third, and the next pass holds at exactly 10000.
            if (gate->hold_at != 0 && gate->taken < gate->hold_at && gate->hold_at - gate->taken < wanted)
                wanted = static_cast<size_t>(gate->hold_at - gate->taken);
        }
        // Waits without the lock, so played() and the action can get in. The timeout leads back to
        // the quit test, and ready data keeps the read below from blocking with the lock held.
        struct pollfd ready = {gate->fd, POLLIN, 0};
        if (poll(&ready, 1, 20) <= 0)
            continue;
        // Read under the lock: whoever holds it sees every byte read so far.
        std::lock_guard<std::mutex> hold(gate->lock);
        const ssize_t got = read(gate->fd, buffer, wanted);
        if (got <= 0)
            continue;
        // Counts every byte read, even those past the recording limit; a chunk that would cross
        // the limit is left out of bytes whole.
        gate->taken += static_cast<uint64_t>(got);
        if (gate->bytes.size() + static_cast<size_t>(got) <= RECORDING_LIMIT_BYTES)
            gate->bytes.insert(gate->bytes.end(), buffer, buffer + got);
    }
    return nullptr;
}

void Player::use_gated_device(uint64_t bytes, uint64_t (*action)(void *data), void *data)
{
    // The pipe must exist before a configuration names its path, or the file plugin could create
    // an ordinary file there.
    open_gate(bytes, action, data);
    use_recording_device("raw");
}

void Player::open_gate(uint64_t bytes, uint64_t (*action)(void *data), void *data)
{
    end_gate();
    ASSERT_EQ(mkfifo(recording_path().c_str(), 0600), 0);
    // Read and write: the plugin's opens never wait, and its closes between
    // streams are no end.
    gate.fd = open(recording_path().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(gate.fd, 0);
    gate.hold_at = bytes;
    gate.action = action;
    gate.action_data = data;
    gate.reading = start_thread(&gate.reader, read_gate, &gate);
    ASSERT_TRUE(gate.reading);
}

std::vector<unsigned char> Player::gated_recording()
{
    played();  // the pipe read to its end
    std::lock_guard<std::mutex> hold(gate.lock);
    return gate.bytes;
}

uint64_t Player::gated_bytes()
{
    std::lock_guard<std::mutex> hold(gate.lock);
    return gate.taken;
}

void Player::use_alsa_config(const std::string &text)
{
    hide_sound_server();
    // A file of its own for each configuration: one rewritten in place may
    // be read half-written, or taken by ALSA for the one it already read
    // (same file, same second), by an initialisation still on its way.
    static int configurations = 0;
    std::string conf = dir + "/alsa-test-" + std::to_string(++configurations) + ".conf";
    write_file_bytes(conf, std::vector<unsigned char>(text.begin(), text.end()));
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
}

void Player::use_alsa_default(const std::string &definition)
{
    // The exclamation mark replaces an earlier default instead of merging with it; use_no_device,
    // for one, yields "pcm.!default { type hw card 7 }".
    use_alsa_config("pcm.!default { " + definition + " }\n");
}

void Player::use_16_bit_recording_device()
{
    // The recording holds two bytes a sample, so played(), which reads floats, does not fit it.
    use_alsa_config("pcm.rec { type file slave.pcm { type null } file \"" + recording_path() +
                    "\" format \"raw\" }\n"
                    "pcm.!default { type linear slave { pcm \"rec\" format S16_LE } }\n");
}

void Player::use_recording_device(const char *format)
{
    use_alsa_default("type file slave.pcm { type null } file \"" + recording_path() + "\" format \"" + format + "\"");
}

void Player::hide_sound_server()
{
    std::string runtime = dir + "/runtime";
    mkdir(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("PULSE_SERVER", "unix:/nonexistent", 1);
}

void Player::use_no_device()
{
    // A card the machine does not have. (PortAudio asserts on a
    // configuration without any device definition.)
    use_alsa_default("type hw card 7");
}

std::vector<float> Player::played()
{
    if (gate.reading) {
        // What the device still has in the pipe is read first.
        for (int i = 0; i < 5000; ++i) {
            {
                // Bytes go from the pipe into gate.bytes under this same lock, so a pipe found
                // empty here means that none is on its way in the reader's buffer.
                std::lock_guard<std::mutex> hold(gate.lock);
                int pending = 0;
                if (ioctl(gate.fd, FIONREAD, &pending) != 0 || pending == 0)
                    return floats_from_bytes(gate.bytes, 0);
                // A held reader takes nothing until the main loop has run the action, and waiting
                // here does not run that loop.
                if (gate.holding)
                    break;
            }
            g_usleep(1000);
        }
        ADD_FAILURE() << "the gated device's pipe was never read to its end";
        std::lock_guard<std::mutex> hold(gate.lock);
        return floats_from_bytes(gate.bytes, 0);
    }
    return floats_from_bytes(read_file_bytes(recording_path()), 0);
}

std::string play(int *result)
{
    return capture_stdout([&] { *result = play_wave_file_o(nullptr, nullptr); });
}

struct LoopedPlay {
    GMainLoop *loop;
    int result;
};

static void end_looped_play(const PlaybackReport *report, void *data)
{
    LoopedPlay *play = static_cast<LoopedPlay *>(data);
    play->result = report->result;
    g_main_loop_quit(play->loop);
}

std::string play_in_main_loop(int *result)
{
    return capture_stdout([&] {
        LoopedPlay looped{g_main_loop_new(nullptr, FALSE), -1};
        looped.result = start_playback(end_looped_play, &looped);
        // A start that fails gives its code as the result and skips the loop, which only
        // end_looped_play would quit.
        if (looped.result == PLAY_OK)
            g_main_loop_run(looped.loop);
        g_main_loop_unref(looped.loop);
        *result = looped.result;
    });
}

Recording read_recording(const std::string &path)
{
    const std::vector<uint8_t> bytes = read_file_bytes(path);
    Recording r;
    // A file too short for the header gives an empty Recording with rate and channels 0.
    if (bytes.size() < 44)
        return r;
    std::memcpy(&r.channels, &bytes[22], 2);
    std::memcpy(&r.rate, &bytes[24], 4);
    // Counted from the file's length, not from the header's size field: 54 bytes give two floats,
    // and the last two bytes are dropped.
    r.samples.resize((bytes.size() - 44) / 4);
    std::memcpy(r.samples.data(), &bytes[44], r.samples.size() * 4);
    return r;
}

size_t first_sound(const Recording &r)
{
    // Avoids dividing by zero for an empty Recording. In stereo, a first nonzero sample at index 7
    // lies in frame 3.
    const size_t channels = r.channels > 0 ? r.channels : 1;
    for (size_t i = 0; i < r.samples.size(); ++i)
        if (r.samples[i] != 0.0f)
            return i / channels;
    return r.samples.size() / channels;
}

// A payload that itself begins with 0.0 would have its start counted as silence, so compared
// samples must begin with a nonzero one.
size_t leading_silence(const std::vector<float> &output)
{
    size_t i = 0;
    while (i < output.size() && output[i] == 0.0f)
        ++i;
    return i;
}

void expect_payload_then_silence(const std::vector<float> &output, const std::vector<float> &samples)
{
    size_t start = leading_silence(output);
    // Must stop the check when the output is short, since memcmp reads samples.size() floats from
    // start on.
    ASSERT_GE(output.size(), start + samples.size()) << "not everything was played";
    EXPECT_EQ(std::memcmp(output.data() + start, samples.data(), samples.size() * sizeof(float)), 0)
        << "played samples differ from the file's";
    for (size_t i = start + samples.size(); i < output.size(); ++i)
        ASSERT_EQ(output[i], 0.0f) << "sound after the last sample, at " << i;
    // The stream goes on only until the last sample has surely been heard.
    EXPECT_LE(output.size() - start - samples.size(), 5u * 44100u) << "the stream went on long after the last sample";
}

void expect_everything_released()
{
    EXPECT_EQ(Pa_GetDeviceCount(), paNotInitialized) << "the audio library is still initialised";
    DIR *fds = opendir("/proc/self/fd");
    ASSERT_NE(fds, nullptr);
    while (struct dirent *entry = readdir(fds)) {
        char target[4096] = {};
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // readlink adds no terminator; the zeroed buffer and the spared last byte provide it. The
        // entries "." and ".." are no links, so they fail here and are skipped.
        if (readlink(link.c_str(), target, sizeof target - 1) > 0) {
            EXPECT_EQ(std::strstr(target, NOISE_FILE_NAME), nullptr) << "still open: " << target;
        }
    }
    closedir(fds);
}

// Climbs from 0.25 in steps of 0.002 and starts over every 1000 samples: index 500 gives 1.25,
// index 999 gives 2.248.
std::vector<float> ramp(size_t count)
{
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = 0.25f + static_cast<float>(i % 1000) / 500.0f;
    return samples;
}

WavLayout float_file(uint16_t channels, uint32_t rate, const std::vector<float> &samples)
{
    WavLayout layout;
    layout.channels = channels;
    layout.sample_rate = rate;
    layout.data = float_bytes(samples);
    return layout;
}

PrivateSoundServer::PrivateSoundServer()
{
    int status = 0;
    std::string out = run_command("bash '" SOUND_SERVER_SCRIPT "' start", &status);
    const size_t at = out.find("PINKNOISE_SOUND_RUNTIME=");
    if (status != 0 || at == std::string::npos)
        return;
    runtime_ = out.substr(at + std::strlen("PINKNOISE_SOUND_RUNTIME="));
    // The path is taken to the end of the output, so the script must print it last. If only blanks
    // follow the name, runtime_ becomes empty and started() is false.
    runtime_.erase(runtime_.find_last_not_of(" \n") + 1);
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
}

PrivateSoundServer::~PrivateSoundServer()
{
    if (zeros_ > 0) {
        kill(zeros_, SIGTERM);
        waitpid(zeros_, nullptr, 0);
    }
    int status = 0;
    // The server can act on a stop request only while it runs, hence SIGCONT before the script.
    if (!runtime_.empty()) {
        // A test that stalled it may have failed before it let it go on.
        kill(pid(), SIGCONT);
        run_command("PINKNOISE_SOUND_RUNTIME='" + runtime_ + "' bash '" SOUND_SERVER_SCRIPT "' stop", &status);
    }
}

pid_t PrivateSoundServer::pid() const
{
    const std::vector<unsigned char> text = read_file_bytes(runtime_ + "/pid");
    return static_cast<pid_t>(std::atol(std::string(text.begin(), text.end()).c_str()));
}

// The stream has no end of its own; the destructor kills and reaps it. The wait gives up silently
// after 500 tries, and any stream listed as protocol-native satisfies it.
void PrivateSoundServer::keep_sink_running()
{
    zeros_ = fork();
    if (zeros_ == 0) {
        execlp("pacat", "pacat", "--raw", "--format=float32le", "--channels=1", "--rate=44100", "/dev/zero",
               static_cast<char *>(nullptr));
        _exit(127);
    }
    // Under way once the server lists it.
    for (int i = 0; i < 500; ++i) {
        int status = 0;
        if (run_command("pactl list short sink-inputs 2>/dev/null", &status).find("protocol-native") !=
            std::string::npos)
            break;
        g_usleep(10000);
    }
}

// Fills text and arrivals without a lock, so they may be read only after finish_timed_output has
// joined this thread.
static void *read_timed_output(void *data)
{
    TimedOutput *out = static_cast<TimedOutput *>(data);
    char buffer[4096];
    ssize_t got;
    while ((got = read(out->read_fd, buffer, sizeof buffer)) > 0) {
        out->text.append(buffer, static_cast<size_t>(got));
        out->arrivals.emplace_back(g_get_monotonic_time(), out->text.size());
    }
    return nullptr;
}

void start_timed_output(TimedOutput *out)
{
    // Text still buffered from before must go to the old output, or it would be timed as the
    // test's own.
    std::fflush(stdout);
    console_flush(5000);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    out->read_fd = ends[0];
    out->saved_fd = dup(STDOUT_FILENO);
    dup2(ends[1], STDOUT_FILENO);
    // Leaves standard output as this process's only write end, so restoring it later gives the
    // reader its end of file. A child still holding the pipe would keep the join waiting.
    close(ends[1]);
    out->reading = start_thread(&out->reader, read_timed_output, out);
    ASSERT_TRUE(out->reading);
}

void finish_timed_output(TimedOutput *out)
{
    std::fflush(stdout);
    console_flush(5000);
    // The last writer goes: the reader sees the end.
    dup2(out->saved_fd, STDOUT_FILENO);
    close(out->saved_fd);
    if (out->reading)
        pthread_join(out->reader, nullptr);
    close(out->read_fd);
    out->reading = false;
}

int64_t timed_output_arrival(const TimedOutput &out, const std::string &what)
{
    const size_t at = out.text.find(what);
    if (at == std::string::npos)
        return -1;
    // Takes the first read that completes the text: after "ab" and then "cdef", the lengths are 2
    // and 6, and "bc" ends at 3, so it gets the second time.
    for (const auto &arrival : out.arrivals)
        if (arrival.second >= at + what.size())
            return arrival.first;
    return -1;
}

void write_sparse_16_bit_file(uint64_t frames)
{
    WavLayout layout;
    layout.format_tag = 1;
    layout.bits_per_sample = 16;
    layout.claimed_data_size = static_cast<int64_t>(frames * 2);
    std::vector<unsigned char> header = build_wav(layout);
    // The hole is not in header, so its size is added here: a 44-byte header and 1000 frames give
    // 2036, stored low byte first as F4 07 00 00.
    const uint64_t riff_size = header.size() - 8 + frames * 2;
    for (int i = 0; i < 4; ++i)
        header[4 + i] = static_cast<unsigned char>(riff_size >> (8 * i));
    write_file_bytes(NOISE_FILE_NAME, header);
    ASSERT_TRUE(grow_noise_file_sparsely(header.size() + frames * 2));
}

bool grow_noise_file_sparsely(uint64_t size)
{
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    const rlim_t recording_limit = limit.rlim_cur;
    // A process may raise its soft limit up to the hard one without privileges; truncate would
    // otherwise fail beyond the recording limit.
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_FSIZE, &limit);
    const bool grown = truncate(NOISE_FILE_NAME, static_cast<off_t>(size)) == 0;
    limit.rlim_cur = recording_limit;
    setrlimit(RLIMIT_FSIZE, &limit);
    return grown;
}
