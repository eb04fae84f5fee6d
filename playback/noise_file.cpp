#include "noise_file.h"

#include "console.h"
#include "noise.h"
#include "internal.h"
#include "safe_open.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

// The one reader of the noise file (safe_open.h): a FIFO, device or folder
// at the name is refused without being opened.
static bool open_sound(LoadedNoise *file)
{
    SoundFileReader reader;
    const bool opened = open_sound_file(NOISE_FILE_NAME, &reader);
    file->fd = reader.opened.fd;
    file->snd_file = reader.sound;
    file->sf_info = reader.info;
    file->open_errno = reader.opened.error_number;
    file->open_reason = reader.sound_reason;
    return opened;
}

// libsndfile says SF_COUNT_MAX when the header gives no length, as in a
// FLAC written through a pipe.
static bool length_is_unknown(const SF_INFO &info)
{
    return info.frames == SF_COUNT_MAX;
}

static size_t buffer_bytes(uint64_t frames)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t bytes = (frames > 0 ? frames : 1) * sizeof(float);
    return (bytes + page - 1) / page * page;
}

// The buffer is mapped from the system and handed straight back when PLAY
// ends: through the allocator, a buffer this size freed on one thread would
// stay resident in that thread's heap between clicks. A zero-frame file
// still gets a buffer, so that a null pointer always means the allocation
// failed.
static bool reserve_samples(LoadedNoise *file, uint64_t frames)
{
    const size_t bytes = buffer_bytes(frames);
    void *grown = file->samples == nullptr
                      ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                      : mremap(file->samples, buffer_bytes(file->capacity), bytes, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED)
        return false;
    file->samples = static_cast<float *>(grown);
    file->capacity = frames;
    return true;
}

int open_noise_file(LoadedNoise *file)
{
    if (!open_sound(file))
        return PLAY_ERROR_OPEN_FILE;
    // The buffer holds one float per frame, and the stream plays one channel.
    if (file->sf_info.channels != 1)
        return PLAY_ERROR_CHANNELS;

    const sf_count_t frames = file->sf_info.frames;
    // An unknown length starts small and grows while decoding.
    const uint64_t first = length_is_unknown(file->sf_info) ? 65536 : static_cast<uint64_t>(frames);
    file->wanted_frames = length_is_unknown(file->sf_info) ? 65536 : frames;
    if (frames < 0 || (!length_is_unknown(file->sf_info) && first > MAX_NOISE_FRAMES) || !reserve_samples(file, first))
        return PLAY_ERROR_ALLOCATE;
    return PLAY_OK;
}

// NaN and infinity are not sounds: the audio library's conversion to a
// device's integer format is undefined for them, and a DAC would turn them
// into full-scale clicks. Finite values outside [-1, 1] are left as they are.
static void silence_non_finite_samples(float *samples, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        if (!std::isfinite(samples[i]))
            samples[i] = 0.0f;
}

// Reads until the file ends, doubling the buffer whenever it is full, up to
// what the cursor can count.
static int decode_unknown_length(LoadedNoise *file)
{
    uint64_t read_so_far = 0;
    for (;;) {
        if (read_so_far == file->capacity) {
            if (file->capacity >= MAX_NOISE_FRAMES) {
                file->wanted_frames = static_cast<sf_count_t>(MAX_NOISE_FRAMES) + 1;
                return PLAY_ERROR_ALLOCATE;
            }
            uint64_t grown = file->capacity * 2 < MAX_NOISE_FRAMES ? file->capacity * 2 : MAX_NOISE_FRAMES;
            file->wanted_frames = static_cast<sf_count_t>(grown);
            if (!reserve_samples(file, grown))
                return PLAY_ERROR_ALLOCATE;
        }
        sf_count_t got = sf_readf_float(file->snd_file, file->samples + read_so_far,
                                        static_cast<sf_count_t>(file->capacity - read_so_far));
        if (got <= 0)
            break;
        read_so_far += static_cast<uint64_t>(got);
    }
    file->length = static_cast<uint32_t>(read_so_far);
    return PLAY_OK;
}

bool noise_file_length_unknown(const LoadedNoise *file)
{
    return length_is_unknown(file->sf_info);
}

// A second of audio at the file's rate: small enough that the first sound
// comes at once, large enough that publishing costs nothing.
static sf_count_t piece_frames(const LoadedNoise *file)
{
    return file->sf_info.samplerate > 0 ? file->sf_info.samplerate : 44100;
}

static void tell_published(const DecodeProgress *progress)
{
    if (progress->published != nullptr)
        progress->published(progress->published_context);
}

