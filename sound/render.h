// A noise rendered to a sound file: the command line's --export and the
// window's Save As. The samples are made on a thread of their own ahead of
// the encoder, a few blocks at a time, so memory stays small however long
// the file; the file is written under a temporary name beside its final
// one and put in place only once it is complete and on disk, so a failed
// or cancelled export leaves nothing behind and an earlier file of that
// name as it was. A FIFO, a character device and standard output ("-")
// are written into as a stream instead; a folder or socket is refused.
#pragma once

#include "shape.h"
#include "source.h"
#include "tables.h"

#include <atomic>
#include <cstdint>
#include <string>

// A format's row's word ("flac"), or null for an id without a row.
const char *export_format_name(ExportFormat format);
// Exactly the rows' words; leaves *out alone when it returns false.
bool parse_export_format(const char *name, ExportFormat *out);
// For people, the row's label: "FLAC 24-bit", "WAV 16-bit", "Ogg Opus"...
const char *export_format_description(ExportFormat format);
// What a file's name asks for: the row its extension chooses (either case:
// ".flac" FLAC, ".wav" 24-bit WAV, ".ogg" Vorbis, ".opus" Opus, ".mp3"
// MP3), FLAC for a name without one; false for an extension no row knows,
// and *out is then left alone.
bool export_format_of_name(const char *path, ExportFormat *out);
// Why such a name is refused, in a sentence of the caller's: "the name
// ends in '.xyz', which is none of .flac, .wav, .ogg, .opus or .mp3".
std::string export_extension_refusal(const char *path);

constexpr double EXPORT_MAX_MINUTES = 720;
constexpr double EXPORT_LEVEL_MIN_DB = -60;
constexpr double EXPORT_LEVEL_MAX_DB = 0;
constexpr double EXPORT_DEFAULT_MINUTES = 10;
constexpr uint32_t EXPORT_DEFAULT_RATE = 48000;
// The rates offered for the endless noises: 44100, 48000, 88200, 96000.
bool export_rate_offered(uint32_t rate);

struct ExportRequest {
    std::string path;  // the final name; its folder must exist
    NoiseChoice choice;
    double minutes = EXPORT_DEFAULT_MINUTES;  // (0, EXPORT_MAX_MINUTES]
    bool minutes_given = false;  // for the noise file: otherwise it keeps its own length
    uint32_t rate = EXPORT_DEFAULT_RATE;  // for the endless noises; the noise file keeps its own
    ExportFormat format = EXPORT_FLAC24;
    double level_db = -22.0;  // gain 10^(dB/20), EXPORT_LEVEL_MIN_DB..EXPORT_LEVEL_MAX_DB
    std::string noise_file = "Real_pink_noise.wav";  // read when choice.noise is NOISE_FILE
    double turn_seconds = 5;  // each speaker's turn when a layout's speakers play in turn, 1 to 600
    double slope_db = 0;                   // NOISE_SLOPE's, -6..+6 on the half-dB grid
    double shape_db[SHAPE_BANDS] = {};     // the octaves' gains, for every endless noise
    double drift_db = 0;                   // 0: none
};

// Shared with the thread that watches an export. frames_total is set before
// frames_done first moves: read it once a load of frames_done has given
// more than 0. Setting cancel ends the export within a block, with nothing
// left behind.
struct ExportProgress {
    std::atomic<uint64_t> frames_done{0};
    uint64_t frames_total = 0;
    std::atomic<bool> cancel{false};
};

enum ExportResult {
    EXPORT_OK = 0,
    EXPORT_ERROR_REQUEST,  // a value out of range, a name that cannot be written to
    EXPORT_ERROR_SOURCE,   // the noise file cannot be read or used
    EXPORT_ERROR_WRITE,    // the file system or the encoder refused
    EXPORT_CANCELLED,
};

// The steps a failure names in ExportReport::step.
extern const char EXPORT_STEP_REQUEST[];  // "request"
extern const char EXPORT_STEP_SOURCE[];   // "noise file": opening or reading it
extern const char EXPORT_STEP_CREATE[];   // "create": the temporary file in the folder
extern const char EXPORT_STEP_ENCODE[];   // "encode": libsndfile refused the format or a block
extern const char EXPORT_STEP_WRITE[];    // "write": the file system refused the data
extern const char EXPORT_STEP_CLOSE[];    // "close": the encoder's last blocks and the header
extern const char EXPORT_STEP_SYNC[];     // "sync": putting the data on disk
extern const char EXPORT_STEP_REPLACE[];  // "replace": naming it and renaming it over the final name

struct ExportReport {
    int result = EXPORT_OK;  // an ExportResult
    int error_number = 0;    // errno of the failed call, or 0 (libsndfile's or our own reason)
    std::string reason;      // strerror's text, libsndfile's, or what was wrong with the request
    std::string step;        // one of the EXPORT_STEP_ names, "" when it worked
    uint64_t frames = 0;     // written
    uint32_t rate = 0;
    int channels = 0;
    // Of the written samples, over the channels that play (the silent one of
    // Left or Right is left out); -inf for silence.
    double rms_dbfs = 0, peak_dbfs = 0;
    bool cancelled = false;
    uint64_t clipped = 0;    // samples held at full scale (integer formats only)
    bool rf64 = false;       // a WAV past 4 GiB, written as RF64
    bool streamed = false;   // written into a FIFO, a device or standard output, not replaced
};

// Writes the file (blocking; call it on a worker). Progress may be null.
ExportReport render_export(const ExportRequest &request, ExportProgress *progress);
