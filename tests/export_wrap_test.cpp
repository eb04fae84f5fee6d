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
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" {
int __real_fsync(int fd);
int __real_rename(const char *from, const char *to);
int __real_linkat(int from_dir, const char *from, int to_dir, const char *to, int flags);
int __real_open(const char *path, int flags, ...);
int __real_pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*body)(void *), void *arg);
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

}  // namespace
