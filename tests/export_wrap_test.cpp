// The export's failures that no real fault reaches on demand (a sync, a
// link or a rename that fails, a file system without unnamed files),
// injected by wrapping the one call at link time. The rest is real: the
// render, libsndfile and the folder.
#include "render.h"
#include "support.h"
#include "temp_dir_fixture.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" {
int __real_fsync(int fd);
int __real_rename(const char *from, const char *to);
int __real_linkat(int from_dir, const char *from, int to_dir, const char *to, int flags);
int __real_open(const char *path, int flags, ...);
int __real_pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*body)(void *), void *arg);
ssize_t __real_getrandom(void *buffer, size_t length, unsigned int flags);
}

namespace {

// The call to fail (its first use), with errno `error`; "" for none.
std::string failing_call;
int failing_error = 0;
int fsyncs = 0;
// The file system has no unnamed files: O_TMPFILE is refused.
bool refuse_unnamed_files = false;
// Threads started before the system refuses any more.
int threads_allowed = 1000;
// The kernel's pool answers every export with the same bytes, so that two
// exports make the same noise.
bool same_kernel_bytes = false;

bool fail_now(const char *call)
{
    if (failing_call != call)
        return false;
    failing_call.clear();
    errno = failing_error;
    return true;
}

}  // namespace

extern "C" {

int __wrap_fsync(int fd)
{
    ++fsyncs;
    if (fail_now("fsync"))
        return -1;
    return __real_fsync(fd);
}

int __wrap_rename(const char *from, const char *to)
{
    if (fail_now("rename"))
        return -1;
    return __real_rename(from, to);
}

int __wrap_linkat(int from_dir, const char *from, int to_dir, const char *to, int flags)
{
    if (fail_now("linkat"))
        return -1;
    return __real_linkat(from_dir, from, to_dir, to, flags);
}

int __wrap_open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    if (refuse_unnamed_files && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return __real_open(path, flags, mode);
}

ssize_t __wrap_getrandom(void *buffer, size_t length, unsigned int flags)
{
    if (!same_kernel_bytes)
        return __real_getrandom(buffer, length, flags);
    unsigned char *bytes = static_cast<unsigned char *>(buffer);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<unsigned char>(i * 151u + 7u);
    return static_cast<ssize_t>(length);
}

int __wrap_pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*body)(void *), void *arg)
{
    if (threads_allowed <= 0)
        return EAGAIN;
    --threads_allowed;
    return __real_pthread_create(thread, attr, body, arg);
}

}  // extern "C"

namespace {

class ExportFault : public InTempDir {
protected:
    const std::vector<unsigned char> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};

    void SetUp() override
    {
        InTempDir::SetUp();
        failing_call.clear();
        refuse_unnamed_files = false;
        threads_allowed = 1000;
        same_kernel_bytes = false;
        fsyncs = 0;
        write_file_bytes("out.flac", earlier);
    }

    static ExportReport export_short(void)
    {
        ExportRequest request;
        request.path = "out.flac";
        request.choice.noise = NOISE_PINK;
        request.minutes = 0.01;
        return render_export(request, nullptr);
    }
};

struct FaultCase {
    const char *call;
    int error;
    const char *step;
    bool unnamed;  // the file system has unnamed files
};

TEST_F(ExportFault, AFailedSyncLinkOrRenameLeavesNothingAndTheEarlierFile)
{
    const FaultCase cases[] = {
        {"fsync", EIO, EXPORT_STEP_SYNC, true},     {"linkat", ENOSPC, EXPORT_STEP_REPLACE, true},
        {"rename", EXDEV, EXPORT_STEP_REPLACE, true}, {"fsync", EIO, EXPORT_STEP_SYNC, false},
        {"rename", EACCES, EXPORT_STEP_REPLACE, false},
    };
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(std::string(c.call) + (c.unnamed ? "" : ", named temporary file"));
        failing_call = c.call;
        failing_error = c.error;
        refuse_unnamed_files = !c.unnamed;
        const ExportReport report = export_short();
        EXPECT_TRUE(failing_call.empty()) << "the call was never made";
        EXPECT_EQ(report.result, EXPORT_ERROR_WRITE);
        EXPECT_EQ(report.step, c.step);
        EXPECT_EQ(report.error_number, c.error);
        EXPECT_EQ(report.reason, std::strerror(c.error));
        EXPECT_EQ(report.frames, 0u);
        EXPECT_EQ(list_dir("."), std::vector<std::string>{"out.flac"});
        EXPECT_EQ(read_file_bytes("out.flac"), earlier);
    }
}

