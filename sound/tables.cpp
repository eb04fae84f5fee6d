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

const SpeakerRow MONO[] = {{"both", 0, POSITION_FRONT_LEFT, nullptr, nullptr, 0, 0}};
const SpeakerRow LEFT_ONLY[] = {{"left", 0, POSITION_FRONT_LEFT, nullptr, nullptr, 0, 0},
                                {"right", -1, POSITION_FRONT_RIGHT, nullptr, nullptr, 0, 1}};
const SpeakerRow RIGHT_ONLY[] = {{"left", -1, POSITION_FRONT_LEFT, nullptr, nullptr, 0, 0},
                                 {"right", 0, POSITION_FRONT_RIGHT, nullptr, nullptr, 0, 1}};
const SpeakerRow WIDE[] = {{"left", 0, POSITION_FRONT_LEFT, nullptr, nullptr, 0, 0},
                           {"right", 1, POSITION_FRONT_RIGHT, nullptr, nullptr, 0, 1}};
// In ALSA's order. The walk goes clockwise from the front left: centre,
// front right, the right surrounds (side, then rear), the left ones (rear,
// then side), the LFE last. WAV and FLAC order 5.1 as FL FR FC LFE BL BR
// and 7.1 as FL FR FC LFE BL BR SL SR.
const SpeakerRow SURROUND_5_1[] = {
    {"front left", 0, POSITION_FRONT_LEFT, "front-left", N_("Front left"), 0, 0},
    {"front right", 0, POSITION_FRONT_RIGHT, "front-right", N_("Front right"), 2, 1},
    {"surround left", 0, POSITION_REAR_LEFT, "surround-left", N_("Surround left"), 4, 4},
    {"surround right", 0, POSITION_REAR_RIGHT, "surround-right", N_("Surround right"), 3, 5},
    {"centre", 0, POSITION_CENTER, "center", N_("Centre"), 1, 2},
    {"LFE", 0, POSITION_LFE, "lfe", N_("Subwoofer (LFE)"), 5, 3},
};
const SpeakerRow SURROUND_7_1[] = {
    {"front left", 0, POSITION_FRONT_LEFT, "front-left", N_("Front left"), 0, 0},
    {"front right", 0, POSITION_FRONT_RIGHT, "front-right", N_("Front right"), 2, 1},
    {"rear left", 0, POSITION_REAR_LEFT, "rear-left", N_("Rear left"), 5, 4},
    {"rear right", 0, POSITION_REAR_RIGHT, "rear-right", N_("Rear right"), 4, 5},
    {"centre", 0, POSITION_CENTER, "center", N_("Centre"), 1, 2},
    {"LFE", 0, POSITION_LFE, "lfe", N_("Subwoofer (LFE)"), 7, 3},
    {"side left", 0, POSITION_SIDE_LEFT, "side-left", N_("Side left"), 6, 6},
    {"side right", 0, POSITION_SIDE_RIGHT, "side-right", N_("Side right"), 3, 7},
};

const LayoutRow LAYOUTS[] = {
    {SPEAKERS_BOTH, "both", N_("Both"), nullptr, nullptr, 1, 1, MONO, false},
    {SPEAKERS_LEFT, "left", N_("Left only"), N_("left only"), "left only", 2, 1, LEFT_ONLY, false},
    {SPEAKERS_RIGHT, "right", N_("Right only"), N_("right only"), "right only", 2, 1, RIGHT_ONLY, false},
    {SPEAKERS_WIDE, "wide", N_("Wide stereo"), N_("wide stereo"), "wide stereo", 2, 2, WIDE, false},
    {SPEAKERS_5_1, "5.1", N_("5.1 surround"), N_("5.1 surround"), "5.1 surround", 6, 1, SURROUND_5_1, true},
    {SPEAKERS_7_1, "7.1", N_("7.1 surround"), N_("7.1 surround"), "7.1 surround", 8, 1, SURROUND_7_1, true},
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
    for (int c = 0; layout->one_speaker && c < layout->channels; ++c)
        if (choice.each_in_turn ? c == 0 : layout->speakers[c].position == choice.speaker)
            name += std::string(", ") + (choice.each_in_turn ? "each speaker in turn" : layout->speakers[c].name);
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
