#include "render.h"

#include "bands.h"
#include "colours.h"
#include "levels.h"
#include "safe_open.h"
#include "speakers.h"
#include "threads.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

const char EXPORT_STEP_REQUEST[] = "request";
const char EXPORT_STEP_SOURCE[] = "noise file";
const char EXPORT_STEP_CREATE[] = "create";
const char EXPORT_STEP_ENCODE[] = "encode";
const char EXPORT_STEP_WRITE[] = "write";
const char EXPORT_STEP_CLOSE[] = "close";
const char EXPORT_STEP_SYNC[] = "sync";
const char EXPORT_STEP_REPLACE[] = "replace";

bool export_rate_offered(uint32_t rate)
{
    return rate == 44100 || rate == 48000 || rate == 88200 || rate == 96000;
}

// Frames made and encoded at a time: a third of a second at 48 kHz, large
// enough that handing a block over costs nothing, small enough that the
// ring stays in the caches' reach and a cancel is answered at once.
static const size_t BLOCK_FRAMES = 16384;
// Blocks the generator may be ahead of the encoder.
static const int RING_BLOCKS = 4;
// Filters and generators start at rest; this much is made and thrown away
// first, so that the file starts as the noise goes on.
static const double WARMUP_SECONDS = 1.0;
// The rates the generators and bands are designed for.
static const uint32_t MIN_RATE = 8000;
static const uint32_t MAX_RATE = 768000;
// A RIFF header counts the bytes after it in 32 bits; past this (with room
// for the header's chunks) a WAV is written as RF64.
static const uint64_t WAV_MAX_DATA_BYTES = 0xffffffffull - 4096;
// The data written so far is handed to the disk in pieces this size as it
// is written, so that the final sync has little left to wait for, and
// pieces already on disk leave the page cache: a 12-hour export does not
// push everything else out of memory.
static const off_t WRITE_BEHIND_BYTES = off_t{8} << 20;

// The most a layout may have: the file's channels, and the independent
// signals among them, each made on a thread of its own.
static const int MAX_CHANNELS = 8;
static const int MAX_SIGNALS = 2;

// --- Failures -----------------------------------------------------------

static bool fail(ExportReport *report, int result, const char *step, int error_number, const std::string &reason)
{
    if (report->result != EXPORT_OK)
        return false;
    report->result = result;
    report->step = step;
    report->error_number = error_number;
    report->reason = reason;
    return false;
}

static bool fail_errno(ExportReport *report, int result, const char *step, int error_number)
{
    return fail(report, result, step, error_number, std::strerror(error_number));
}

// --- What is asked for ----------------------------------------------------

static bool rate_taken(const FormatRow *format, uint32_t rate)
{
    for (const int *taken = format->rates; taken != nullptr && *taken != 0; ++taken)
        if (rate == static_cast<uint32_t>(*taken))
            return true;
    return format->rates == nullptr;
}

// "Ogg Opus takes only 8000, 12000, 16000, 24000 or 48000 Hz, not 44100 Hz".
static std::string rate_refusal(const FormatRow *format, uint32_t rate)
{
    size_t count = 0;
    while (format->rates[count] != 0)
        ++count;
    const std::string rates = listed_rows(
        Rows<int>{format->rates, count}, [](int taken) { return std::to_string(taken); }, ", ", " or ");
    return std::string(format->label) + " takes only " + rates + " Hz, not " + std::to_string(rate) + " Hz";
}

static bool split_path(const std::string &path, std::string *folder, std::string *base)
{
    const size_t slash = path.rfind('/');
    *folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    *base = slash == std::string::npos ? path : path.substr(slash + 1);
    return !base->empty() && *base != "." && *base != "..";
}

static bool check_request(const ExportRequest &request, ExportReport *report)
{
    const NoiseChoice &choice = request.choice;
    std::string folder, base;
    if (!split_path(request.path, &folder, &base))
        return fail(report, EXPORT_ERROR_REQUEST, EXPORT_STEP_REQUEST, 0, "the name is not a file's name");
    const FormatRow *format = format_row(request.format);
    const LayoutRow *layout = layout_row(choice.speakers);
    if (colour_row(choice.noise) == nullptr || layout == nullptr || band_row(choice.band) == nullptr ||
        format == nullptr)
        return fail(report, EXPORT_ERROR_REQUEST, EXPORT_STEP_REQUEST, 0, "no such noise, speakers, band or format");
    if (format->sample_bits != 16 && format->sample_bits != 24 && format->sample_bits != 32)
        return fail(report, EXPORT_ERROR_REQUEST, EXPORT_STEP_REQUEST, 0,
                    "the format's samples are neither 16, 24 nor 32 bits");
    if (layout->channels < 1 || layout->channels > MAX_CHANNELS || layout->signals < 1 ||
        layout->signals > MAX_SIGNALS)
        return fail(report, EXPORT_ERROR_REQUEST, EXPORT_STEP_REQUEST, 0, "the speakers have too many channels");
    // The lossy formats order their channels their own way, or take two.
    const int container = format->sndfile_format & SF_FORMAT_TYPEMASK;
    if (layout->one_speaker && container != SF_FORMAT_WAV && container != SF_FORMAT_FLAC)
        return fail(report, EXPORT_ERROR_REQUEST, EXPORT_STEP_REQUEST, 0,
                    "5.1 and 7.1 are written as FLAC or WAV only");
    if (layout->one_speaker && choice.each_in_turn && !(request.turn_seconds >= 1 && request.turn_seconds <= 600))
        return fail(report, EXPORT_ERROR_REQUEST, EXPORT_STEP_REQUEST, 0,
                    "each speaker's turn is not within 1 to 600 seconds");
    if (layout->one_speaker && speaker_row(layout, choice.speaker) == nullptr)
        return fail(report, EXPORT_ERROR_REQUEST, EXPORT_STEP_REQUEST, 0, "the layout has no such speaker");
    const bool length_matters = choice.noise != NOISE_FILE || request.minutes_given;
    if (length_matters && !(request.minutes > 0 && request.minutes <= EXPORT_MAX_MINUTES))
        return fail(report, EXPORT_ERROR_REQUEST, EXPORT_STEP_REQUEST, 0,
                    "the length is not above 0 and at most 720 minutes");
    if (choice.noise != NOISE_FILE && (request.rate < MIN_RATE || request.rate > MAX_RATE))
        return fail(report, EXPORT_ERROR_REQUEST, EXPORT_STEP_REQUEST, 0, "the rate is out of range");
    if (choice.noise != NOISE_FILE && !rate_taken(format, request.rate))
        return fail(report, EXPORT_ERROR_REQUEST, EXPORT_STEP_REQUEST, 0, rate_refusal(format, request.rate));
    if (!(request.level_db >= EXPORT_LEVEL_MIN_DB && request.level_db <= EXPORT_LEVEL_MAX_DB))
        return fail(report, EXPORT_ERROR_REQUEST, EXPORT_STEP_REQUEST, 0, "the level is not within -60 to 0 dB");
    return true;
}

// --- Where the samples come from ------------------------------------------

// One place in the noise file, read forward and round again at its end.
struct NoiseReader {
    int fd = -1;
    SNDFILE *sound = nullptr;
    uint64_t position = 0;
    // Why a read failed; written by the thread that reads and read once it
    // has said so.
    std::string failure;
};

