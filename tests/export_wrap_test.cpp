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
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" {
int __real_fsync(int fd);
int __real_rename(const char *from, const char *to);
int __real_linkat(int from_dir, const char *from, int to_dir, const char *to, int flags);
int __real_open(const char *path, int flags, ...);
}

namespace {

// The call to fail (its first use), with errno `error`; "" for none.
std::string failing_call;
int failing_error = 0;
int fsyncs = 0;
// The file system has no unnamed files: O_TMPFILE is refused.
bool refuse_unnamed_files = false;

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

}  // namespace
