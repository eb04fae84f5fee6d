#include "noise.h"

#include "console.h"
#include "pink.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "samples are written as they are held in memory, which must be little-endian");

uint64_t ret;
const char NOISE_FILE_NAME[] = "Real_pink_noise.wav";

// The new file is written beside the old one and renamed over it only once
// it is complete and on disk, so a failed or killed run never costs the
// previous file. A fixed name means a leftover from a killed run is simply
// replaced by the next click instead of piling up.
static const char TEMP_FILE_NAME[] = "Real_pink_noise.wav.part";

static const char OPEN_ERROR_LINE[] = "\ngenPinkNoise():  File system or Privilege Error opening file";
static const char WRITE_ERROR_LINE[] = "\ngenPinkNoise():  File system error writing file";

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

static bool is_directory(const char *path)
{
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// Creates the temporary file afresh (0666 less the umask, as a plain create
// would give) and returns a stream on it, or null.
static FILE *create_temp_stream(void)
{
    // The noise file could not be opened where a directory stands; find out
    // now rather than after writing 17 MB that cannot be put in place.
    if (is_directory(NOISE_FILE_NAME))
        return nullptr;
    if (unlink(TEMP_FILE_NAME) != 0 && errno != ENOENT)
        return nullptr;
    int fd = open(TEMP_FILE_NAME, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    FILE *stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        close(fd);
        unlink(TEMP_FILE_NAME);
    }
    return stream;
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

struct NoiseFileRun {
    FILE *stream;
    bool temp_exists;
    uint64_t written;  // samples already in the temporary file
};

// Creates the temporary file and writes the header through it. Returns
// GEN_OK or the failure, after printing its line.
static int begin_noise_file(NoiseFileRun *run)
{
    run->stream = create_temp_stream();
    if (run->stream == nullptr) {
        say_line(OPEN_ERROR_LINE);
        return GEN_ERROR_OPEN;
    }
    run->temp_exists = true;

    unsigned char header[WAV_HEADER_SIZE];
    build_wav_header(header, lfa_eleNum);
    // Flushed before its console line, so the line means the header is in the file.
    if (std::fwrite(header, 1, sizeof header, run->stream) != sizeof header || std::fflush(run->stream) != 0) {
        say_line(WRITE_ERROR_LINE);
        return GEN_ERROR_WRITE;
    }
    say_line("\ngenPinkNoise():  Done writing WAV Header! ");
    return GEN_OK;
}

// Appends the store's samples from run->written up to `end`, and asks the
// kernel to start putting them on disk while the next part is generated, so
// that the final sync has little left to wait for.
static int append_samples(NoiseFileRun *run, uint64_t end)
{
    const uint64_t count = end - run->written;
    if (std::fwrite(lfa_pink_noise + run->written, sizeof lfa_pink_noise[0], count, run->stream) != count ||
        std::fflush(run->stream) != 0) {
        say_line(WRITE_ERROR_LINE);
        return GEN_ERROR_WRITE;
    }
    const off_t offset = WAV_HEADER_SIZE + static_cast<off_t>(run->written * sizeof lfa_pink_noise[0]);
    sync_file_range(fileno(run->stream), offset, static_cast<off_t>(count * sizeof lfa_pink_noise[0]),
                    SYNC_FILE_RANGE_WRITE);
    run->written = end;
    return GEN_OK;
}

// Syncs and closes the complete temporary file and puts it in place.
static int finish_noise_file(NoiseFileRun *run)
{
    if (fsync(fileno(run->stream)) != 0) {
        say_line(WRITE_ERROR_LINE);
        return GEN_ERROR_WRITE;
    }
    int closed = std::fclose(run->stream);
    run->stream = nullptr;
    ret = static_cast<uint64_t>(static_cast<int64_t>(closed));
    if (closed != 0 || std::rename(TEMP_FILE_NAME, NOISE_FILE_NAME) != 0) {
        say_line(WRITE_ERROR_LINE);
        return GEN_ERROR_WRITE;
    }
    run->temp_exists = false;
    sync_working_directory();

    say_format("\ngenPinkNoise(): Done writing WAV file! %s \n", NOISE_FILE_NAME);
    say_format("\ngenPinkNoise(): Return code %ld \n", static_cast<long>(ret));
    return GEN_OK;
}

static void release_noise_file(NoiseFileRun *run)
{
    if (run->stream != nullptr)
        std::fclose(run->stream);
    if (run->temp_exists)
        unlink(TEMP_FILE_NAME);
}

int save_pink_noise(unsigned int seed)
{
    // The store is filled in slices, each written out as soon as it is
    // ready; the whole store is generated whatever happens to the file.
    constexpr uint64_t SLICES = 16;
    NoiseFileRun run = {nullptr, false, 0};
    int result = begin_noise_file(&run);

    PinkNoise noise;
    start_pink_noise(&noise, seed);
    uint64_t done = 0;
    for (uint64_t slice = 1; slice <= SLICES; ++slice) {
        const uint64_t end = lfa_eleNum * slice / SLICES;
        continue_pink_noise(&noise, lfa_pink_noise + done, end - done);
        done = end;
        if (result == GEN_OK)
            result = append_samples(&run, end);
    }
    if (result == GEN_OK)
        result = finish_noise_file(&run);
    release_noise_file(&run);
    return result;
}

int genPinkNoise(void *widget, void *data)
{
    (void)widget;
    (void)data;
    return save_pink_noise(static_cast<unsigned int>(std::time(nullptr)));
}