// Everything one signal is made with. Wide has two, each made on a thread
// of its own; they share nothing while they run.
struct SignalMaker {
    ColourGenerator generator;
    NoiseReader reader;
    BandFilter filter;
    NoiseRng dither;
    std::vector<float> mono;  // one block, before the level and the format
    ShapeStage shape;
    ShapeDrift drift;
    uint64_t made = 0;  // frames made, for the drift's clock
};

struct RenderSource {
    NoiseChoice choice;
    const FormatRow *format = nullptr;
    const LayoutRow *layout = nullptr;
    int channel_signal[MAX_CHANNELS] = {};  // which signal each channel of the file plays; -1: silent
    // Each speaker in turn: signal 0 for every speaker but the LFE, whose
    // subwoofer band is signal 1; both silent outside their speakers' turns.
    bool walking = false;
    SpeakerPosition walk[MAX_CHANNELS] = {};
    uint64_t turn_frames = 0;
    uint32_t fade_frames = 0;
    const BandRow *band = nullptr;
    uint32_t rate = 0;
    int channels = 1;  // in the file written
    int signals = 1;   // independent ones: 2 for Wide
    float gain = 1;
    uint64_t frames = 0;       // to write
    uint64_t file_frames = 0;  // the noise file's length
    double shape_db[SHAPE_BANDS] = {};
    double drift_db = 0;
    ShapeWeights weights;  // the colour's power, for the shape's makeup
    SignalMaker makers[MAX_SIGNALS];
};

static bool reader_failed(NoiseReader *reader, const char *what)
{
    const int code = reader->sound != nullptr ? sf_error(reader->sound) : SF_ERR_NO_ERROR;
    reader->failure = code != SF_ERR_NO_ERROR ? sf_error_number(code) : what;
    return false;
}

static bool seek_reader(NoiseReader *reader, uint64_t position)
{
    if (sf_seek(reader->sound, static_cast<sf_count_t>(position), SEEK_SET) != static_cast<sf_count_t>(position))
        return reader_failed(reader, "the noise file cannot be read from the position wanted");
    reader->position = position;
    return true;
}

// The next `frames` samples, from the file's end straight on to its start.
// NaN and infinity are not sounds (the player silences them too).
static bool read_noise(NoiseReader *reader, uint64_t file_frames, float *out, size_t frames)
{
    size_t done = 0;
    while (done < frames) {
        const uint64_t to_end = file_frames - reader->position;
        const size_t want = frames - done < to_end ? frames - done : static_cast<size_t>(to_end);
        const sf_count_t got = sf_readf_float(reader->sound, out + done, static_cast<sf_count_t>(want));
        if (got <= 0)
            return reader_failed(reader, "the noise file ended before the length its header gives");
        const size_t read = static_cast<size_t>(got);
        for (size_t i = 0; i < read; ++i)
            if (!std::isfinite(out[done + i]))
                out[done + i] = 0.0f;
        done += read;
        reader->position += static_cast<uint64_t>(got);
        if (reader->position == file_frames && !seek_reader(reader, 0))
            return false;
    }
    return true;
}

// The second place in the file (for Wide) opens the very file the first
// did, even if another copy of the program has since put a new one at the
// name. Regular files only (safe_open.h): a FIFO at the name would hold the
// open, a device would never end.
static bool open_reader(NoiseReader *reader, const char *path, const NoiseReader *first, SF_INFO *info,
                        ExportReport *report)
{
    SoundFileReader opened;
    bool read = false;
    if (first != nullptr) {
        char same[64];
        std::snprintf(same, sizeof same, "/proc/self/fd/%d", first->fd);
        read = open_sound_file(same, &opened);
    }
    if (!read && opened.opened.fd < 0)
        read = open_sound_file(path, &opened);
    reader->fd = opened.opened.fd;
    reader->sound = opened.sound;
    *info = opened.info;
    const int error_number = opened.opened.error_number;
    if (error_number == EINVAL)
        return fail(report, EXPORT_ERROR_SOURCE, EXPORT_STEP_SOURCE, EINVAL, "the noise file is not a regular file");
    if (error_number != 0)
        return fail_errno(report, EXPORT_ERROR_SOURCE, EXPORT_STEP_SOURCE, error_number);
    if (!read)
        return fail(report, EXPORT_ERROR_SOURCE, EXPORT_STEP_SOURCE, 0, opened.sound_reason);
    return true;
}

// A file written through a pipe gives no length in its header: count it.
static bool count_noise_frames(RenderSource *source, NoiseReader *reader, ExportReport *report)
{
    uint64_t count = 0;
    sf_count_t got;
    while ((got = sf_readf_float(reader->sound, source->makers[0].mono.data(), BLOCK_FRAMES)) > 0)
        count += static_cast<uint64_t>(got);
    source->file_frames = count;
    if (sf_seek(reader->sound, 0, SEEK_SET) != 0)
        return fail(report, EXPORT_ERROR_SOURCE, EXPORT_STEP_SOURCE, 0,
                    "the noise file gives no length and cannot be read again from its start");
    return true;
}

static bool open_noise_file(RenderSource *source, const ExportRequest &request, ExportReport *report)
{
    SF_INFO info;
    const char *path = request.noise_file.c_str();
    NoiseReader *first = &source->makers[0].reader;
    if (!open_reader(first, path, nullptr, &info, report))
        return false;
    if (info.channels != 1) {
        char reason[96];
        std::snprintf(reason, sizeof reason, "the noise file has %d channels; only a one-channel file can be used",
                      info.channels);
        return fail(report, EXPORT_ERROR_SOURCE, EXPORT_STEP_SOURCE, 0, reason);
    }
    if (info.samplerate <= 0 ||
        (source->band->design != nullptr && static_cast<uint32_t>(info.samplerate) < MIN_RATE))
        return fail(report, EXPORT_ERROR_SOURCE, EXPORT_STEP_SOURCE, 0,
                    "the noise file's rate is too low for the band");
    if (!rate_taken(source->format, static_cast<uint32_t>(info.samplerate)))
        return fail(report, EXPORT_ERROR_REQUEST, EXPORT_STEP_REQUEST, 0,
                    "the noise file keeps its own rate, and " +
                        rate_refusal(source->format, static_cast<uint32_t>(info.samplerate)));
    source->rate = static_cast<uint32_t>(info.samplerate);
    if (info.frames == SF_COUNT_MAX) {
        if (!count_noise_frames(source, first, report))
            return false;
    } else {
        source->file_frames = info.frames > 0 ? static_cast<uint64_t>(info.frames) : 0;
    }
    if (source->file_frames == 0)
        return fail(report, EXPORT_ERROR_SOURCE, EXPORT_STEP_SOURCE, 0, "the noise file holds no sound");
    SF_INFO second;
    return source->signals < 2 || open_reader(&source->makers[1].reader, path, first, &second, report);
}

// A seed for the generators and the dither: the kernel's, or failing that
// the clock's and the process's.
static void seed_render_rng(NoiseRng *rng)
{
    if (seed_noise_rng(rng))
        return;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    seed_noise_rng_with(rng, static_cast<uint64_t>(now.tv_sec) * 1000000007u ^ static_cast<uint64_t>(now.tv_nsec) ^
                                 static_cast<uint64_t>(getpid()) << 40);
}

