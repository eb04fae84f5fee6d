// libsndfile, loaded when a sound file is first opened rather than with the
// program: with its codecs (FLAC, Ogg, Vorbis, Opus, MPEG) it is eight
// libraries that every start would map and bind before main. The calls the
// program makes are defined here under the library's own names and passed
// on to it, so the callers read as plain libsndfile.
#include "sndfile_library.h"

#include "library_loader.h"

#include <sndfile.h>

namespace {

struct SndFile {
    LoadedLibrary library;
    decltype(&sf_open) open = nullptr;
    decltype(&sf_open_fd) open_fd = nullptr;
    decltype(&sf_open_virtual) open_virtual = nullptr;
    decltype(&sf_error) error = nullptr;
    decltype(&sf_strerror) strerror = nullptr;
    decltype(&sf_error_number) error_number = nullptr;
    decltype(&sf_command) command = nullptr;
    decltype(&sf_seek) seek = nullptr;
    decltype(&sf_readf_float) readf_float = nullptr;
    decltype(&sf_writef_float) writef_float = nullptr;
    decltype(&sf_writef_int) writef_int = nullptr;
    decltype(&sf_writef_short) writef_short = nullptr;
    decltype(&sf_close) close = nullptr;
};

SndFile load(void)
{
    SndFile s;
    s.library = open_library(SNDFILE_SONAME);
    find_function(&s.library, s.open, "sf_open");
    find_function(&s.library, s.open_fd, "sf_open_fd");
    find_function(&s.library, s.open_virtual, "sf_open_virtual");
    find_function(&s.library, s.error, "sf_error");
    find_function(&s.library, s.strerror, "sf_strerror");
    find_function(&s.library, s.error_number, "sf_error_number");
    find_function(&s.library, s.command, "sf_command");
    find_function(&s.library, s.seek, "sf_seek");
    find_function(&s.library, s.readf_float, "sf_readf_float");
    find_function(&s.library, s.writef_float, "sf_writef_float");
    find_function(&s.library, s.writef_int, "sf_writef_int");
    find_function(&s.library, s.writef_short, "sf_writef_short");
    find_function(&s.library, s.close, "sf_close");
    return s;
}

// Never destroyed: a worker left running at exit (PortAudio's early start,
// a playback abandoned in a stalled server) may still be calling in.
LibraryFunctions<SndFile> &sndfile_functions =
    *new LibraryFunctions<SndFile>{load, PTHREAD_MUTEX_INITIALIZER, {}, {}};

const SndFile &sndfile(void)
{
    return library_functions(&sndfile_functions);
}

}  // namespace

void reload_failed_sndfile(void)
{
    reload_failed_library(&sndfile_functions);
}

// Without the library nothing opens, and the reason a caller then asks
// for is why it could not be loaded.
SNDFILE *sf_open(const char *path, int mode, SF_INFO *info)
{
    return sndfile().open != nullptr ? sndfile().open(path, mode, info) : nullptr;
}

SNDFILE *sf_open_fd(int fd, int mode, SF_INFO *info, int close_desc)
{
    return sndfile().open_fd != nullptr ? sndfile().open_fd(fd, mode, info, close_desc) : nullptr;
}

SNDFILE *sf_open_virtual(SF_VIRTUAL_IO *io, int mode, SF_INFO *info, void *user_data)
{
    return sndfile().open_virtual != nullptr ? sndfile().open_virtual(io, mode, info, user_data) : nullptr;
}

int sf_error(SNDFILE *file)
{
    return sndfile().error != nullptr ? sndfile().error(file) : SF_ERR_SYSTEM;
}

const char *sf_strerror(SNDFILE *file)
{
    return sndfile().strerror != nullptr ? sndfile().strerror(file) : sndfile().library.failure.c_str();
}

const char *sf_error_number(int number)
{
    return sndfile().error_number != nullptr ? sndfile().error_number(number) : sndfile().library.failure.c_str();
}

int sf_command(SNDFILE *file, int command, void *data, int size)
{
    return sndfile().command != nullptr ? sndfile().command(file, command, data, size) : 0;
}

sf_count_t sf_seek(SNDFILE *file, sf_count_t frames, int whence)
{
    return sndfile().seek != nullptr ? sndfile().seek(file, frames, whence) : -1;
}

sf_count_t sf_readf_float(SNDFILE *file, float *samples, sf_count_t frames)
{
    return sndfile().readf_float != nullptr ? sndfile().readf_float(file, samples, frames) : 0;
}

sf_count_t sf_writef_float(SNDFILE *file, const float *samples, sf_count_t frames)
{
    return sndfile().writef_float != nullptr ? sndfile().writef_float(file, samples, frames) : 0;
}

sf_count_t sf_writef_int(SNDFILE *file, const int *samples, sf_count_t frames)
{
    return sndfile().writef_int != nullptr ? sndfile().writef_int(file, samples, frames) : 0;
}

sf_count_t sf_writef_short(SNDFILE *file, const short *samples, sf_count_t frames)
{
    return sndfile().writef_short != nullptr ? sndfile().writef_short(file, samples, frames) : 0;
}

int sf_close(SNDFILE *file)
{
    return sndfile().close != nullptr ? sndfile().close(file) : 0;
}
