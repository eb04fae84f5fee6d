// One description per choice: every colour, band, speaker layout and export
// format is one row, and each row is everything the program knows of its
// item. The parsers, the boxes, the sentences, the stream names, the
// picture, --help and the export all read the row, so a new item is a row
// (and, for a colour, its design function) and nothing else.
//
// The rows are in the order the program lists them (boxes, --help, the
// manual). Labels are marked for translation but kept in English here:
// the window translates them as it shows them.
#pragma once

#include "source.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

struct ColourGenerator;
struct BandFilter;

// Names: "flac", "wav16", "wav24", "float", "vorbis", "opus", "mp3".
enum ExportFormat { EXPORT_FLAC24 = 0, EXPORT_WAV16, EXPORT_WAV24, EXPORT_FLOAT, EXPORT_VORBIS, EXPORT_OPUS,
                    EXPORT_MP3 };

// How many ids each choice has, 0 up to this: keep each one past the last
// id of its enum. A test holds every id to exactly one row.
constexpr int NOISE_COLOUR_IDS = NOISE_SLOPE + 1;
constexpr int NOISE_SPEAKERS_IDS = SPEAKERS_7_1 + 1;
constexpr int NOISE_BAND_IDS = BAND_THIRD_LAST + 1;
constexpr int EXPORT_FORMAT_IDS = EXPORT_MP3 + 1;

struct ColourRow {
    NoiseColour id;
    const char *word;          // kept value, action target, --noise, the console's name: "pink"
    const char *label;         // the Noise box, the status line, the media controls: "Pink, endless"
    const char *stream_name;   // the sound server's mixers, in English: "Pink noise, endless"
    const char *save_name;     // Save As's first name, before the extension: "pink-noise-endless"
    double ideal_slope;        // dB per octave: the picture's line and its description
    // Fills in the generator's filters for g->rate (see colours.h); null for
    // what is not generated (the noise file, which is pink).
    void (*design)(ColourGenerator *g);
    // Said after the label where the window names the noise: "repeats by
    // design"; null: nothing.
    const char *note;
    // Its slope is the Slope setting's, not ideal_slope (which is then the
    // line for a setting of 0).
    bool slope_chosen = false;
};

struct BandRow {
    NoiseBand id;
    const char *word;          // kept value, action target, --band: "speaker"
    const char *label;         // the Band box: "Speaker check, 500 Hz – 2 kHz"
    const char *where_label;   // after the noise in a sentence: "speaker check, 500 Hz – 2 kHz"; null: unsaid
    const char *stream_name;   // after the noise in the stream's name and the console, in English:
                               // "500 Hz - 2 kHz"; null: unsaid
    double low_hz, high_hz;    // the exact edges; 0, 0 for the full range
    // The picture's slope fit: the third-octave bands wholly inside, by
    // their nominal centres.
    double fit_low_hz, fit_high_hz;
    // Designs f's sections for f->rate between the edges; null leaves the
    // noise untouched, bit for bit.
    void (*design)(BandFilter *f, double low_hz, double high_hz);
    // The bands of a series (IEC 61260-1): 1 for the octaves, 3 for the
    // third-octaves, 0 for a band of its own; and the nominal centre the
    // series names it by (31.5, 1250), 0 outside a series. The window lists
    // a series as a group of its own and says its labels in the user's
    // numbers and words.
    int fraction;
    double nominal_hz;
};

// One channel of a layout.
struct SpeakerRow {
    const char *name;  // in English: "left"
    int signal;        // the independent signal it plays, 0 up; -1: silent. One speaker's: when it plays
    // A one-speaker layout's (5.1, 7.1), where the chosen speaker plays
    // alone; the stereo rows leave them unset.
    SpeakerPosition position;  // where it stands
    const char *word;          // kept value, action target, --speaker: "front-left"
    const char *label;         // the Speaker box: "Front left"
    int walk;                  // its place in the clockwise walk, 0 first
    int file_channel;          // its channel in WAV (WAVE_FORMAT_EXTENSIBLE) and FLAC
};

