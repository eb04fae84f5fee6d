// What the player tests share: the devices they play to and the checks
// that a run left nothing behind.
#pragma once

#include "temp_dir_fixture.h"

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// What a test's recording device may write, at the most: a playback that
// never ends fills no disk.
constexpr unsigned long RECORDING_LIMIT_BYTES = 256ul << 20;

// A recording device that the test paces: ALSA's file plugin writes into a
// pipe, and a thread of the test's reads it only as far as the test lets
// it, so that the playback reaches a moment by the device's own clock and
// waits there, however late the test's thread comes. Frames are counted as
// the device took them (the library's leading silence included).
struct DeviceGate {
    std::string fifo;
    int fd = -1;
    pthread_t reader{};
    bool reading = false;
    std::atomic<bool> quit{false};
    std::mutex lock;
    std::condition_variable moved;
    std::vector<unsigned char> bytes;  // what the device took, up to the recording limit
    uint64_t taken = 0;                // bytes read in all
    uint64_t hold_at = 0;              // the reader stops here until released; 0: it never stops
    bool holding = false;
    // Run on the main loop with the device held at hold_at: returns the next
    // byte to hold at (0: none), after which the device goes on.
    uint64_t (*action)(void *data) = nullptr;
    void *action_data = nullptr;
};

class Player : public InTempDir {
protected:
    // A playback that never ends fails the test within this time, instead
    // of running into the test runner's limit.
    virtual unsigned seconds_allowed() const { return 20; }

    void SetUp() override;
    void TearDown() override;

    // The default device records everything it is given into
    // recording_path(), unpaced. Each test runs in a process of its own, so
    // the audio library reads this configuration afresh.
    void use_recording_device(const char *format);

    // A sound server that the test command started must not take the
    // default device away from the one under test.
    void hide_sound_server();

    // No ALSA device at all (not even the sound server's), no reachable
    // sound server, no JACK.
    void use_no_device();

    // Makes definition the only ALSA device, the default, in a
    // configuration of the test's own without the system's, so PortAudio
    // probes no sound server plugin either.
    void use_alsa_default(const std::string &definition);

    // The whole ALSA configuration, in a file of the test's own.
    void use_alsa_config(const std::string &text);

    // The default device takes only 16-bit integers, which PortAudio then
    // converts to itself, and records them into recording_path().
    void use_16_bit_recording_device();

    std::string recording_path() const { return dir + "/played.raw"; }
    std::vector<float> played();

    // The default device records raw float samples into a pipe that the
    // gate reads (played() then reads the gate). action(data) runs on the
    // main loop once the device has taken `bytes` and waits there.
    void use_gated_device(uint64_t bytes, uint64_t (*action)(void *data), void *data);
    // The gate alone, for a device of the test's own at recording_path().
    void open_gate(uint64_t bytes, uint64_t (*action)(void *data), void *data);
    // Everything the gated device took, as it came.
    std::vector<unsigned char> gated_recording();
    // What the gated device has taken so far, in bytes.
    uint64_t gated_bytes();
    // The gate's reader ended and the pipe gone (before another case).
    void end_gate();
    DeviceGate gate;
};

// Runs the PLAY handler with standard output captured.
std::string play(int *result);

// Starts PLAY as the window does and runs the main loop until its end is
// delivered, so that the test's own sources run meanwhile; returns the
// result. Standard output is captured.
std::string play_in_main_loop(int *result);

// The device output is silence, then the payload, then silence again.
// Returns the payload's start, or the output's size if all of it is silent.
size_t leading_silence(const std::vector<float> &output);

// What the ALSA file plugin's WAV recorded: its header's rate and channels,
// then the float samples as they were played (its format tag says PCM
// whatever they are).
struct Recording {
    uint32_t rate = 0;
    uint16_t channels = 0;
    std::vector<float> samples;  // interleaved
};
Recording read_recording(const std::string &path);
// The frames before the first sound (the library writes silence first).
size_t first_sound(const Recording &recording);

void expect_payload_then_silence(const std::vector<float> &output, const std::vector<float> &samples);

// Nothing of the run may survive it: the audio library is terminated and
// no descriptor is left on the noise file.
void expect_everything_released();

// Never zero, partly above 1.0, so that it cannot be mistaken for silence
// and clipping would show.
std::vector<float> ramp(size_t count);

WavLayout float_file(uint16_t channels, uint32_t rate, const std::vector<float> &samples);

// A PulseAudio server of the test's own, playing in real time into its null
// sink "nul": another test's sound on a shared sink would mix in, and a
// test may stall this one. XDG_RUNTIME_DIR names it from the start on, for
// this process and the programs it starts.
class PrivateSoundServer {
public:
    PrivateSoundServer();
    ~PrivateSoundServer();
    bool started() const { return !runtime_.empty(); }
    pid_t pid() const;
    // A stream of zeros keeps the sink running, as another program would:
    // an idle null sink takes about a second to start again, and its clock
    // stands still meanwhile.
    void keep_sink_running();

private:
    std::string runtime_;
    pid_t zeros_ = -1;
};

// Standard output as it comes, read by a thread of the test's own, so that
// the test can tell when each piece of text came out.
struct TimedOutput {
    int saved_fd = -1;
    int read_fd = -1;
    std::string text;
    std::vector<std::pair<int64_t, size_t>> arrivals;  // monotonic time, length of text by then
    bool reading = false;
    pthread_t reader{};
};
void start_timed_output(TimedOutput *out);
void finish_timed_output(TimedOutput *out);
// When text up to the end of the first `what` had come out, or -1.
int64_t timed_output_arrival(const TimedOutput &out, const std::string &what);

// A 16-bit file of `frames` frames of silence at 44,100 Hz, sparse on disk:
// the header, then a hole. Beyond what the fixture lets a recording grow to.
void write_sparse_16_bit_file(uint64_t frames);

// Makes the noise file SIZE bytes long without writing them: sparse, but
// beyond what the fixture lets a recording grow to. False if it could not.
bool grow_noise_file_sparsely(uint64_t size);