// A signal's next `frames` samples, filtered to the band, into its mono block.
static bool make_signal(RenderSource *source, SignalMaker *maker, size_t frames)
{
    float *mono = maker->mono.data();
    if (source->choice.noise == NOISE_FILE) {
        if (!read_noise(&maker->reader, source->file_frames, mono, frames))
            return false;
    } else {
        generate_colour(&maker->generator, mono, frames);
    }
    run_band_filter(&maker->filter, mono, frames, 1);
    if (source->choice.noise != NOISE_FILE) {
        // The drift's next design, here on the render's own thread, as the
        // player's is off its callback.
        const uint64_t every = static_cast<uint64_t>(DRIFT_UPDATE_SECONDS * source->rate);
        if (source->drift_db > 0 && maker->made / every != (maker->made + frames) / every) {
            double gains[SHAPE_BANDS];
            drift_gains(maker->drift, source->drift_db, static_cast<double>(maker->made + frames) / source->rate,
                        source->shape_db, gains);
            ShapeDesign d;
            design_shape(&d, gains, source->weights);
            shape_stage_change(&maker->shape, d);
        }
        maker->made += frames;
        run_shape_stage(&maker->shape, mono, frames, 1);
    }
    return true;
}

// Runs the filters (and the generators) into their steady state before the
// first written sample. The file's readers start that far before their
// places (0, and half the file on for Wide's second side), so a
// band-filtered file begins as its repetition goes on; a band without a
// design (the full range) has no state, and starts at its places.
static bool warm_up(RenderSource *source, SignalMaker *maker, int signal)
{
    uint64_t left = static_cast<uint64_t>(WARMUP_SECONDS * source->rate);
    // A noise that repeats (the SMPTE reference) is warmed up by whole
    // periods, so that the file begins where its period does.
    const uint64_t period = colour_period(&maker->generator);
    if (period > 0)
        left = (left + period - 1) / period * period;
    if (source->choice.noise == NOISE_FILE) {
        const uint64_t n = source->file_frames;
        left = source->band->design == nullptr ? 0 : left < n ? left : n;
        const uint64_t place = signal == 0 ? 0 : n / 2;
        if (!seek_reader(&maker->reader, (place + n - left) % n))
            return false;
    }
    while (left > 0) {
        const size_t frames = left < BLOCK_FRAMES ? static_cast<size_t>(left) : BLOCK_FRAMES;
        if (!make_signal(source, maker, frames))
            return false;
        left -= frames;
    }
    return true;
}

static bool open_source(RenderSource *source, const ExportRequest &request, ExportReport *report)
{
    source->choice = request.choice;
    source->format = format_row(request.format);
    source->layout = layout_row(request.choice.speakers);
    source->band = band_row(request.choice.band);
    source->channels = source->layout->channels;
    source->signals = source->layout->signals;
    for (int c = 0; c < source->channels; ++c)
        source->channel_signal[c] = source->layout->one_speaker ? -1 : source->layout->speakers[c].signal;
    source->walking = source->layout->one_speaker && request.choice.each_in_turn;
    if (source->walking) {
        walk_order(source->layout, source->walk);
        source->signals = 2;
    } else if (source->layout->one_speaker) {
        // The one speaker's channel, in the file's order; the LFE plays the
        // subwoofer band whatever the band asked for.
        source->channel_signal[file_channel_of(source->layout, request.choice.speaker)] = 0;
        if (request.choice.speaker == POSITION_LFE) {
            source->choice.band = BAND_SUB;
            source->band = band_row(BAND_SUB);
        }
    }
    source->gain = static_cast<float>(linear_of_db(request.level_db));
    for (int s = 0; s < source->signals; ++s)
        source->makers[s].mono.assign(BLOCK_FRAMES, 0.0f);
    if (request.choice.noise == NOISE_FILE && !open_noise_file(source, request, report))
        return false;
    if (request.choice.noise != NOISE_FILE)
        source->rate = request.rate;
    source->turn_frames = static_cast<uint64_t>(std::llround(request.turn_seconds * source->rate));
    source->fade_frames = static_cast<uint32_t>(std::lround(SPEAKER_FADE_SECONDS * source->rate));
    // Each generator and each dither takes the sequence 2^128 draws on from
    // the one before: no two ever share a draw.
    NoiseRng rng;
    seed_render_rng(&rng);
    for (int s = 0; s < source->signals; ++s) {
        SignalMaker *maker = &source->makers[s];
        init_sloped_colour_generator(&maker->generator, request.choice.noise, request.slope_db, source->rate, rng);
        if (s > 0)
            move_a_third_of_a_period_on(&maker->generator);
        jump_noise_rng(&rng);
        maker->dither = rng;
        jump_noise_rng(&rng);
        init_band_filter(&maker->filter, source->walking && s == 1 ? BAND_SUB : source->choice.band,
                         request.choice.noise, source->rate);
    }
    if (request.choice.noise != NOISE_FILE) {
        shape_weights_for_slope(&source->weights, colour_slope_db(request.choice.noise, request.slope_db),
                                source->rate);
        std::copy(request.shape_db, request.shape_db + SHAPE_BANDS, source->shape_db);
        source->drift_db = request.drift_db;
        ShapeDesign first;
        design_shape(&first, request.shape_db, source->weights);
        // One wander for both sides of Wide: the shape is the sound's.
        const uint64_t drift_seed = next_noise_random(&rng);
        for (int s = 0; s < source->signals; ++s) {
            init_shape_stage(&source->makers[s].shape, first,
                             static_cast<uint32_t>(SHAPE_GLIDE_SECONDS * source->rate));
            init_shape_drift(&source->makers[s].drift, drift_seed);
        }
    }
    const bool own_length = request.choice.noise == NOISE_FILE && !request.minutes_given;
    source->frames = own_length ? source->file_frames
                                : static_cast<uint64_t>(std::llround(request.minutes * 60.0 * source->rate));
    if (source->frames == 0)
        return fail(report, EXPORT_ERROR_REQUEST, EXPORT_STEP_REQUEST, 0, "the length is shorter than one sample");
    for (int s = 0; s < source->signals; ++s)
        if (!warm_up(source, &source->makers[s], s))
            return fail(report, EXPORT_ERROR_SOURCE, EXPORT_STEP_SOURCE, 0, source->makers[s].reader.failure);
    return true;
}

static void close_source(RenderSource *source)
{
    for (int s = MAX_SIGNALS - 1; s >= 0; --s) {
        NoiseReader &reader = source->makers[s].reader;
        if (reader.sound != nullptr)
            sf_close(reader.sound);
        reader.sound = nullptr;
        if (reader.fd >= 0)
            close(reader.fd);
        reader.fd = -1;
    }
}

// --- Blocks: the samples as written, and their levels ------------------------

// One signal's part of a block, in the file's sample format, with its levels
// in the format's own steps (one step of 16 or 24 bits, or full scale for
// float). Written only by the signal's maker.
struct SignalLane {
    std::vector<int16_t> shorts;  // WAV 16-bit
    std::vector<int32_t> ints;    // 24-bit, in the top three bytes as libsndfile takes them
    std::vector<float> floats;    // 32-bit float
    double sum_squares = 0;
    double peak = 0;
    uint64_t clipped = 0;
};

struct RenderBlock {
    SignalLane lanes[MAX_SIGNALS];
    // The channels interleaved for the encoder, written by the encoder's
    // thread; a silent channel (the other side of Left or Right) stays at
    // zero.
    std::vector<int16_t> shorts;
    std::vector<int32_t> ints;
    std::vector<float> floats;
};

