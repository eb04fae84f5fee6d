#include "noise.h"

#include "console.h"
#include "parallel.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "samples are written as they are held in memory, which must be little-endian");

uint64_t ret;
const char NOISE_FILE_NAME[] = "Real_pink_noise.wav";

// The new file is written beside the old one and renamed over it only once
// it is complete and on disk, so a failed or killed run never costs the
// previous file. It has no name while it is written (O_TMPFILE), so a
// killed run leaves nothing behind and no other copy of the program can
// touch it; it gets a name of its own, unique to this run, just before the
// rename. Where the file system has no unnamed files, that unique name is
// made at the start instead.
static const char TEMP_PREFIX[] = "Real_pink_noise.wav.";
static const size_t TEMP_SUFFIX_LENGTH = 6;

// A leftover of the named kind is another copy's file while it is being
// written; only one untouched for this long is surely a killed run's.
static const time_t STALE_AFTER_SECONDS = 3600;

static const char OPEN_ERROR_LINE[] = "\ngenPinkNoise():  File system or Privilege Error opening file";
static const char WRITE_ERROR_LINE[] = "\ngenPinkNoise():  File system error writing file";

static NoiseWriteReport last_report;

const NoiseWriteReport *last_noise_write(void)
{
    return &last_report;
}

static void put_u16(unsigned char *at, uint32_t value)
{
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

static void put_u32(unsigned char *at, uint32_t value)
{
    put_u16(at, value & 0xffffu);
    put_u16(at + 2, value >> 16);
}

void build_wav_header(unsigned char header[WAV_HEADER_SIZE], uint64_t count)
{
    std::memcpy(header + 0, "RIFF", 4);
    put_u32(header + 4, static_cast<uint32_t>(4 * (count + 9)));
    std::memcpy(header + 8, "WAVE", 4);
    std::memcpy(header + 12, "fmt ", 4);
    put_u32(header + 16, 16);
    put_u16(header + 20, 3);  // IEEE float
    put_u16(header + 22, 1);  // channels
    put_u32(header + 24, 44100);
    put_u32(header + 28, 176400);
    put_u16(header + 32, 4);
    put_u16(header + 34, 32);
    std::memcpy(header + 36, "data", 4);
    put_u32(header + 40, static_cast<uint32_t>(4 * count));
}

struct NoiseFileRun {
    uint64_t count;   // the samples this run writes
    FILE *stream;
    int fd;           // the stream's, for the samples written from several threads
    int previous_fd;  // the file being replaced, held open so that freeing it waits until after the lines
    char temp_name[sizeof TEMP_PREFIX + TEMP_SUFFIX_LENGTH];  // our own name in the folder, or ""
    int result;
    std::atomic<int> write_errno;  // the first failed write of the samples, or 0
};

// Marks the run failed at a step, with the system's reason, and prints the
// step's line.
static int fail_run(NoiseFileRun *run, NoiseWriteStep step, int error_number)
{
    last_report.step = step;
    last_report.error_number = error_number;
    say_line(step == WRITE_STEP_CREATE ? OPEN_ERROR_LINE : WRITE_ERROR_LINE);
    run->result = step == WRITE_STEP_CREATE ? GEN_ERROR_OPEN : GEN_ERROR_WRITE;
    return run->result;
}

// Earlier versions of the program wrote through this one fixed name.
static const char OLD_TEMP_NAME[] = "Real_pink_noise.wav.part";

static bool is_temp_name(const char *name)
{
    const size_t prefix = sizeof TEMP_PREFIX - 1;
    if (std::strcmp(name, OLD_TEMP_NAME) == 0)
        return true;
    if (std::strncmp(name, TEMP_PREFIX, prefix) != 0 || std::strlen(name) != prefix + TEMP_SUFFIX_LENGTH)
        return false;
    for (const char *c = name + prefix; *c != '\0'; ++c)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9')))
            return false;
    return true;
}

// Killed runs of the named kind leave their file behind; clear those that
// nobody can still be writing.
static void remove_stale_leftovers(void)
{
    DIR *folder = opendir(".");
    if (folder == nullptr)
        return;
    const time_t now = std::time(nullptr);
    while (struct dirent *entry = readdir(folder)) {
        struct stat info;
        if (is_temp_name(entry->d_name) && lstat(entry->d_name, &info) == 0 && S_ISREG(info.st_mode) &&
            now - info.st_mtime > STALE_AFTER_SECONDS)
            unlink(entry->d_name);
    }
    closedir(folder);
}

static void make_temp_name(char name[sizeof TEMP_PREFIX + TEMP_SUFFIX_LENGTH])
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char noise[TEMP_SUFFIX_LENGTH];
    if (getrandom(noise, sizeof noise, 0) != static_cast<ssize_t>(sizeof noise)) {
        uint64_t mixed = static_cast<uint64_t>(getpid()) * 0x9e3779b97f4a7c15u ^ static_cast<uint64_t>(clock());
        for (size_t i = 0; i < sizeof noise; ++i)
            noise[i] = static_cast<unsigned char>(mixed >> (8 * i));
    }
    std::memcpy(name, TEMP_PREFIX, sizeof TEMP_PREFIX - 1);
    for (size_t i = 0; i < TEMP_SUFFIX_LENGTH; ++i)
        name[sizeof TEMP_PREFIX - 1 + i] = letters[noise[i] % (sizeof letters - 1)];
    name[sizeof TEMP_PREFIX - 1 + TEMP_SUFFIX_LENGTH] = '\0';
}