// Where the file system has no unnamed files the export is written under a
// name of its own beside the final one, with a plain file's mode, and that
// name is gone afterwards.
TEST_F(ExportFault, WithoutUnnamedFilesANamedTemporaryIsUsed)
{
    refuse_unnamed_files = true;
    const mode_t previous = umask(027);
    const ExportReport report = export_short();
    umask(previous);
    ASSERT_EQ(report.result, EXPORT_OK) << report.step << ": " << report.reason;
    EXPECT_EQ(list_dir("."), std::vector<std::string>{"out.flac"});
    struct stat info;
    ASSERT_EQ(stat("out.flac", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    SF_INFO sound{};
    SNDFILE *file = sf_open("out.flac", SFM_READ, &sound);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(sound.frames, 28800);
    sf_close(file);
    // The file and then its folder were synced.
    EXPECT_EQ(fsyncs, 2);
}

// Where the system refuses threads, the calling thread makes what the
// refused ones would have: all of Wide's two sides, or the second alone.
// The file noise shows each sample in its place.
TEST_F(ExportFault, WithoutThreadsTheCallerMakesTheSignals)
{
    const sf_count_t n = 100003;
    std::vector<float> noise(static_cast<size_t>(n));
    uint32_t state = 12345;
    for (float &v : noise) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<int32_t>(state)) * 0x1p-31f;
    }
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *file = sf_open("noise.wav", SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(sf_writef_float(file, noise.data(), n), n);
    sf_close(file);
    for (int allowed : {0, 1}) {
        SCOPED_TRACE(allowed == 0 ? "no thread" : "one thread");
        threads_allowed = allowed;
        ExportRequest request;
        request.path = "wide.wav";
        request.choice.noise = NOISE_FILE;
        request.choice.speakers = SPEAKERS_WIDE;
        request.noise_file = "noise.wav";
        request.format = EXPORT_FLOAT;
        request.level_db = 0;
        request.minutes = 0.1;
        request.minutes_given = true;
        const ExportReport report = render_export(request, nullptr);
        ASSERT_EQ(report.result, EXPORT_OK) << report.step << ": " << report.reason;
        EXPECT_EQ(threads_allowed, 0);
        SF_INFO read{};
        file = sf_open("wide.wav", SFM_READ, &read);
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(read.frames, 264600);
        std::vector<float> samples(static_cast<size_t>(2 * read.frames));
        sf_readf_float(file, samples.data(), read.frames);
        sf_close(file);
        size_t misplaced = 0;
        for (size_t i = 0; i < static_cast<size_t>(read.frames); ++i)
            misplaced += samples[2 * i] != noise[i % n] || samples[2 * i + 1] != noise[(i + n / 2) % n];
        EXPECT_EQ(misplaced, 0u);
    }
}

// The dither's draws are its own. With the kernel's pool answering two
// exports of one white noise alike, the float file holds the signal as it
// is and the 16-bit file the signal, its dither and the rounding: what
// those added must follow none of the signal's samples. White takes two
// samples from each 64-bit draw, so a dither that drew the generator's
// numbers would follow the signal at twice its own index, a warm-up
// earlier: every such pairing, up to two seconds back, is looked at.
TEST_F(ExportFault, TheDitherDrawsNoneOfTheGeneratorsNumbers)
{
    const uint32_t rate = 8000;
    same_kernel_bytes = true;
    ExportRequest request;
    request.choice.noise = NOISE_WHITE;
    request.rate = rate;
    request.minutes = 3.0 / 60.0;
    request.level_db = -20;
    request.path = "exact.wav";
    request.format = EXPORT_FLOAT;
    ExportReport report = render_export(request, nullptr);
    ASSERT_EQ(report.result, EXPORT_OK) << report.step << ": " << report.reason;
    request.path = "dithered.wav";
    request.format = EXPORT_WAV16;
    report = render_export(request, nullptr);
    ASSERT_EQ(report.result, EXPORT_OK) << report.step << ": " << report.reason;
    same_kernel_bytes = false;

    SF_INFO info{};
    SNDFILE *file = sf_open("exact.wav", SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    const size_t n = static_cast<size_t>(info.frames);
    std::vector<float> exact(n);
    ASSERT_EQ(sf_readf_float(file, exact.data(), info.frames), info.frames);
    sf_close(file);
    file = sf_open("dithered.wav", SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(static_cast<size_t>(info.frames), n);
    std::vector<short> steps(n);
    ASSERT_EQ(sf_readf_short(file, steps.data(), info.frames), info.frames);
    sf_close(file);

    std::vector<double> added(n), signal(n);
    double added_power = 0, signal_power = 0, largest = 0;
    for (size_t i = 0; i < n; ++i) {
        signal[i] = 32768.0 * exact[i];
        added[i] = steps[i] - signal[i];
        largest = std::fmax(largest, std::fabs(added[i]));
        added_power += added[i] * added[i];
        signal_power += signal[i] * signal[i];
    }
    added_power /= static_cast<double>(n);
    signal_power /= static_cast<double>(n);
    // The same noise in both, dithered by one step either side.
    ASSERT_LT(largest, 1.6);
    ASSERT_GT(added_power, 0.15);
    double worst = 0;
    long worst_lag = 0;
    const long span = static_cast<long>(n);
    for (long lag = -2 * static_cast<long>(rate) - 8; lag <= 8; ++lag) {
        double sum = 0;
        long pairs = 0;
        for (long i = 0; i < span; ++i) {
            const long j = 2 * i + lag;
            if (j < 0)
                continue;
            if (j >= span)
                break;
            sum += added[static_cast<size_t>(i)] * signal[static_cast<size_t>(j)];
            ++pairs;
        }
        if (pairs < 1000)
            continue;
        const double correlation = sum / static_cast<double>(pairs) / std::sqrt(added_power * signal_power);
        if (std::fabs(correlation) > worst) {
            worst = std::fabs(correlation);
            worst_lag = lag;
        }
    }
    EXPECT_LT(worst, 0.1) << "the dither follows the signal's samples at twice its index " << worst_lag;
}

}  // namespace