// The encoder's samples, by their width: one vector of the three is used.
template <typename Sample> static void size_samples(std::vector<Sample> *samples, int bits, int wanted, size_t count)
{
    if (bits == wanted)
        samples->assign(count, 0);
}

static void size_block(RenderBlock *block, const RenderSource *source)
{
    const int bits = source->format->sample_bits;
    for (int s = 0; s < source->signals; ++s) {
        SignalLane *lane = &block->lanes[s];
        size_samples(&lane->shorts, bits, 16, BLOCK_FRAMES);
        size_samples(&lane->ints, bits, 24, BLOCK_FRAMES);
        size_samples(&lane->floats, bits, 32, BLOCK_FRAMES);
    }
    if (source->channels > 1) {
        const size_t count = static_cast<size_t>(source->channels) * BLOCK_FRAMES;
        size_samples(&block->shorts, bits, 16, count);
        size_samples(&block->ints, bits, 24, count);
        size_samples(&block->floats, bits, 32, count);
    }
}

// Rounds to the nearest step, held at full scale.
static inline int32_t to_steps(float value, float low, float high, uint64_t *clipped)
{
    if (value > high) {
        ++*clipped;
        return static_cast<int32_t>(high);
    }
    if (value < low) {
        ++*clipped;
        return static_cast<int32_t>(low);
    }
    return static_cast<int32_t>(std::lrint(value));
}

// TPDF dither, one step either side: the difference of two uniform draws,
// from the signal's own generator.
static inline float tpdf_step(SignalMaker *maker)
{
    const uint64_t draw = next_noise_random(&maker->dither);
    return (static_cast<float>(static_cast<uint32_t>(draw)) - static_cast<float>(static_cast<uint32_t>(draw >> 32))) *
           0x1p-32f;
}

// The signal's block at the level, in the file's format.
static void quantise_lane(const RenderSource *source, SignalMaker *maker, SignalLane *lane, size_t frames)
{
    const float gain = source->gain;
    const float *mono = maker->mono.data();
    double sum = 0, peak = 0;
    uint64_t clipped = 0;
    const int bits = source->format->sample_bits;
    const bool dither = source->format->dither;
    if (bits == 16) {
        int16_t *out = lane->shorts.data();
        for (size_t i = 0; i < frames; ++i) {
            const float shaken = mono[i] * gain * 32768.0f + (dither ? tpdf_step(maker) : 0.0f);
            const int32_t step = to_steps(shaken, -32768.0f, 32767.0f, &clipped);
            sum += static_cast<double>(step) * step;
            peak = std::fmax(peak, std::fabs(static_cast<double>(step)));
            out[i] = static_cast<int16_t>(step);
        }
    } else if (bits == 32) {
        float *out = lane->floats.data();
        for (size_t i = 0; i < frames; ++i) {
            const float value = mono[i] * gain;
            sum += static_cast<double>(value) * value;
            peak = std::fmax(peak, std::fabs(static_cast<double>(value)));
            out[i] = value;
        }
    } else {
        int32_t *out = lane->ints.data();
        for (size_t i = 0; i < frames; ++i) {
            const float shaken = mono[i] * gain * 8388608.0f + (dither ? tpdf_step(maker) : 0.0f);
            const int32_t step = to_steps(shaken, -8388608.0f, 8388607.0f, &clipped);
            sum += static_cast<double>(step) * step;
            peak = std::fmax(peak, std::fabs(static_cast<double>(step)));
            out[i] = static_cast<int32_t>(static_cast<uint32_t>(step) << 8);
        }
    }
    lane->sum_squares = sum;
    lane->peak = peak;
    lane->clipped = clipped;
}

static size_t frames_of_block(const RenderSource *source, uint64_t index)
{
    const uint64_t left = source->frames - index * BLOCK_FRAMES;
    return left < BLOCK_FRAMES ? static_cast<size_t>(left) : BLOCK_FRAMES;
}

// The speaker whose turn holds frame `at` of the file.
static SpeakerPosition walking_speaker(const RenderSource *source, uint64_t at)
{
    return source->walk[(at / source->turn_frames) % static_cast<uint64_t>(source->channels)];
}

// A signal of the walk at its speakers' turns' gains, silent in the others'.
static void walk_lane(const RenderSource *source, int signal, float *mono, uint64_t first, size_t frames)
{
    for (size_t i = 0; i < frames; ++i) {
        const uint64_t at = first + i;
        const bool lfe = walking_speaker(source, at) == POSITION_LFE;
        if (lfe != (signal == 1))
            mono[i] = 0.0f;
        else
            mono[i] *= turn_gain(at % source->turn_frames, source->turn_frames, source->fade_frames);
    }
}

static bool fill_lane(RenderSource *source, int signal, RenderBlock *block, uint64_t index)
{
    const size_t frames = frames_of_block(source, index);
    SignalMaker *maker = &source->makers[signal];
    if (!make_signal(source, maker, frames))
        return false;
    if (source->walking)
        walk_lane(source, signal, maker->mono.data(), index * BLOCK_FRAMES, frames);
    quantise_lane(source, maker, &block->lanes[signal], frames);
    return true;
}

// The block as the file takes it: the one lane itself, or each channel
// given the lane of the signal its speaker plays.
template <typename Sample>
static const Sample *layout(const RenderSource *source, const RenderBlock *block,
                            std::vector<Sample> SignalLane::*samples, std::vector<Sample> *interleaved, size_t frames,
                            uint64_t first)
{
    if (source->channels == 1)
        return (block->lanes[0].*samples).data();
    Sample *out = interleaved->data();
    const size_t channels = static_cast<size_t>(source->channels);
    if (source->walking) {
        const Sample *main = (block->lanes[0].*samples).data(), *sub = (block->lanes[1].*samples).data();
        for (size_t i = 0; i < frames; ++i) {
            const SpeakerPosition speaker = walking_speaker(source, first + i);
            for (size_t c = 0; c < channels; ++c)
                out[channels * i + c] = 0;
            out[channels * i + static_cast<size_t>(file_channel_of(source->layout, speaker))] =
                speaker == POSITION_LFE ? sub[i] : main[i];
        }
        return out;
    }
    for (size_t c = 0; c < channels; ++c) {
        const int signal = source->channel_signal[c];
        if (signal < 0)
            continue;
        const Sample *lane = (block->lanes[signal].*samples).data();
        for (size_t i = 0; i < frames; ++i)
            out[channels * i + c] = lane[i];
    }
    return out;
}

// --- The ring between the signals' threads and the encoder ----------------

struct RenderRing {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t moved = PTHREAD_COND_INITIALIZER;
    // Under the lock. Block i lives in blocks[i % RING_BLOCKS]; signal s's
    // thread writes only its lane of blocks in [made[s], taken +
    // RING_BLOCKS), the encoder reads only blocks below every made[s].
    uint64_t made[MAX_SIGNALS] = {};
    uint64_t taken = 0;
    bool stop = false;           // the encoder wants no more
    int failed_signal = -1;      // the first signal whose thread could not read the noise file
    RenderBlock blocks[RING_BLOCKS];
    RenderSource *source = nullptr;
    uint64_t block_count = 0;
};

struct LaneThread {
    RenderRing *ring = nullptr;
    int signal = 0;
    pthread_t thread;
    bool started = false;
};