// Read where the kernel shows it, so that no other thread ever creates a
// file under a borrowed mask; setting and restoring it is the fallback for
// a system without /proc.
static mode_t current_umask(void)
{
    const int status = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (status >= 0) {
        char text[4096];
        size_t size = 0;
        ssize_t got;
        while (size < sizeof text - 1 && (got = read(status, text + size, sizeof text - 1 - size)) > 0)
            size += static_cast<size_t>(got);
        close(status);
        text[size] = '\0';
        unsigned int mask = 0;
        const char *field = std::strstr(text, "\nUmask:");
        if (field != nullptr && std::sscanf(field, "\nUmask: %o", &mask) == 1)
            return static_cast<mode_t>(mask & 0777);
    }
    mode_t mask = umask(022);
    umask(mask);
    return mask;
}

// File systems that keep no modes (a FUSE mount that refuses chmod, some
// network and foreign ones) refuse to set one; the file is still ours and
// as good as any other there.
static bool mode_is_not_kept(int error_number)
{
    return error_number == EPERM || error_number == ENOTSUP || error_number == EOPNOTSUPP ||
           error_number == ENOSYS || error_number == EINVAL;
}

// The unnamed file, or where the file system has none, a file under a name
// of this run's own, with the mode a plain create would give (0666 less the
// umask). Returns the descriptor, or -1 with errno set.
static int create_temp_file(NoiseFileRun *run)
{
    int fd = open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    std::snprintf(run->temp_name, sizeof run->temp_name, "%sXXXXXX", TEMP_PREFIX);
    fd = mkostemp(run->temp_name, O_CLOEXEC);
    if (fd < 0) {
        run->temp_name[0] = '\0';
        return -1;
    }
    if (fchmod(fd, 0666 & ~current_umask()) != 0 && !mode_is_not_kept(errno)) {
        const int error_number = errno;
        close(fd);
        unlink(run->temp_name);
        run->temp_name[0] = '\0';
        errno = error_number;
        return -1;
    }
    return fd;
}

// Creates the new file and writes the header through it.
static int begin_noise_file(NoiseFileRun *run)
{
    // The noise file cannot be put where a directory stands; find out now
    // rather than after writing the whole file.
    struct stat info;
    if (stat(NOISE_FILE_NAME, &info) == 0 && S_ISDIR(info.st_mode))
        return fail_run(run, WRITE_STEP_CREATE, EISDIR);
    remove_stale_leftovers();
    int fd = create_temp_file(run);
    if (fd < 0)
        return fail_run(run, WRITE_STEP_CREATE, errno);
    run->stream = fdopen(fd, "wb");
    if (run->stream == nullptr) {
        const int error_number = errno;
        close(fd);
        return fail_run(run, WRITE_STEP_CREATE, error_number);
    }
    run->fd = fd;

    unsigned char header[WAV_HEADER_SIZE];
    build_wav_header(header, run->count);
    // Flushed before its console line, so the line means the header is in the file.
    if (std::fwrite(header, 1, sizeof header, run->stream) != sizeof header || std::fflush(run->stream) != 0)
        return fail_run(run, WRITE_STEP_WRITE, errno);
    say_line("\ngenPinkNoise():  Done writing WAV Header! ");
    return GEN_OK;
}

