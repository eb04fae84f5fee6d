// The writer's failures that no real fault reaches on demand (a close or a
// rename that fails), injected by wrapping the one call at link time, and
// the order in which the data reaches the disk. Everything else is real.
#include "noise.h"
#include "support.h"
#include "temp_dir_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" {
size_t __real_fwrite(const void *data, size_t size, size_t count, FILE *stream);
int __real_fflush(FILE *stream);
int __real_fclose(FILE *stream);
int __real_fsync(int fd);
int __real_rename(const char *from, const char *to);
int __real_linkat(int from_dir, const char *from, int to_dir, const char *to, int flags);
int __real_open(const char *path, int flags, ...);
ssize_t __real_pwrite(int fd, const void *data, size_t count, off_t offset);
int __real_fchmod(int fd, mode_t mode);
}

namespace {

// One call to fail: the nth call of `call` on the noise file's stream or
// descriptor (the console's are left alone), with errno `error`.
struct Fault {
    const char *call;
    int nth;
    int error;
};
Fault fault;
Fault then;  // a second call to fail, after the first
std::vector<std::string> calls;  // what reached the file, in order
bool refuse_unnamed_files;

// How much of each write of the samples the kernel takes, as a disk near
// full or a signal may leave it: all when null, else the bytes to write of
// count at this write (from 0), at least 1.
size_t (*shorten_write)(size_t count, int nth);
int sample_writes;  // writes of the samples so far
int shortened;      // of them, those that took less than asked

// /proc/self/status as a kernel without the Umask line gives it (before
// 4.7), or no /proc at all.
enum StatusFile { STATUS_REAL, STATUS_WITHOUT_UMASK, STATUS_MISSING };
StatusFile status_file;
std::string status_copy;  // the file handed out instead, when there is one

bool is_console(FILE *stream)
{
    return stream == nullptr || stream == stdout || stream == stderr;
}

// Counts the call and says whether it is the one to fail.
bool fail_now(const std::string &call)
{
    int seen = 0;
    for (const std::string &earlier : calls)
        seen += earlier.compare(0, call.size(), call) == 0;
    calls.push_back(call);
    for (const Fault *f : {&fault, &then}) {
        if (f->call == call && seen + 1 == f->nth) {
            errno = f->error;
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" {

size_t __wrap_fwrite(const void *data, size_t size, size_t count, FILE *stream)
{
    if (!is_console(stream) && fail_now("fwrite"))
        return 0;
    return __real_fwrite(data, size, count, stream);
}

int __wrap_fflush(FILE *stream)
{
    if (!is_console(stream) && fail_now("fflush"))
        return EOF;
    return __real_fflush(stream);
}

int __wrap_fclose(FILE *stream)
{
    if (is_console(stream) || !fail_now("fclose"))
        return __real_fclose(stream);
    const int error = errno;
    __real_fclose(stream);
    errno = error;
    return EOF;
}

// Also notes how much of the file the kernel holds when it is synced.
int __wrap_fsync(int fd)
{
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        calls.push_back("fsync folder");
        return __real_fsync(fd);
    }
    const std::string call = "fsync " + std::to_string(fstat(fd, &info) == 0 ? info.st_size : -1);
    const bool fsync_may_fail = std::strcmp(fault.call, "fsync") == 0;
    if (fsync_may_fail && fail_now("fsync"))
        return -1;
    if (!fsync_may_fail)
        calls.push_back(call);
    return __real_fsync(fd);
}

// The samples: short runs are generated on one thread, so these come in
// order from the test's own thread.
ssize_t __wrap_pwrite(int fd, const void *data, size_t count, off_t offset)
{
    if (fail_now("pwrite"))
        return -1;
    if (shorten_write != nullptr && count > 1) {
        const size_t taken = std::max<size_t>(1, std::min(count, shorten_write(count, sample_writes++)));
        shortened += taken < count;
        return __real_pwrite(fd, data, taken, offset);
    }
    return __real_pwrite(fd, data, count, offset);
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

// The mode of the file named from the start; a file system that keeps no
// modes refuses it.
int __wrap_fchmod(int fd, mode_t mode)
{
    if (fail_now("fchmod"))
        return -1;
    return __real_fchmod(fd, mode);
}

// Where the file system offers no unnamed files, the writer names its own.
int __wrap_open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
    va_end(args);
    if ((flags & O_TMPFILE) == O_TMPFILE && refuse_unnamed_files) {
        errno = EOPNOTSUPP;
        return -1;
    }
    if (std::strcmp(path, "/proc/self/status") == 0 && status_file != STATUS_REAL) {
        if (status_file == STATUS_MISSING) {
            errno = ENOENT;
            return -1;
        }
        return __real_open(status_copy.c_str(), flags, mode);
    }
    return __real_open(path, flags, mode);
}

}  // extern "C"

namespace {

const std::string HEADER_LINE = "\ngenPinkNoise():  Done writing WAV Header! \n";
const std::string WRITE_ERROR = "\ngenPinkNoise():  File system error writing file\n";
const std::string DONE_LINES = "\ngenPinkNoise(): Done writing WAV file! Real_pink_noise.wav \n"
                               "\ngenPinkNoise(): Return code 0 \n";

class WriterFault : public InTempDir {
protected:
    void SetUp() override
    {
        InTempDir::SetUp();
        fault = Fault{"", 0, 0};
        then = Fault{"", 0, 0};
        refuse_unnamed_files = false;
        shorten_write = nullptr;
        sample_writes = 0;
        shortened = 0;
        status_file = STATUS_REAL;
        // A short run keeps the table quick; the path is the same.
        lfa_eleNum = 44100;
    }

    std::vector<unsigned char> save_previous()
    {
        int result = 1;
        capture_stdout([&] { result = save_pink_noise(1); });
        EXPECT_EQ(result, GEN_OK);
        return read_file_bytes(NOISE_FILE_NAME);
    }

    std::string save(int *result)
    {
        calls.clear();
        return capture_stdout([&] { *result = save_pink_noise(2); });
    }
};

struct FaultCase {
    const char *name;
    Fault fault;
    bool unnamed_files_refused;
    std::string output;
    NoiseWriteStep step;
};

TEST_F(WriterFault, EachFailingCallIsReportedAndCostsNothing)
{
    const FaultCase cases[] = {
        {"the header's write", {"fwrite", 1, ENOSPC}, false, WRITE_ERROR, WRITE_STEP_WRITE},
        {"the header's flush", {"fflush", 1, EIO}, false, WRITE_ERROR, WRITE_STEP_WRITE},
        {"the first part's write", {"pwrite", 1, ENOSPC}, false, HEADER_LINE + WRITE_ERROR, WRITE_STEP_WRITE},
        {"a later part's write", {"pwrite", 3, EDQUOT}, false, HEADER_LINE + WRITE_ERROR, WRITE_STEP_WRITE},
        {"the sync", {"fsync", 1, EIO}, false, HEADER_LINE + WRITE_ERROR, WRITE_STEP_SYNC},
        {"naming the new file", {"linkat", 1, EPERM}, false, HEADER_LINE + WRITE_ERROR, WRITE_STEP_REPLACE},
        {"the final close", {"fclose", 1, EIO}, false, HEADER_LINE + WRITE_ERROR, WRITE_STEP_CLOSE},
        {"the rename", {"rename", 1, EIO}, false, HEADER_LINE + WRITE_ERROR, WRITE_STEP_REPLACE},
        {"the final close, named from the start", {"fclose", 1, EIO}, true, HEADER_LINE + WRITE_ERROR,
         WRITE_STEP_CLOSE},
        {"the rename, named from the start", {"rename", 1, EROFS}, true, HEADER_LINE + WRITE_ERROR,
         WRITE_STEP_REPLACE},
    };
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<unsigned char> previous = save_previous();
        fault = c.fault;
        refuse_unnamed_files = c.unnamed_files_refused;
        int result = 1;
        std::string out = save(&result);
        fault = Fault{"", 0, 0};
        refuse_unnamed_files = false;
        EXPECT_EQ(result, GEN_ERROR_WRITE);
        EXPECT_EQ(out, c.output);
        EXPECT_EQ(last_noise_write()->step, c.step);
        EXPECT_EQ(last_noise_write()->error_number, c.fault.error) << "the reason is not the failing call's";
        EXPECT_TRUE(read_file_bytes(NOISE_FILE_NAME) == previous) << "the previous file changed";
        EXPECT_EQ(list_dir("."), std::vector<std::string>{NOISE_FILE_NAME}) << "a file was left behind";
    }
}

// The mode is what a plain create under the process's mask gives, and the
// mask is the process's again afterwards.
TEST_F(WriterFault, WithoutUnnamedFilesItWritesUnderANameOfItsOwnWithAPlainCreatesMode)
{
    refuse_unnamed_files = true;
    for (mode_t mask : {mode_t{027}, mode_t{022}, mode_t{077}, mode_t{0}, mode_t{0277}}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        const mode_t old_mask = umask(mask);
        int result = 1;
        std::string out = save(&result);
        const mode_t mask_after = umask(old_mask);
        EXPECT_EQ(mask_after, mask) << "the run left the mask changed";
        EXPECT_EQ(result, GEN_OK);
        EXPECT_EQ(out, HEADER_LINE + DONE_LINES);
        EXPECT_EQ(read_file_bytes(NOISE_FILE_NAME), noise_file_image(lfa_eleNum));
        struct stat info;
        ASSERT_EQ(stat(NOISE_FILE_NAME, &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask);
        EXPECT_EQ(list_dir("."), std::vector<std::string>{NOISE_FILE_NAME});
    }
}

const std::string OPEN_ERROR = "\ngenPinkNoise():  File system or Privilege Error opening file\n";

struct ModeRefusalCase {
    const char *name;
    int error;
    bool harmless;  // a file system that keeps no modes says so this way
};

// The file named from the start gets its mode set by hand, which a file
// system that keeps no modes refuses; the run goes on there. Any other
// failure to set it fails the run at the create step.
TEST_F(WriterFault, AModeTheFileSystemDoesNotKeepCostsNothing)
{
    const ModeRefusalCase cases[] = {
        {"EPERM", EPERM, true},  {"EOPNOTSUPP", EOPNOTSUPP, true}, {"ENOSYS", ENOSYS, true},
        {"EINVAL", EINVAL, true}, {"EIO", EIO, false},              {"EROFS", EROFS, false},
        {"ENOSPC", ENOSPC, false},
    };
    static_assert(ENOTSUP == EOPNOTSUPP, "ENOTSUP is its own case here");
    for (const ModeRefusalCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<unsigned char> previous = save_previous();
        fault = Fault{"fchmod", 1, c.error};
        refuse_unnamed_files = true;
        int result = 1;
        std::string out = save(&result);
        fault = Fault{"", 0, 0};
        refuse_unnamed_files = false;
        ASSERT_NE(std::find(calls.begin(), calls.end(), "fchmod"), calls.end()) << "the mode was never set";
        if (c.harmless) {
            EXPECT_EQ(result, GEN_OK);
            EXPECT_EQ(out, HEADER_LINE + DONE_LINES);
            EXPECT_EQ(last_noise_write()->step, WRITE_STEP_NONE);
            EXPECT_EQ(read_file_bytes(NOISE_FILE_NAME), noise_file_image(lfa_eleNum));
        } else {
            EXPECT_EQ(result, GEN_ERROR_OPEN);
            EXPECT_EQ(out, OPEN_ERROR);
            EXPECT_EQ(last_noise_write()->step, WRITE_STEP_CREATE);
            EXPECT_EQ(last_noise_write()->error_number, c.error);
            EXPECT_TRUE(read_file_bytes(NOISE_FILE_NAME) == previous) << "the previous file changed";
        }
        EXPECT_EQ(list_dir("."), std::vector<std::string>{NOISE_FILE_NAME}) << "a file was left behind";
    }
}

// Everything is in the file before it is synced, the sync comes before the
// rename, and the folder is synced after it, so that a crash at any moment
// leaves the old file or the whole new one.
TEST_F(WriterFault, TheDataIsOnDiskBeforeTheFileTakesTheOldOnesPlace)
{
    for (bool named_from_the_start : {false, true}) {
        SCOPED_TRACE(named_from_the_start ? "named from the start" : "unnamed until complete");
        refuse_unnamed_files = named_from_the_start;
        int result = 1;
        save(&result);
        ASSERT_EQ(result, GEN_OK);
        auto at = [](const std::string &call) {
            for (size_t i = 0; i < calls.size(); ++i)
                if (calls[i].compare(0, call.size(), call) == 0)
                    return static_cast<long>(i);
            return -1L;
        };
        const std::string full_sync = "fsync " + std::to_string(WAV_HEADER_SIZE + 4 * lfa_eleNum);
        ASSERT_GE(at("fsync "), 0) << "the file was never synced";
        EXPECT_EQ(calls[at("fsync ")], full_sync) << "synced before all of it was written";
        EXPECT_LT(at("fsync "), at("rename")) << "renamed before it was on disk";
        EXPECT_LT(at("rename"), at("fsync folder")) << "the rename itself was not made durable";
    }
}

struct ShortWriteCase {
    const char *name;
    size_t (*taken)(size_t count, int nth);
};

// A write that takes less than it was given is carried on from where it
// stopped: the file is whole and bit-exact, never a hole of zeros.
TEST_F(WriterFault, ShortWritesOfTheSamplesAreCarriedOn)
{
    const ShortWriteCase cases[] = {
        {"half of every write", [](size_t count, int) { return count / 2; }},
        {"half, then one byte, then the rest",
         [](size_t count, int nth) { return nth % 3 == 0 ? count / 2 : nth % 3 == 1 ? 1 : count; }},
        {"one byte, then the rest", [](size_t count, int nth) { return nth % 2 == 0 ? 1 : count; }},
        {"all but the last byte", [](size_t count, int) { return count - 1; }},
    };
    for (const ShortWriteCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<unsigned char> previous = save_previous();
        shorten_write = c.taken;
        sample_writes = 0;
        shortened = 0;
        int result = 1;
        const std::string out = save(&result);
        shorten_write = nullptr;
        EXPECT_GT(shortened, 0) << "no write was short";
        EXPECT_EQ(result, GEN_OK);
        EXPECT_EQ(out, HEADER_LINE + DONE_LINES);
        EXPECT_EQ(last_noise_write()->step, WRITE_STEP_NONE);
        EXPECT_TRUE(read_file_bytes(NOISE_FILE_NAME) == noise_file_image(lfa_eleNum))
            << "the file is not the run's samples, whole";
        EXPECT_EQ(list_dir("."), std::vector<std::string>{NOISE_FILE_NAME});
    }
}

struct TwoFaultCase {
    const char *name;
    Fault first;
    Fault second;
    bool unnamed_files_refused;
    NoiseWriteStep step;
};

// A run that has failed still closes its file on the way out; when that
// close fails too, the line and the report stay the first failure's.
TEST_F(WriterFault, ASecondFailureOnTheWayOutLeavesTheFirstOneReported)
{
    const TwoFaultCase cases[] = {
        {"the sync, then the close", {"fsync", 1, EIO}, {"fclose", 1, ENOSPC}, false, WRITE_STEP_SYNC},
        {"a part's write, then the close", {"pwrite", 2, EDQUOT}, {"fclose", 1, EIO}, false, WRITE_STEP_WRITE},
        {"naming the new file, then the close", {"linkat", 1, EPERM}, {"fclose", 1, EIO}, false,
         WRITE_STEP_REPLACE},
        {"the sync, then the close, named from the start", {"fsync", 1, EIO}, {"fclose", 1, ENOSPC}, true,
         WRITE_STEP_SYNC},
    };
    for (const TwoFaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<unsigned char> previous = save_previous();
        fault = c.first;
        then = c.second;
        refuse_unnamed_files = c.unnamed_files_refused;
        int result = 1;
        const std::string out = save(&result);
        fault = Fault{"", 0, 0};
        then = Fault{"", 0, 0};
        refuse_unnamed_files = false;
        ASSERT_NE(std::find(calls.begin(), calls.end(), "fclose"), calls.end()) << "the file was never closed";
        EXPECT_EQ(result, GEN_ERROR_WRITE);
        EXPECT_EQ(out, HEADER_LINE + WRITE_ERROR);
        EXPECT_EQ(last_noise_write()->step, c.step);
        EXPECT_EQ(last_noise_write()->error_number, c.first.error) << "the report names the close, not the first failure";
        EXPECT_TRUE(read_file_bytes(NOISE_FILE_NAME) == previous) << "the previous file changed";
        EXPECT_EQ(list_dir("."), std::vector<std::string>{NOISE_FILE_NAME}) << "a file was left behind";
    }
}

// /proc/self/status as this process has it, without its Umask line.
std::string status_without_umask(const std::string &folder)
{
    std::string text;
    const int fd = __real_open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    char buffer[4096];
    ssize_t got;
    while (fd >= 0 && (got = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    if (fd >= 0)
        close(fd);
    const size_t line = text.find("\nUmask:");
    if (line != std::string::npos)
        text.erase(line, text.find('\n', line + 1) - line);
    const std::string path = folder + "/status";
    write_file_bytes(path, std::vector<unsigned char>(text.begin(), text.end()));
    return path;
}

// Where /proc does not show the mask, the writer learns it by setting and
// restoring it; the file named from the start still gets what a plain
// create would give, and the mask is the process's again afterwards.
TEST_F(WriterFault, WithoutTheMaskInProcTheFileStillGetsAPlainCreatesMode)
{
    const std::string folder = make_temp_dir("status");
    status_copy = status_without_umask(folder);
    ASSERT_EQ(std::string(reinterpret_cast<const char *>(read_file_bytes(status_copy).data()),
                          read_file_bytes(status_copy).size())
                  .find("Umask:"),
              std::string::npos);
    for (StatusFile status : {STATUS_WITHOUT_UMASK, STATUS_MISSING}) {
        for (mode_t mask : {mode_t{027}, mode_t{077}, mode_t{0}, mode_t{0277}, mode_t{007}}) {
            SCOPED_TRACE(std::string(status == STATUS_MISSING ? "no /proc" : "no Umask line") + ", umask " +
                         std::to_string(mask));
            refuse_unnamed_files = true;
            status_file = status;
            const mode_t old_mask = umask(mask);
            int result = 1;
            const std::string out = save(&result);
            const mode_t mask_after = umask(old_mask);
            status_file = STATUS_REAL;
            refuse_unnamed_files = false;
            EXPECT_EQ(mask_after, mask) << "the run left the mask changed";
            EXPECT_EQ(result, GEN_OK);
            EXPECT_EQ(out, HEADER_LINE + DONE_LINES);
            struct stat info;
            ASSERT_EQ(stat(NOISE_FILE_NAME, &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask);
            EXPECT_EQ(list_dir("."), std::vector<std::string>{NOISE_FILE_NAME});
        }
    }
    remove_tree(folder);
}

}  // namespace