static void *make_lanes(void *arg)
{
    const LaneThread *self = static_cast<const LaneThread *>(arg);
    RenderRing *ring = self->ring;
    const int signal = self->signal;
    for (uint64_t index = 0; index < ring->block_count; ++index) {
        pthread_mutex_lock(&ring->lock);
        while (!ring->stop && ring->made[signal] - ring->taken == RING_BLOCKS)
            pthread_cond_wait(&ring->moved, &ring->lock);
        const bool stop = ring->stop;
        pthread_mutex_unlock(&ring->lock);
        if (stop)
            break;
        const bool filled = fill_lane(ring->source, signal, &ring->blocks[index % RING_BLOCKS], index);
        pthread_mutex_lock(&ring->lock);
        if (filled)
            ++ring->made[signal];
        else if (ring->failed_signal < 0)
            ring->failed_signal = signal;
        pthread_cond_broadcast(&ring->moved);
        pthread_mutex_unlock(&ring->lock);
        if (!filled)
            break;
    }
    return nullptr;
}

// --- The file written ------------------------------------------------------

struct OutputFile {
    std::string folder, base, path;
    int fd = -1;
    bool unnamed = false;    // O_TMPFILE: named only just before the rename
    std::string temp_path;   // our own name in the folder while we have one
    SNDFILE *sound = nullptr;
    // Kept by the callbacks libsndfile writes through.
    off_t position = 0;
    off_t end = 0;           // the furthest byte written
    off_t handed_on = 0;     // written back from the start up to here
    int write_errno = 0;     // the first refused write; ECANCELED when a cancel ended a stream's wait
    // A FIFO, a character device or standard output, written into as the
    // samples come: nothing can be read back or written again.
    bool stream = false;
    const ExportProgress *progress = nullptr;  // whose cancel a stream's wait answers
    // The encoder writes its header first and goes back to it: a stream's
    // first bytes are held here until the header is final, and bytes
    // already handed on are not written again.
    bool holding = false;
    size_t hold_until = 0;   // a FLAC's head is held until its STREAMINFO is in, then let go
    uint64_t frames = 0;     // the stream's length, for its header
    std::vector<char> head;
    off_t streamed = 0;      // bytes handed on to the stream
    bool head_rf64 = false;
    WriteTarget target;
};