// Writes the samples of [begin, end) in their place in the file, and asks
// the kernel to start putting them on disk while the rest is computed, so
// that the final sync has little left to wait for. Called from the
// generator's threads at once; the parts never overlap, but for one that is
// written again after its boundary check failed.
static void write_samples(uint64_t begin, uint64_t end, void *context)
{
    NoiseFileRun *run = static_cast<NoiseFileRun *>(context);
    if (run->result != GEN_OK || run->write_errno.load() != 0)
        return;
    const char *data = reinterpret_cast<const char *>(lfa_pink_noise + begin);
    size_t left = (end - begin) * sizeof lfa_pink_noise[0];
    off_t offset = WAV_HEADER_SIZE + static_cast<off_t>(begin * sizeof lfa_pink_noise[0]);
    const off_t first = offset;
    while (left > 0) {
        ssize_t written = pwrite(run->fd, data, left, offset);
        if (written <= 0) {
            int none = 0;
            run->write_errno.compare_exchange_strong(none, written < 0 ? errno : EIO);
            return;
        }
        data += written;
        offset += written;
        left -= static_cast<size_t>(written);
    }
    sync_file_range(run->fd, first, offset - first, SYNC_FILE_RANGE_WRITE);
}

// Best effort: makes the rename itself survive a crash. The file is already
// complete and in place, so a failure here loses nothing.
static void sync_working_directory(void)
{
    int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Gives the unnamed file a name of this run's own; another copy's name is
// never taken or replaced.
static bool link_temp_file(NoiseFileRun *run)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fileno(run->stream));
    for (int attempt = 0; attempt < 100; ++attempt) {
        make_temp_name(run->temp_name);
        if (linkat(AT_FDCWD, path, AT_FDCWD, run->temp_name, AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno != EEXIST)
            break;
    }
    run->temp_name[0] = '\0';
    return false;
}

// Syncs, names and closes the complete file and puts it in place.
static int finish_noise_file(NoiseFileRun *run)
{
    if (run->write_errno.load() != 0)
        return fail_run(run, WRITE_STEP_WRITE, run->write_errno.load());
    if (fsync(fileno(run->stream)) != 0)
        return fail_run(run, WRITE_STEP_SYNC, errno);
    if (run->temp_name[0] == '\0' && !link_temp_file(run))
        return fail_run(run, WRITE_STEP_REPLACE, errno);
    int closed = std::fclose(run->stream);
    const int close_errno = errno;
    run->stream = nullptr;
    ret = static_cast<uint64_t>(static_cast<int64_t>(closed));
    if (closed != 0)
        return fail_run(run, WRITE_STEP_CLOSE, close_errno);
    // Replacing a file frees its blocks, which takes a while for a file of
    // this size; with the old file still open, that happens when it is
    // closed, after the lines. A killed run's descriptor is closed by the
    // system.
    run->previous_fd = open(NOISE_FILE_NAME, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (std::rename(run->temp_name, NOISE_FILE_NAME) != 0)
        return fail_run(run, WRITE_STEP_REPLACE, errno);
    run->temp_name[0] = '\0';
    sync_working_directory();

    say_format("\ngenPinkNoise(): Done writing WAV file! %s \n", NOISE_FILE_NAME);
    say_format("\ngenPinkNoise(): Return code %ld \n", static_cast<long>(ret));
    return GEN_OK;
}

static void release_noise_file(NoiseFileRun *run)
{
    if (run->stream != nullptr)
        std::fclose(run->stream);
    run->stream = nullptr;
    if (run->previous_fd >= 0)
        close(run->previous_fd);
    run->previous_fd = -1;
    // Only ever our own name: made or linked by this run.
    if (run->temp_name[0] != '\0')
        unlink(run->temp_name);
    run->temp_name[0] = '\0';
}

int save_pink_noise(unsigned int seed)
{
    last_report = NoiseWriteReport{GEN_OK, WRITE_STEP_NONE, 0};
    NoiseFileRun run;
    run.count = noise_sample_count();
    run.stream = nullptr;
    run.fd = -1;
    run.previous_fd = -1;
    run.temp_name[0] = '\0';
    run.result = GEN_OK;
    run.write_errno.store(0);
    begin_noise_file(&run);
    // The whole store is generated whatever happens to the file; each part
    // is written as soon as it is computed.
    generate_pink_parallel(lfa_pink_noise, run.count, seed, pink_segments_for(run.count), PINK_WARMUP,
                           write_samples, &run, nullptr);
    if (run.result == GEN_OK)
        finish_noise_file(&run);
    release_noise_file(&run);
    last_report.result = run.result;
    return run.result;
}