int decode_noise_file_progressively(LoadedNoise *file, DecodeProgress *progress, const std::atomic<bool> *cancel,
                                    LevelTally *tally)
{
    int result = PLAY_OK;
    if (length_is_unknown(file->sf_info)) {
        result = decode_noise_file(file);
        if (result == PLAY_OK)
            tally_levels(tally, file->samples, file->length);
    } else {
        uint64_t done = 0;
        while (done < file->capacity && !cancel->load(std::memory_order_relaxed)) {
            const uint64_t left = file->capacity - done;
            const sf_count_t want = static_cast<sf_count_t>(left) < piece_frames(file)
                                        ? static_cast<sf_count_t>(left)
                                        : piece_frames(file);
            const sf_count_t got = sf_readf_float(file->snd_file, file->samples + done, want);
            if (got <= 0)
                break;
            silence_non_finite_samples(file->samples + done, static_cast<uint32_t>(got));
            // While the piece is still in the cache.
            tally_levels(tally, file->samples + done, static_cast<uint64_t>(got));
            done += static_cast<uint64_t>(got);
            progress->frames.store(static_cast<uint32_t>(done), std::memory_order_release);
            tell_published(progress);
        }
        file->length = static_cast<uint32_t>(done);
    }
    progress->frames.store(result == PLAY_OK ? file->length : 0, std::memory_order_release);
    progress->complete.store(true, std::memory_order_release);
    tell_published(progress);
    return result;
}

int decode_noise_file(LoadedNoise *file)
{
    if (length_is_unknown(file->sf_info)) {
        int result = decode_unknown_length(file);
        if (result != PLAY_OK)
            return result;
    } else {
        sf_count_t read = sf_readf_float(file->snd_file, file->samples, static_cast<sf_count_t>(file->capacity));
        file->length = static_cast<uint32_t>(read > 0 ? read : 0);
    }
    silence_non_finite_samples(file->samples, file->length);
    return PLAY_OK;
}

void say_noise_file_failure(const LoadedNoise *file, int result)
{
    if (result == PLAY_ERROR_OPEN_FILE)
        say_line("\nplay_wave_file_o():  Error opening wave file");
    else if (result == PLAY_ERROR_CHANNELS)
        say_format("\nplay_wave_file_o():  Error: noise file has %d channels, only 1 can be played\n",
                   file->sf_info.channels);
    else if (result == PLAY_ERROR_ALLOCATE)
        say_format("\nplay_wave_file_o():  Unable to allocate a buffer for %lld frames\n",
                   static_cast<long long>(file->wanted_frames));
}

int load_noise_file(LoadedNoise *file)
{
    int result = open_noise_file(file);
    if (result == PLAY_OK)
        result = decode_noise_file(file);
    if (result != PLAY_OK)
        say_noise_file_failure(file, result);
    return result;
}

NoiseFileProbe probe_noise_file(void)
{
    NoiseFileProbe probe;
    LoadedNoise file;
    if (!open_sound(&file)) {
        if (file.fd < 0) {
            probe.error_number = file.open_errno;
            probe.is_directory = file.open_errno == EISDIR;
            probe.kind = file.open_errno == ENOENT                                 ? NOISE_FILE_MISSING
                         : file.open_errno == EISDIR || file.open_errno == EINVAL ? NOISE_FILE_NOT_REGULAR
                                                                                 : NOISE_FILE_UNREADABLE;
        } else {
            probe.kind = NOISE_FILE_NOT_SOUND;
            probe.reason = file.open_reason != nullptr ? file.open_reason : "";
        }
    } else if (file.sf_info.channels != 1) {
        probe.kind = NOISE_FILE_CHANNELS;
        probe.channels = file.sf_info.channels;
    } else {
        probe.kind = NOISE_FILE_PLAYABLE;
        probe.rate = file.sf_info.samplerate;
        if (file.sf_info.samplerate > 0 && !length_is_unknown(file.sf_info) && file.sf_info.frames >= 0) {
            probe.frames = static_cast<uint64_t>(file.sf_info.frames);
            probe.seconds = static_cast<double>(file.sf_info.frames) / file.sf_info.samplerate;
        }
    }
    release_loaded_noise(&file);
    return probe;
}

void release_loaded_noise(LoadedNoise *file)
{
    if (file->snd_file != nullptr)
        sf_close(file->snd_file);
    file->snd_file = nullptr;
    if (file->fd >= 0)
        close(file->fd);
    file->fd = -1;
    if (file->samples != nullptr)
        munmap(file->samples, buffer_bytes(file->capacity));
    file->samples = nullptr;
    file->capacity = 0;
}
