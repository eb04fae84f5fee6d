// One reader of what stands at a name: every file the program opens by
// name for reading (the noise file, for the probe, PLAY, the portrait and
// the export) and every name an export writes to is looked at here first.
// Nothing here blocks on what stands at the name: a FIFO that nobody
// writes, a device, a folder or a socket is refused with the reason, or,
// as an export's target, written into as a stream.
#pragma once

#include <sndfile.h>

#include <atomic>
#include <string>

// A regular file opened for reading, or why not.
struct OpenedName {
    int fd = -1;            // ours to close
    // 0 when opened. Otherwise the failed call's errno (ENOENT: nothing is
    // there), EISDIR for a folder, or EINVAL for anything else that is not
    // a regular file (a FIFO, a device, a socket).
    int error_number = 0;
};

// Opens `path` for reading if, and only if, it is a regular file (a link
// to one is read as the file). A FIFO or device is never opened, so no
// open waits for a writer and no device is woken.
OpenedName open_regular_file(const char *path);

// A sound file read through libsndfile from a regular file.
struct SoundFileReader {
    OpenedName opened;
    SNDFILE *sound = nullptr;
    SF_INFO info{};
    const char *sound_reason = nullptr;  // libsndfile's, when it could not read the file
};

// open_regular_file, then libsndfile on its descriptor. False when either
// refused: opened.error_number is then set, or sound_reason.
bool open_sound_file(const char *path, SoundFileReader *reader);
// Closes what open_sound_file got to; safe to call twice.
void close_sound_file(SoundFileReader *reader);

// What an export's name is.
enum WriteTargetKind {
    TARGET_NEW_NAME,   // nothing there: a new file is made
    TARGET_REGULAR,    // a regular file (or a link to one): replaced whole
    TARGET_STREAM,     // a FIFO, a character device or standard output: written into
    TARGET_REFUSED,    // a folder, a socket, a block device: left alone
    TARGET_ERROR,      // the name cannot be looked at (error_number)
};

struct WriteTarget {
    WriteTargetKind kind = TARGET_ERROR;
    bool standard_output = false;  // "-", or a link to what descriptor 1 is
    int error_number = 0;
    std::string what;              // for TARGET_REFUSED: "a folder", "a socket", ...
};

// Whether `path` names standard output: "-", or a link to what descriptor
// 1 is (/dev/stdout, /proc/self/fd/1).
bool names_standard_output(const char *path);

WriteTarget look_at_target(const char *path);

// Opens a TARGET_STREAM for writing. A FIFO without a reader is waited for,
// without blocking, until one comes or *cancel is set (then ECANCELED).
// A FIFO's or device's descriptor stays non-blocking, so that its writer
// can look for a cancel while a reader takes nothing; standard output's is
// a copy of descriptor 1, as it is. Returns the descriptor, or -1 with
// *error_number set.
int open_stream_target(const char *path, const WriteTarget &target, const std::atomic<bool> *cancel,
                       int *error_number);
