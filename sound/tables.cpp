#include "tables.h"

#include "bands.h"
#include "colours.h"


// Marks a label for translation (xgettext's keyword); the window translates
// it as it shows it.
#define N_(text) text

namespace {

const ColourRow COLOURS[] = {
    {NOISE_FILE, "file", N_("Pink noise file"), "Pink noise file", "pink-noise", -3.0103, nullptr},
    {NOISE_PINK, "pink", N_("Pink, endless"), "Pink noise, endless", "pink-noise-endless", -3.0103,
     design_pink_colour},
    {NOISE_BROWN, "brown", N_("Brown, endless"), "Brown noise, endless", "brown-noise", -6.0206,
     design_brown_colour},
    {NOISE_WHITE, "white", N_("White, endless"), "White noise, endless", "white-noise", 0.0, design_white_colour},
    {NOISE_BLUE, "blue", N_("Blue, endless"), "Blue noise, endless", "blue-noise", 3.0103, design_blue_colour},
    {NOISE_VIOLET, "violet", N_("Violet, endless"), "Violet noise, endless", "violet-noise", 6.0206,
     design_violet_colour},
    // Its slope is the Slope setting's (ColourGenerator::slope_db); the
    // ideal line here is for a setting of 0.
    {NOISE_SLOPE, "slope", N_("Sloped, endless"), "Sloped noise, endless", "sloped-noise", 0.0, design_slope_colour},
};

// The fit's range without a band: the third-octave bands the colours hold
// to their line at every rate offered.
constexpr double FULL_FIT_LOW_HZ = 25.0;
constexpr double FULL_FIT_HIGH_HZ = 16000.0;

const BandRow BANDS[] = {
    {BAND_FULL, "full", N_("Full range"), nullptr, nullptr, 0, 0, FULL_FIT_LOW_HZ, FULL_FIT_HIGH_HZ, nullptr},
    {BAND_SPEAKER, "speaker", N_("Speaker check, 500 Hz – 2 kHz"), N_("speaker check, 500 Hz – 2 kHz"),
     "500 Hz - 2 kHz", 500, 2000, 630, 1600, design_chebyshev_band},
    {BAND_SUB, "sub", N_("Subwoofer check, 20 – 80 Hz"), N_("subwoofer check, 20 – 80 Hz"), "20 - 80 Hz", 20, 80,
     25, 63, design_chebyshev_band},
    // Bands that come in series (octaves, third octaves) are made from
    // their standard's formula by a function and follow these rows.
};

const SpeakerRow MONO[] = {{"both", 0}};
const SpeakerRow LEFT_ONLY[] = {{"left", 0}, {"right", -1}};
const SpeakerRow RIGHT_ONLY[] = {{"left", -1}, {"right", 0}};
const SpeakerRow WIDE[] = {{"left", 0}, {"right", 1}};

const LayoutRow LAYOUTS[] = {
    {SPEAKERS_BOTH, "both", N_("Both"), nullptr, nullptr, 1, 1, MONO},
    {SPEAKERS_LEFT, "left", N_("Left only"), N_("left only"), "left only", 2, 1, LEFT_ONLY},
    {SPEAKERS_RIGHT, "right", N_("Right only"), N_("right only"), "right only", 2, 1, RIGHT_ONLY},
    {SPEAKERS_WIDE, "wide", N_("Wide stereo"), N_("wide stereo"), "wide stereo", 2, 2, WIDE},
};

template <typename Row, typename Id> bool parse_word(Rows<Row> rows, const char *word, Id *out)
{
    const Row *row = row_of_word(rows, word);
    if (row == nullptr)
        return false;
    *out = row->id;
    return true;
}

template <typename Row, typename Id> const char *word_of(Rows<Row> rows, Id id)
{
    const Row *row = row_of_id(rows, id);
    return row != nullptr ? row->word : nullptr;
}

template <typename Row> std::string words(Rows<Row> rows, const char *between, const char *last)
{
    return listed_rows(rows, [](const Row &row) { return row.word; }, between, last);
}

}  // namespace

Rows<ColourRow> colour_rows(void)
{
    return {COLOURS, sizeof COLOURS / sizeof COLOURS[0]};
}

Rows<BandRow> band_rows(void)
{
    return {BANDS, sizeof BANDS / sizeof BANDS[0]};
}

Rows<LayoutRow> layout_rows(void)
{
    return {LAYOUTS, sizeof LAYOUTS / sizeof LAYOUTS[0]};
}

const ColourRow *colour_row(NoiseColour id)
{
    return row_of_id(colour_rows(), id);
}

const BandRow *band_row(NoiseBand id)
{
    return row_of_id(band_rows(), id);
}

const LayoutRow *layout_row(NoiseSpeakers id)
{
    return row_of_id(layout_rows(), id);
}

const ColourRow *colour_row_of(const char *word)
{
    return row_of_word(colour_rows(), word);
}

const BandRow *band_row_of(const char *word)
{
    return row_of_word(band_rows(), word);
}

const LayoutRow *layout_row_of(const char *word)
{
    return row_of_word(layout_rows(), word);
}

std::string colour_words(const char *between, const char *last)
{
    return words(colour_rows(), between, last);
}

std::string band_words(const char *between, const char *last)
{
    return words(band_rows(), between, last);
}

std::string layout_words(const char *between, const char *last)
{
    return words(layout_rows(), between, last);
}

std::string noise_stream_name(const NoiseChoice &choice)
{
    const ColourRow *colour = colour_row(choice.noise);
    const BandRow *band = band_row(choice.band);
    const LayoutRow *layout = layout_row(choice.speakers);
    if (colour == nullptr || band == nullptr || layout == nullptr)
        return "";
    std::string name = colour->stream_name;
    for (const char *part : {band->stream_name, layout->stream_name})
        if (part != nullptr)
            name += std::string(", ") + part;
    return name;
}

// --- The names and parsers of source.h, read from the rows ---------------

const char *noise_colour_name(NoiseColour c)
{
    return word_of(colour_rows(), c);
}

bool parse_noise_colour(const char *name, NoiseColour *out)
{
    return parse_word(colour_rows(), name, out);
}

const char *noise_speakers_name(NoiseSpeakers s)
{
    return word_of(layout_rows(), s);
}

bool parse_noise_speakers(const char *name, NoiseSpeakers *out)
{
    return parse_word(layout_rows(), name, out);
}

const char *noise_band_name(NoiseBand b)
{
    return word_of(band_rows(), b);
}

bool parse_noise_band(const char *name, NoiseBand *out)
{
    return parse_word(band_rows(), name, out);
}

int noise_channels(NoiseSpeakers s)
{
    const LayoutRow *row = layout_row(s);
    return row != nullptr ? row->channels : 0;
}
