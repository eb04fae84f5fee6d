#include "safe_open.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// Links are followed: a link to a noise file is a noise file, and Wide's
// second reader of an export opens the first one's file again through
// /proc/self/fd. What the link leads to is checked as the name itself is.
OpenedName open_regular_file(const char *path)
{
    OpenedName opened;
    struct stat info;
    // Looked at before it is opened: opening a FIFO waits for a writer, and
    // opening a device can set it going.
    if (stat(path, &info) != 0) {
        opened.error_number = errno;
        return opened;
    }
    if (!S_ISREG(info.st_mode)) {
        opened.error_number = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        return opened;
    }
    // Something else may be put at the name in between: O_NONBLOCK keeps a
    // FIFO from holding the open, and what was opened is looked at again.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        opened.error_number = errno;
        return opened;
    }
    int flags = 0;
    if (fstat(fd, &info) != 0)
        opened.error_number = errno;
    else if (!S_ISREG(info.st_mode))
        opened.error_number = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    else if ((flags = fcntl(fd, F_GETFL)) < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        opened.error_number = errno;
    if (opened.error_number != 0)
        close(fd);
    else
        opened.fd = fd;
    return opened;
}

bool open_sound_file(const char *path, SoundFileReader *reader)
{
    reader->opened = open_regular_file(path);
    if (reader->opened.fd < 0)
        return false;
    std::memset(&reader->info, 0, sizeof reader->info);
    reader->sound = sf_open_fd(reader->opened.fd, SFM_READ, &reader->info, SF_FALSE);
    if (reader->sound == nullptr) {
        reader->sound_reason = sf_strerror(nullptr);
        return false;
    }
    return true;
}

void close_sound_file(SoundFileReader *reader)
{
    if (reader->sound != nullptr)
        sf_close(reader->sound);
    reader->sound = nullptr;
    if (reader->opened.fd >= 0)
        close(reader->opened.fd);
    reader->opened.fd = -1;
}

static bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool names_standard_output(const char *path)
{
    if (std::strcmp(path, "-") == 0)
        return true;
    struct stat link, target, output;
    return lstat(path, &link) == 0 && S_ISLNK(link.st_mode) && stat(path, &target) == 0 &&
           fstat(STDOUT_FILENO, &output) == 0 && same_file(target, output);
}

static const char *kind_of(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISBLK(mode))
        return "a block device";
    return "not a file, a FIFO or a character device";
}

WriteTarget look_at_target(const char *path)
{
    WriteTarget target;
    if (names_standard_output(path)) {
        target.kind = TARGET_STREAM;
        target.standard_output = true;
        return target;
    }
    struct stat info;
    if (stat(path, &info) != 0) {
        // A dangling link is a new name too, as it always was: the link is replaced.
        target.kind = errno == ENOENT ? TARGET_NEW_NAME : TARGET_ERROR;
        target.error_number = errno == ENOENT ? 0 : errno;
        return target;
    }
    if (S_ISREG(info.st_mode))
        target.kind = TARGET_REGULAR;
    else if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode))
        target.kind = TARGET_STREAM;
    else {
        target.kind = TARGET_REFUSED;
        target.what = kind_of(info.st_mode);
    }
    return target;
}

// How often a FIFO without a reader is tried again, and a cancel looked for.
static const long READER_POLL_NS = 20 * 1000 * 1000L;

int open_stream_target(const char *path, const WriteTarget &target, const std::atomic<bool> *cancel,
                       int *error_number)
{
    if (target.standard_output) {
        const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        *error_number = fd < 0 ? errno : 0;
        return fd;
    }
    for (;;) {
        // Without O_NONBLOCK a FIFO's open would wait for a reader, past any
        // cancel; with it, the open fails (ENXIO) until a reader is there.
        const int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0) {
            struct stat info;
            if (fstat(fd, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode))) {
                *error_number = 0;
                return fd;
            }
            // Another file was put at the name after it was looked at: it
            // is not written into, so nothing is replaced by halves.
            *error_number = EINVAL;
            close(fd);
            return -1;
        }
        if (errno != ENXIO && errno != EINTR) {
            *error_number = errno;
            return -1;
        }
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
            *error_number = ECANCELED;
            return -1;
        }
        const struct timespec pause = {0, READER_POLL_NS};
        nanosleep(&pause, nullptr);
    }
}