struct LayoutRow {
    NoiseSpeakers id;
    const char *word;          // kept value, action target, --speakers: "wide"
    const char *label;         // the Speakers box: "Wide stereo"
    const char *where_label;   // after the noise in a sentence: "wide stereo"; null: unsaid
    const char *stream_name;   // after the noise in the stream's name, in English: "wide stereo"; null: unsaid
    int channels;              // in the stream and in an exported file
    int signals;               // independent signals among them
    const SpeakerRow *speakers;  // [channels], in the order the device's channels are interleaved
    // The speaker chosen plays alone, every other channel silent; the
    // speakers are in ALSA's order (FL FR RL RR FC LFE SL SR), which the
    // Pulse and PipeWire servers map by name.
    bool one_speaker;
};

struct FormatRow {
    ExportFormat id;
    const char *word;          // --format: "wav24"
    const char *label;         // Save As's Format, and the --export line: "WAV 24-bit"
    const char *extension;     // what a file of it is called: ".wav"
    bool by_extension;         // the one row a name with that extension asks for
    int sndfile_format;        // libsndfile's major format | subtype; WAV becomes RF64 past 4 GiB
    int sample_bits;           // what the encoder takes: 16 or 24 (integers), 32 (float)
    bool dither;               // TPDF, one step either side, before the rounding
    double compression;        // SFC_SET_COMPRESSION_LEVEL, 0 to 1; below 0: the encoder's own
    const int *rates;          // the only rates it takes, ended by 0 (Opus, MP3); null: any
};

// The rows, for a loop: for (const ColourRow &row : colour_rows()).
template <typename Row> struct Rows {
    const Row *first;
    size_t count;
    const Row *begin() const { return first; }
    const Row *end() const { return first + count; }
};

// The one loop each lookup is, whatever the table.
template <typename Row, typename Id> const Row *row_of_id(Rows<Row> rows, Id id)
{
    for (const Row &row : rows)
        if (row.id == id)
            return &row;
    return nullptr;
}

template <typename Row> const Row *row_of_word(Rows<Row> rows, const char *word)
{
    for (const Row &row : rows)
        if (word != nullptr && std::strcmp(row.word, word) == 0)
            return &row;
    return nullptr;
}

// What `take` makes of each row (an empty text leaves the row out), as a
// list: "a|b|c" with between = last = "|", "a, b or c" with ", " and " or ".
template <typename Row, typename Take>
std::string listed_rows(Rows<Row> rows, Take take, const char *between, const char *last)
{
    std::vector<std::string> parts;
    for (const Row &row : rows) {
        std::string part = take(row);
        if (!part.empty())
            parts.push_back(part);
    }
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? "" : i + 1 == parts.size() ? last : between) + parts[i];
    return text;
}

Rows<ColourRow> colour_rows(void);
// The bands of their own, then the octave and the third-octave bands, made
// once from their formula on the first call.
Rows<BandRow> band_rows(void);
Rows<LayoutRow> layout_rows(void);
// In the render's library (sound/formats.cpp): its rows need libsndfile's
// constants.
Rows<FormatRow> format_rows(void);

// The row of an id, or null for an id no row has.
const ColourRow *colour_row(NoiseColour id);
// The slope a colour is made at, in dB per octave: its row's, or the one
// chosen for the sloped colour; 0 for an id without a row.
double colour_slope_db(NoiseColour id, double chosen_slope_db);
const BandRow *band_row(NoiseBand id);
const LayoutRow *layout_row(NoiseSpeakers id);
const FormatRow *format_row(ExportFormat id);

// The row of a word (exactly, case matters), or null.
const ColourRow *colour_row_of(const char *word);
const BandRow *band_row_of(const char *word);
const LayoutRow *layout_row_of(const char *word);
const FormatRow *format_row_of(const char *word);

// The rows' words, for usage and help texts: "file|pink|brown|white" with
// between = "|" and last = "|", "file, pink, brown or white" with ", " and
// " or ".
std::string colour_words(const char *between, const char *last);
std::string band_words(const char *between, const char *last);
std::string layout_words(const char *between, const char *last);
std::string format_words(const char *between, const char *last);
// The extensions that choose a row: ".flac, .wav, .ogg, .opus or .mp3".
std::string format_extensions(const char *between, const char *last);

// What the sound server's mixers call the stream of a choice: the colour,
// and its band and speakers where they are not the plain ones, in English
// (the server shows it as given): "Pink noise, endless, 20 - 80 Hz, wide
// stereo". Empty for a choice with an id no row has.
std::string noise_stream_name(const NoiseChoice &choice);
