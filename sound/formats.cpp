// The export formats' rows: in the render's library, as they hold
// libsndfile's constants.
#include "render.h"
#include "tables.h"

#include <sndfile.h>

#include <cstring>
#include <strings.h>

// Keeps one table of export formats and answers questions about it: by id, by command word, or by
// the ending of a file's name. The lookups go through format_rows, so a row added to the table
// reaches them all. The renderer reads the same rows for the encoder's format, sample width,
// dither, compression and accepted rates. Nothing here changes after start-up, so the calls need
// no order.
#define N_(text) text

namespace {

// FLAC at its fastest level: noise leaves the higher levels' searches
// almost nothing to find (docs/ has the sizes and times measured).
constexpr double FLAC_COMPRESSION = 0.0;
// Negative, so open_encoder sends no compression command; FLAC's 0.0 is still sent.
constexpr double ENCODERS_OWN = -1.0;

// What the encoders take; of the rates offered for the endless noises, Opus
// takes 48 kHz and MP3 44.1 and 48 kHz.
const int OPUS_RATES[] = {8000, 12000, 16000, 24000, 48000, 0};
// The closing 0 ends the list for rate_taken and rate_refusal; a row with nullptr instead takes
// any rate.
const int MP3_RATES[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 0};

// Three rows share ".wav", but only the 24-bit one is chosen by extension, so the ending names a
// single format. The lossy rows say 32 bits because their encoders are handed floats.
const FormatRow FORMATS[] = {
    {EXPORT_FLAC24, "flac", N_("FLAC 24-bit"), ".flac", true, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 24, false,
     FLAC_COMPRESSION, nullptr},
    {EXPORT_WAV16, "wav16", N_("WAV 16-bit"), ".wav", false, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16, true,
     ENCODERS_OWN, nullptr},
    {EXPORT_WAV24, "wav24", N_("WAV 24-bit"), ".wav", true, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 24, false,
     ENCODERS_OWN, nullptr},
    {EXPORT_FLOAT, "float", N_("WAV 32-bit float"), ".wav", false, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 32, false,
     ENCODERS_OWN, nullptr},
    {EXPORT_VORBIS, "vorbis", N_("Ogg Vorbis"), ".ogg", true, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 32, false,
     ENCODERS_OWN, nullptr},
    {EXPORT_OPUS, "opus", N_("Ogg Opus"), ".opus", true, SF_FORMAT_OGG | SF_FORMAT_OPUS, 32, false, ENCODERS_OWN,
     OPUS_RATES},
    {EXPORT_MP3, "mp3", N_("MP3"), ".mp3", true, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 32, false,
     ENCODERS_OWN, MP3_RATES},
};

}  // namespace

Rows<FormatRow> format_rows(void)
{
    return {FORMATS, sizeof FORMATS / sizeof FORMATS[0]};
}

const FormatRow *format_row(ExportFormat id)
{
    return row_of_id(format_rows(), id);
}

const FormatRow *format_row_of(const char *word)
{
    return row_of_word(format_rows(), word);
}

std::string format_words(const char *between, const char *last)
{
    return listed_rows(format_rows(), [](const FormatRow &row) { return row.word; }, between, last);
}

std::string format_extensions(const char *between, const char *last)
{
    return listed_rows(
        format_rows(), [](const FormatRow &row) { return row.by_extension ? row.extension : ""; }, between,
        last);
}

const char *export_format_name(ExportFormat format)
{
    const FormatRow *row = format_row(format);
    return row != nullptr ? row->word : nullptr;
}

const char *export_format_description(ExportFormat format)
{
    const FormatRow *row = format_row(format);
    return row != nullptr ? row->label : nullptr;
}

// An unknown word leaves *out untouched.
bool parse_export_format(const char *name, ExportFormat *out)
{
    const FormatRow *row = format_row_of(name);
    if (row == nullptr)
        return false;
    *out = row->id;
    return true;
}

bool export_format_of_name(const char *path, ExportFormat *out)
{
    // The folder is cut off first, so a dot in it is not taken for an extension: "a.b/noise" has
    // none.
    const char *slash = std::strrchr(path, '/');
    const char *base = slash != nullptr ? slash + 1 : path;
    const char *dot = std::strrchr(base, '.');
    // No dot, or only a leading one as in ".noise", counts as no extension and gives FLAC.
    if (dot == nullptr || dot == base) {
        *out = EXPORT_FLAC24;
        return true;
    }
    // Case is ignored: "mix.WAV" gives 24-bit WAV, while "mix.txt" matches no row and returns
    // false.
    for (const FormatRow &row : format_rows())
        if (row.by_extension && strcasecmp(dot, row.extension) == 0) {
            *out = row.id;
            return true;
        }
    return false;
}

std::string export_extension_refusal(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    const char *base = slash != nullptr ? slash + 1 : path;
    const char *dot = std::strrchr(base, '.');
    // A null dot becomes an empty string, since appending a null pointer to a std::string is
    // undefined.
    return std::string("the name ends in '") + (dot != nullptr ? dot : "") + "', which is none of " +
           format_extensions(", ", " or ");
}