static void write_behind(OutputFile *out)
{
    while (out->end - out->handed_on >= WRITE_BEHIND_BYTES) {
        sync_file_range(out->fd, out->handed_on, WRITE_BEHIND_BYTES, SYNC_FILE_RANGE_WRITE);
        if (out->handed_on >= WRITE_BEHIND_BYTES) {
            const off_t older = out->handed_on - WRITE_BEHIND_BYTES;
            sync_file_range(out->fd, older, WRITE_BEHIND_BYTES,
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
            posix_fadvise(out->fd, older, WRITE_BEHIND_BYTES, POSIX_FADV_DONTNEED);
        }
        out->handed_on += WRITE_BEHIND_BYTES;
    }
}

static sf_count_t file_length(void *data)
{
    OutputFile *out = static_cast<OutputFile *>(data);
    if (out->stream)
        return out->end;
    struct stat info;
    return fstat(out->fd, &info) == 0 ? static_cast<sf_count_t>(info.st_size) : -1;
}

static sf_count_t file_seek(sf_count_t offset, int whence, void *data)
{
    OutputFile *out = static_cast<OutputFile *>(data);
    if (out->stream) {
        const off_t from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? out->position : file_length(data);
        if (from + offset < 0)
            return -1;
        out->position = from + static_cast<off_t>(offset);
        return out->position;
    }
    const off_t at = lseek(out->fd, static_cast<off_t>(offset), whence);
    if (at >= 0)
        out->position = at;
    return at;
}

static sf_count_t file_read(void *buffer, sf_count_t count, void *data)
{
    OutputFile *out = static_cast<OutputFile *>(data);
    if (out->stream)
        return 0;
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t got = read(out->fd, static_cast<char *>(buffer) + done, static_cast<size_t>(count - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += got;
    }
    out->position += static_cast<off_t>(done);
    return done;
}

// How long a stream that takes nothing is waited for before a cancel is
// looked for again.
static const int STREAM_WAIT_MS = 100;

// Hands bytes on to a stream. A FIFO or device is open without blocking,
// so that a reader who stops reading leaves the export cancellable.
static void stream_write(OutputFile *out, const char *bytes, size_t count)
{
    size_t done = 0;
    while (done < count && out->write_errno == 0) {
        const ssize_t put = write(out->fd, bytes + done, count - done);
        if (put > 0) {
            done += static_cast<size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (out->progress != nullptr && out->progress->cancel.load(std::memory_order_relaxed))
                out->write_errno = ECANCELED;
            struct pollfd ready = {out->fd, POLLOUT, 0};
            poll(&ready, 1, STREAM_WAIT_MS);
            continue;
        }
        out->write_errno = put < 0 ? errno : EIO;
    }
    out->streamed += static_cast<off_t>(done);
}

static void release_head(OutputFile *out);
static void give_streaminfo_length(std::vector<char> *head, uint64_t frames);

static sf_count_t stream_file_write(OutputFile *out, const char *bytes, sf_count_t count)
{
    if (out->holding) {
        const size_t end = static_cast<size_t>(out->position) + static_cast<size_t>(count);
        if (out->head.size() < end)
            out->head.resize(end);
        std::memcpy(out->head.data() + out->position, bytes, static_cast<size_t>(count));
        if (out->hold_until > 0 && out->head.size() >= out->hold_until) {
            give_streaminfo_length(&out->head, out->frames);
            out->position += static_cast<off_t>(count);
            out->end = out->position > out->end ? out->position : out->end;
            release_head(out);
            return out->write_errno == 0 ? count : 0;
        }
    } else if (out->position > out->streamed) {
        out->write_errno = ESPIPE;
        return 0;
    } else {
        const off_t again = out->streamed - out->position < count ? out->streamed - out->position : count;
        stream_write(out, bytes + again, static_cast<size_t>(count - again));
    }
    out->position += static_cast<off_t>(count);
    if (out->position > out->end)
        out->end = out->position;
    return out->write_errno == 0 ? count : 0;
}

// The header is as it will stay: what is held goes to the stream.
static void release_head(OutputFile *out)
{
    out->holding = false;
    out->head_rf64 = out->head.size() >= 4 && std::memcmp(out->head.data(), "RF64", 4) == 0;
    stream_write(out, out->head.data(), out->head.size());
}

// The system's own reason for a refused write is kept: libsndfile's text
// for it says only that a write failed.
static sf_count_t file_write(const void *buffer, sf_count_t count, void *data)
{
    OutputFile *out = static_cast<OutputFile *>(data);
    if (out->stream)
        return stream_file_write(out, static_cast<const char *>(buffer), count);
    sf_count_t done = 0;
    while (done < count && out->write_errno == 0) {
        const ssize_t put = write(out->fd, static_cast<const char *>(buffer) + done, static_cast<size_t>(count - done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            out->write_errno = put < 0 ? errno : EIO;
            break;
        }
        done += put;
    }
    out->position += static_cast<off_t>(done);
    if (out->position > out->end)
        out->end = out->position;
    write_behind(out);
    return done;
}

static sf_count_t file_tell(void *data)
{
    return static_cast<OutputFile *>(data)->position;
}

// Read where the kernel shows it, so that no other thread ever creates a
// file under a borrowed mask; setting and restoring it is the fallback for
// a system without /proc.
static mode_t current_umask(void)
{
    FILE *status = std::fopen("/proc/self/status", "re");
    unsigned int mask = 0;
    bool found = false;
    if (status != nullptr) {
        char line[256];
        while (!found && std::fgets(line, sizeof line, status) != nullptr)
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
    }
    if (found)
        return static_cast<mode_t>(mask & 0777);
    const mode_t old = umask(022);
    umask(old);
    return old;
}

// ".name.XXXXXX" beside the final name (cut short where the name is long).
static std::string temp_template(const OutputFile *out)
{
    return out->folder + "/." + out->base.substr(0, 200) + ".XXXXXX";
}

// The new file has no name while it is written where the file system
// allows (O_TMPFILE), so that even a killed export leaves nothing behind;
// elsewhere it has a name of its own, unique to this export, from the start.
static bool create_file(OutputFile *out, ExportReport *report)
{
    out->fd = open(out->folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (out->fd >= 0) {
        out->unnamed = true;
        return true;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return fail_errno(report, EXPORT_ERROR_WRITE, EXPORT_STEP_CREATE, errno);
    std::string name = temp_template(out);
    out->fd = mkostemp(&name[0], O_CLOEXEC);
    if (out->fd < 0)
        return fail_errno(report, EXPORT_ERROR_WRITE, EXPORT_STEP_CREATE, errno);
    out->temp_path = name;
    // mkstemp's 0600 would make the export private; a plain create's mode
    // is what the user expects. File systems that keep no modes refuse.
    if (fchmod(out->fd, 0666 & ~current_umask()) != 0 && errno != EPERM && errno != ENOTSUP && errno != ENOSYS &&
        errno != EINVAL)
        return fail_errno(report, EXPORT_ERROR_WRITE, EXPORT_STEP_CREATE, errno);
    return true;
}

static void put_le(std::vector<char> *bytes, size_t at, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i, value >>= 8)
        (*bytes)[at + static_cast<size_t>(i)] = static_cast<char>(value & 0xff);
}

static uint32_t get_le32(const std::vector<char> &bytes, size_t at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

// The lengths in a WAV or RF64 header, set to the data that is to follow:
// the RIFF size, the "fact" chunk's frames and the "data" chunk's size,
// or RF64's "ds64" sizes (whose 32-bit fields stay at their 0xffffffff).
static void give_header_lengths(std::vector<char> *head, uint64_t data_bytes, uint64_t frames)
{
    if (head->size() < 12)
        return;
    const bool rf64 = std::memcmp(head->data(), "RF64", 4) == 0;
    const uint64_t riff = head->size() + data_bytes + (data_bytes & 1) - 8;
    if (!rf64)
        put_le(head, 4, riff, 4);
    for (size_t at = 12; at + 8 <= head->size();) {
        const char *id = head->data() + at;
        const uint32_t size = get_le32(*head, at + 4);
        if (std::memcmp(id, "data", 4) == 0) {
            if (!rf64)
                put_le(head, at + 4, data_bytes, 4);
            return;
        }
        if (std::memcmp(id, "ds64", 4) == 0 && size >= 24 && at + 32 <= head->size()) {
            put_le(head, at + 8, riff, 8);
            put_le(head, at + 16, data_bytes, 8);
            put_le(head, at + 24, frames, 8);
        }
        if (std::memcmp(id, "fact", 4) == 0 && size >= 4 && at + 12 <= head->size())
            put_le(head, at + 8, frames < 0xffffffffu ? frames : 0xffffffffu, 4);
        at += 8 + size + (size & 1);
    }
}

// "fLaC", a metadata block's header, then STREAMINFO: its 36-bit sample
// count starts in the low bits of the file's 22nd byte. libFLAC writes 0
// (unknown) at first and the count only once it is done, too late for a
// stream.
static const size_t FLAC_STREAMINFO_END = 4 + 4 + 34;

static void give_streaminfo_length(std::vector<char> *head, uint64_t frames)
{
    if (head->size() < FLAC_STREAMINFO_END || std::memcmp(head->data(), "fLaC", 4) != 0 || frames >> 36 != 0)
        return;
    char *count = head->data() + 21;
    count[0] = static_cast<char>((static_cast<unsigned char>(count[0]) & 0xf0) | ((frames >> 32) & 0x0f));
    for (int i = 1; i <= 4; ++i)
        count[i] = static_cast<char>((frames >> (32 - 8 * i)) & 0xff);
}

static bool note_cancel(ExportReport *report)
{
    report->cancelled = true;
    return fail(report, EXPORT_CANCELLED, "", 0, "cancelled");
}

static bool write_failed(const OutputFile *out, ExportReport *report)
{
    if (out->write_errno == ECANCELED)
        return note_cancel(report);
    return fail_errno(report, EXPORT_ERROR_WRITE, EXPORT_STEP_WRITE, out->write_errno);
}

// WAV's header counts in 32 bits: past that, the same samples as RF64.
// A WAV of a layout's speakers is WAVE_FORMAT_EXTENSIBLE, whose channel
// mask names them.
static int sndfile_format(const FormatRow *format, const LayoutRow *layout, uint64_t data_bytes)
{
    const bool wav = (format->sndfile_format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV;
    if (wav && data_bytes > WAV_MAX_DATA_BYTES)
        return SF_FORMAT_RF64 | (format->sndfile_format & SF_FORMAT_SUBMASK);
    if (wav && layout->one_speaker)
        return SF_FORMAT_WAVEX | (format->sndfile_format & SF_FORMAT_SUBMASK);
    return format->sndfile_format;
}

// libsndfile's name of each position, for the file's channel map.
static const struct {
    SpeakerPosition position;
    int sndfile_channel;
} SNDFILE_CHANNELS[] = {
    {POSITION_FRONT_LEFT, SF_CHANNEL_MAP_LEFT},       {POSITION_FRONT_RIGHT, SF_CHANNEL_MAP_RIGHT},
    {POSITION_CENTER, SF_CHANNEL_MAP_CENTER},         {POSITION_LFE, SF_CHANNEL_MAP_LFE},
    {POSITION_REAR_LEFT, SF_CHANNEL_MAP_REAR_LEFT},   {POSITION_REAR_RIGHT, SF_CHANNEL_MAP_REAR_RIGHT},
    {POSITION_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_LEFT},   {POSITION_SIDE_RIGHT, SF_CHANNEL_MAP_SIDE_RIGHT},
};

// Names the file's channels by their speakers; FLAC's order is its own
// and takes no map.
static void name_channels(OutputFile *out, const RenderSource *source, int container)
{
    const LayoutRow *layout = source->layout;
    if (!layout->one_speaker || container == SF_FORMAT_FLAC)
        return;
    int map[MAX_CHANNELS] = {};
    for (int c = 0; c < layout->channels; ++c)
        for (const auto &known : SNDFILE_CHANNELS)
            if (known.position == layout->speakers[c].position)
                map[layout->speakers[c].file_channel] = known.sndfile_channel;
    sf_command(out->sound, SFC_SET_CHANNEL_MAP_INFO, map, static_cast<int>(sizeof map[0]) * layout->channels);
}

static bool open_encoder(OutputFile *out, const RenderSource *source, SF_VIRTUAL_IO *io, ExportReport *report)
{
    const uint64_t data_bytes = source->frames * static_cast<uint64_t>(source->channels) *
                                static_cast<uint64_t>(source->format->sample_bits / 8);
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    info.samplerate = static_cast<int>(source->rate);
    info.channels = source->channels;
    info.format = sndfile_format(source->format, source->layout, data_bytes);
    out->holding = out->stream;
    out->sound = sf_open_virtual(io, SFM_WRITE, &info, out);
    if (out->sound == nullptr) {
        if (out->write_errno != 0)
            return write_failed(out, report);
        return fail(report, EXPORT_ERROR_WRITE, EXPORT_STEP_ENCODE, 0, sf_strerror(nullptr));
    }
    if (source->format->compression >= 0) {
        double level = source->format->compression;
        sf_command(out->sound, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
    }
    const int container = info.format & SF_FORMAT_TYPEMASK;
    name_channels(out, source, container);
    if (container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_RF64) {
        // Our own levels are measured; the PEAK chunk would be a second pass.
        sf_command(out->sound, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
        // A stream's header is not written again: it is RF64 from the start.
        if (container == SF_FORMAT_RF64 && !out->stream)
            sf_command(out->sound, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    }
    if (out->stream) {
        // A WAV's header is given its lengths once the data is in, too late
        // for a stream; the length is known, so the header is made final
        // now. libsndfile first writes it as it will stay (without the
        // PEAK chunk), then the lengths are set in it.
        out->frames = source->frames;
        if (container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_RF64) {
            sf_command(out->sound, SFC_UPDATE_HEADER_NOW, nullptr, 0);
            out->head.resize(static_cast<size_t>(out->position));
            give_header_lengths(&out->head, data_bytes, source->frames);
        }
        // A FLAC's STREAMINFO comes with its first block.
        if (container == SF_FORMAT_FLAC && out->head.size() < FLAC_STREAMINFO_END)
            out->hold_until = FLAC_STREAMINFO_END;
        else
            release_head(out);
        if (out->write_errno != 0)
            return write_failed(out, report);
    }
    return true;
}

static bool encode_block(OutputFile *out, const RenderSource *source, RenderBlock *block, size_t frames,
                         uint64_t first, ExportReport *report)
{
    const sf_count_t count = static_cast<sf_count_t>(frames);
    const int bits = source->format->sample_bits;
    sf_count_t written;
    if (bits == 16)
        written = sf_writef_short(out->sound, layout(source, block, &SignalLane::shorts, &block->shorts, frames, first), count);
    else if (bits == 32)
        written = sf_writef_float(out->sound, layout(source, block, &SignalLane::floats, &block->floats, frames, first), count);
    else
        written = sf_writef_int(out->sound, layout(source, block, &SignalLane::ints, &block->ints, frames, first), count);
    if (out->write_errno != 0)
        return write_failed(out, report);
    if (written != count)
        return fail(report, EXPORT_ERROR_WRITE, EXPORT_STEP_ENCODE, 0, sf_strerror(out->sound));
    return true;
}

struct LevelSums {
    double sum_squares = 0;
    double peak = 0;
    uint64_t clipped = 0;
};

static void add_levels(LevelSums *sums, const RenderSource *source, const RenderBlock *block)
{
    for (int s = 0; s < source->signals; ++s) {
        sums->sum_squares += block->lanes[s].sum_squares;
        sums->peak = std::fmax(sums->peak, block->lanes[s].peak);
        sums->clipped += block->lanes[s].clipped;
    }
}

static bool cancelled(const ExportProgress *progress)
{
    return progress != nullptr && progress->cancel.load(std::memory_order_relaxed);
}

static void publish(ExportProgress *progress, uint64_t frames)
{
    if (progress != nullptr)
        progress->frames_done.store(frames, std::memory_order_release);
}

static bool source_failed(const RenderSource *source, int signal, ExportReport *report)
{
    return fail(report, EXPORT_ERROR_SOURCE, EXPORT_STEP_SOURCE, 0, source->makers[signal].reader.failure);
}

// Whether every signal made on a thread has its lane of block `index` ready.
// Under the ring's lock.
static bool lanes_ready(const RenderRing *ring, const LaneThread *threads, uint64_t index)
{
    for (int s = 0; s < ring->source->signals; ++s)
        if (threads[s].started && ring->made[s] <= index)
            return false;
    return true;
}

// The encoder's side: each signal's thread keeps up to RING_BLOCKS blocks
// of its lane ready, so that the encoder, the slowest part, never waits for
// samples. A signal whose thread could not be started is made here, just
// before its block is encoded.
static bool encode_blocks(OutputFile *out, RenderRing *ring, const LaneThread *threads, ExportProgress *progress,
                          LevelSums *sums, ExportReport *report)
{
    RenderSource *source = ring->source;
    uint64_t done = 0;
    for (uint64_t index = 0; index < ring->block_count; ++index) {
        if (cancelled(progress))
            return note_cancel(report);
        RenderBlock *block = &ring->blocks[index % RING_BLOCKS];
        for (int s = 0; s < source->signals; ++s)
            if (!threads[s].started && !fill_lane(source, s, block, index))
                return source_failed(source, s, report);
        pthread_mutex_lock(&ring->lock);
        while (ring->failed_signal < 0 && !lanes_ready(ring, threads, index))
            pthread_cond_wait(&ring->moved, &ring->lock);
        const int failed = ring->failed_signal;
        pthread_mutex_unlock(&ring->lock);
        if (failed >= 0)
            return source_failed(source, failed, report);
        const size_t frames = frames_of_block(source, index);
        if (!encode_block(out, source, block, frames, index * BLOCK_FRAMES, report))
            return false;
        add_levels(sums, source, block);
        done += frames;
        pthread_mutex_lock(&ring->lock);
        ++ring->taken;
        pthread_cond_broadcast(&ring->moved);
        pthread_mutex_unlock(&ring->lock);
        publish(progress, done);
    }
    return true;
}

static bool encode_all(OutputFile *out, RenderSource *source, ExportProgress *progress, LevelSums *sums,
                       ExportReport *report)
{
    RenderRing ring;
    ring.source = source;
    ring.block_count = (source->frames + BLOCK_FRAMES - 1) / BLOCK_FRAMES;
    for (RenderBlock &block : ring.blocks)
        size_block(&block, source);
    LaneThread threads[MAX_SIGNALS];
    for (int s = 0; s < source->signals; ++s) {
        threads[s].ring = &ring;
        threads[s].signal = s;
        threads[s].started = start_thread(&threads[s].thread, make_lanes, &threads[s]);
    }
    const bool encoded = encode_blocks(out, &ring, threads, progress, sums, report);
    pthread_mutex_lock(&ring.lock);
    ring.stop = true;
    pthread_cond_broadcast(&ring.moved);
    pthread_mutex_unlock(&ring.lock);
    for (int s = source->signals - 1; s >= 0; --s)
        if (threads[s].started)
            pthread_join(threads[s].thread, nullptr);
    pthread_cond_destroy(&ring.moved);
    pthread_mutex_destroy(&ring.lock);
    return encoded;
}

// Best effort: makes the rename itself survive a crash. The file is already
// complete and in place, so a failure here loses nothing.
static void sync_folder(const OutputFile *out)
{
    const int fd = open(out->folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Gives the unnamed file a name of this export's own; another copy's name
// is never taken or replaced.
static bool name_unnamed_file(OutputFile *out)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", out->fd);
    NoiseRng rng;
    seed_render_rng(&rng);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temp_template(out);
        uint64_t draw = next_noise_random(&rng);
        for (size_t i = name.size() - 6; i < name.size(); ++i, draw >>= 8)
            name[i] = letters[(draw & 0xff) % (sizeof letters - 1)];
        if (linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            out->temp_path = name;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    errno = EEXIST;
    return false;
}

static bool starts_rf64(int fd)
{
    char magic[4];
    return pread(fd, magic, sizeof magic, 0) == static_cast<ssize_t>(sizeof magic) &&
           std::memcmp(magic, "RF64", sizeof magic) == 0;
}

// Ends the encoding, puts the file on disk and then in place. A stream
// is done once its last bytes are handed on.
static bool finish_file(OutputFile *out, ExportReport *report)
{
    const int closed = sf_close(out->sound);
    out->sound = nullptr;
    // Whatever is still held (an encoder that wrote everything at its close).
    if (out->holding)
        release_head(out);
    if (out->write_errno != 0)
        return write_failed(out, report);
    if (closed != 0)
        return fail(report, EXPORT_ERROR_WRITE, EXPORT_STEP_CLOSE, 0, sf_error_number(closed));
    if (out->stream) {
        report->rf64 = out->head_rf64;
        return true;
    }
    report->rf64 = starts_rf64(out->fd);
    if (fsync(out->fd) != 0)
        return fail_errno(report, EXPORT_ERROR_WRITE, EXPORT_STEP_SYNC, errno);
    if (out->unnamed && !name_unnamed_file(out))
        return fail_errno(report, EXPORT_ERROR_WRITE, EXPORT_STEP_REPLACE, errno);
    if (rename(out->temp_path.c_str(), out->path.c_str()) != 0)
        return fail_errno(report, EXPORT_ERROR_WRITE, EXPORT_STEP_REPLACE, errno);
    out->temp_path.clear();
    sync_folder(out);
    return true;
}

static void release_file(OutputFile *out)
{
    if (out->sound != nullptr)
        sf_close(out->sound);
    out->sound = nullptr;
    // Only ever our own name: made or linked by this export.
    if (!out->temp_path.empty())
        unlink(out->temp_path.c_str());
    out->temp_path.clear();
    if (out->fd >= 0)
        close(out->fd);
    out->fd = -1;
}

static double to_dbfs(double power)
{
    return power > 0 ? 10.0 * std::log10(power) : -INFINITY;
}

static void report_levels(const RenderSource *source, const LevelSums &sums, ExportReport *report)
{
    const int bits = source->format->sample_bits;
    const double step = bits == 16 ? 32768.0 : bits == 24 ? 8388608.0 : 1.0;
    // The walk's two signals never sound at once: one channel's level.
    const double samples = static_cast<double>(source->frames) * (source->walking ? 1 : source->signals);
    report->rms_dbfs = to_dbfs(sums.sum_squares / samples / (step * step));
    report->peak_dbfs = to_dbfs(sums.peak * sums.peak / (step * step));
    report->clipped = sums.clipped;
}

// What stands at the name decides how it is written, and the name is
// checked before anything is rendered: a folder or a socket is left alone,
// a name too long for its folder is refused now, not after hours of noise.
static bool look_at_output(OutputFile *out, ExportReport *report)
{
    out->target = look_at_target(out->path.c_str());
    switch (out->target.kind) {
    case TARGET_STREAM:
        out->stream = true;
        return true;
    case TARGET_REFUSED:
        return fail(report, EXPORT_ERROR_REQUEST, EXPORT_STEP_REQUEST, 0,
                    "'" + out->path + "' is " + out->target.what +
                        "; an export is written to a file, a FIFO, a character device or standard output ('-')");
    case TARGET_ERROR:
        return fail_errno(report, EXPORT_ERROR_WRITE, EXPORT_STEP_CREATE, out->target.error_number);
    case TARGET_NEW_NAME:
    case TARGET_REGULAR:
        break;
    }
    const long longest = pathconf(out->folder.c_str(), _PC_NAME_MAX);
    if (longest > 0 && out->base.size() > static_cast<size_t>(longest))
        return fail_errno(report, EXPORT_ERROR_WRITE, EXPORT_STEP_CREATE, ENAMETOOLONG);
    return true;
}

static bool open_output(OutputFile *out, ExportProgress *progress, ExportReport *report)
{
    if (!out->stream)
        return create_file(out, report);
    out->progress = progress;
    static const std::atomic<bool> never{false};
    int error_number = 0;
    out->fd = open_stream_target(out->path.c_str(), out->target, progress != nullptr ? &progress->cancel : &never,
                                 &error_number);
    if (out->fd >= 0)
        return true;
    if (error_number == ECANCELED)
        return note_cancel(report);
    return fail_errno(report, EXPORT_ERROR_WRITE, EXPORT_STEP_CREATE, error_number);
}

// Everything between the request and the file in place; what it acquires
// is released by the caller.
static bool write_export(const ExportRequest &request, ExportProgress *progress, RenderSource *source,
                         OutputFile *out, LevelSums *sums, ExportReport *report)
{
    static SF_VIRTUAL_IO io = {file_length, file_seek, file_read, file_write, file_tell};
    out->path = request.path;
    if (!check_request(request, report) || !split_path(request.path, &out->folder, &out->base) ||
        !look_at_output(out, report) || !open_source(source, request, report))
        return false;
    if (progress != nullptr)
        progress->frames_total = source->frames;
    if (!open_output(out, progress, report) || !open_encoder(out, source, &io, report) ||
        !encode_all(out, source, progress, sums, report))
        return false;
    if (cancelled(progress))
        return note_cancel(report);
    return finish_file(out, report);
}

// A stream's reader that goes away fails the write with EPIPE; the signal
// that comes with it would end the whole program (the window's, too). It
// is held back on this thread, the one that writes, and one it raised is
// taken back before the mask is restored.
static void hold_pipe_signal(sigset_t *previous, bool *was_pending)
{
    sigset_t pipe_signal, pending;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, previous);
    sigpending(&pending);
    *was_pending = sigismember(&pending, SIGPIPE) == 1;
}

static void release_pipe_signal(const sigset_t *previous, bool was_pending)
{
    sigset_t pipe_signal, pending;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigpending(&pending);
    const struct timespec none = {0, 0};
    if (!was_pending && sigismember(&pending, SIGPIPE) == 1)
        while (sigtimedwait(&pipe_signal, nullptr, &none) < 0 && errno == EINTR) {
        }
    pthread_sigmask(SIG_SETMASK, previous, nullptr);
}

ExportReport render_export(const ExportRequest &request, ExportProgress *progress)
{
    ExportReport report;
    RenderSource source;
    OutputFile out;
    LevelSums sums;
    sigset_t signals;
    bool pipe_pending = false;
    hold_pipe_signal(&signals, &pipe_pending);
    if (write_export(request, progress, &source, &out, &sums, &report)) {
        report.frames = source.frames;
        report_levels(&source, sums, &report);
    }
    report.rate = source.rate;
    report.channels = source.channels;
    report.streamed = out.stream;
    release_file(&out);
    close_source(&source);
    release_pipe_signal(&signals, pipe_pending);
    return report;
}
