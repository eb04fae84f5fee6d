/*
 * Holds the colours, bands and layouts as rows and answers lookups by scanning them for an id or a
 * word. Colours, layouts and the first three bands are written out; the octave and third-octave
 * bands are computed into one AllBands object when the band rows are first asked for. The parsers,
 * the word lists and the stream name all read these rows, and an id without a row gives null, 0 or
 * an empty text instead of an array access out of range.
 */
#include "tables.h"

#include "bands.h"
#include "colours.h"

#include <cstdio>


// Marks a label for translation (xgettext's keyword); the window translates
// it as it shows it.
#define N_(text) text

namespace {

// Rows are found by id, not by index, so their order only sets how lists run. The slopes are ten
// times the log10 of the power ratio per octave: pink power goes as 1/f and halves, 10 *
// log10(0.5) = -3.0103; brown goes as 1/f² and quarters, -6.0206. Blue and violet are the same
// figures rising.
const ColourRow COLOURS[] = {
    {NOISE_FILE, "file", N_("Pink noise file"), "Pink noise file", "pink-noise", -3.0103, nullptr, nullptr},
    {NOISE_PINK, "pink", N_("Pink, endless"), "Pink noise, endless", "pink-noise-endless", -3.0103,
     design_pink_colour, nullptr},
    {NOISE_BROWN, "brown", N_("Brown, endless"), "Brown noise, endless", "brown-noise", -6.0206,
     design_brown_colour, nullptr},
    {NOISE_WHITE, "white", N_("White, endless"), "White noise, endless", "white-noise", 0.0, design_white_colour,
     nullptr},
    {NOISE_SMPTE, "smpte", N_("SMPTE reference pink (ST 2095-1)"), "SMPTE reference pink noise (ST 2095-1)",
     "smpte-reference-pink", -3.0103, design_smpte_colour, N_("repeats by design")},
    {NOISE_BLUE, "blue", N_("Blue, endless"), "Blue noise, endless", "blue-noise", 3.0103, design_blue_colour,
     nullptr},
    {NOISE_VIOLET, "violet", N_("Violet, endless"), "Violet noise, endless", "violet-noise", 6.0206,
     design_violet_colour, nullptr},
    // Its slope is the Slope setting's (ColourGenerator::slope_db).
    {NOISE_SLOPE, "slope", N_("Sloped, endless"), "Sloped noise, endless", "sloped-noise", 0.0, design_slope_colour,
     nullptr, true},
};

// The fit's range without a band: the third-octave bands the colours hold
// to their line at every rate offered.
constexpr double FULL_FIT_LOW_HZ = 25.0;
constexpr double FULL_FIT_HIGH_HZ = 16000.0;

// The bands of their own; the octave and third-octave bands follow them,
// made from their standard's formula (series_bands below).
const BandRow OWN_BANDS[] = {
    {BAND_FULL, "full", N_("Full range"), nullptr, nullptr, 0, 0, FULL_FIT_LOW_HZ, FULL_FIT_HIGH_HZ, nullptr, 0, 0},
    {BAND_SPEAKER, "speaker", N_("Speaker check, 500 Hz – 2 kHz"), N_("speaker check, 500 Hz – 2 kHz"),
     "500 Hz - 2 kHz", 500, 2000, 630, 1600, design_chebyshev_band, 0, 0},
    {BAND_SUB, "sub", N_("Subwoofer check, 20 – 80 Hz"), N_("subwoofer check, 20 – 80 Hz"), "20 - 80 Hz", 20, 80,
     25, 63, design_chebyshev_band, 0, 0},
};
constexpr int OWN_BAND_COUNT = sizeof OWN_BANDS / sizeof OWN_BANDS[0];
constexpr int SERIES_BAND_COUNT = OCTAVE_BANDS + THIRD_OCTAVE_BANDS;
// series_bands gives series row n the id BAND_OCTAVE_FIRST + n and stores it at OWN_BAND_COUNT +
// n, so a new band of its own needs its enum id put before BAND_OCTAVE_FIRST.
static_assert(OWN_BAND_COUNT == BAND_OCTAVE_FIRST, "the series follow the bands of their own");
static_assert(BAND_OCTAVE_LAST - BAND_OCTAVE_FIRST + 1 == OCTAVE_BANDS, "one id per octave band");
static_assert(BAND_THIRD_LAST - BAND_THIRD_FIRST + 1 == THIRD_OCTAVE_BANDS, "one id per third-octave band");

struct AllBands {
    BandRow rows[OWN_BAND_COUNT + SERIES_BAND_COUNT];
    // The series' words ("third-1250") and English labels ("1.25 kHz
    // third-octave"), which their rows point into.
    char words[SERIES_BAND_COUNT][48];
    char labels[SERIES_BAND_COUNT][64];
};

// "31.5 Hz", "1.25 kHz", "16 kHz": a nominal centre as the standard writes it.
void print_nominal(char *to, size_t size, long tenths)
{
    // The unit is a tenth of a hertz, so 10000 is 1 kHz: 12500 gives "1.25 kHz" and 315 gives
    // "31.5 Hz". %g drops trailing zeros, so 160000 is "16 kHz".
    if (tenths >= 10000)
        std::snprintf(to, size, "%g kHz", static_cast<double>(tenths) / 10000.0);
    else
        std::snprintf(to, size, "%g Hz", static_cast<double>(tenths) / 10.0);
}

AllBands series_bands(void)
{
    AllBands all{};
    for (int i = 0; i < OWN_BAND_COUNT; ++i)
        all.rows[i] = OWN_BANDS[i];
    int n = 0;
    // Octaves come first, then thirds, to match the enum's order. n runs on across both, so the
    // first third-octave has n = 10 and gets the id 3 + 10 = 13, BAND_THIRD_FIRST.
    for (int fraction : {1, 3}) {
        FractionalBand band;
        for (int position = 0; fractional_band(fraction, position, &band); ++position, ++n) {
            const char *kind = fraction == 1 ? "octave" : "third";
            const long tenths = band.nominal_tenths;
            // The word is built from integers, so its point is a '.' in every locale, where %g
            // would use the locale's own sign; parsing compares words exactly. 315 tenths gives
            // "octave-31.5", 12500 gives "third-1250".
            if (tenths % 10 != 0)
                std::snprintf(all.words[n], sizeof all.words[n], "%s-%ld.%ld", kind, tenths / 10, tenths % 10);
            else
                std::snprintf(all.words[n], sizeof all.words[n], "%s-%ld", kind, tenths / 10);
            char centre[32];
            print_nominal(centre, sizeof centre, tenths);
            std::snprintf(all.labels[n], sizeof all.labels[n], "%s %s", centre,
                          fraction == 1 ? "octave" : "third-octave");
            // The picture's fit: the third-octave bands within the band, by
            // their nominal centres: an octave's three, a third-octave's own.
            const double nominal = static_cast<double>(tenths) / 10.0;
            // A third-octave keeps itself at both ends, so its fit range is a single centre.
            FractionalBand below = band, above = band;
            if (fraction == 1) {
                // Octave position p covers third-octave positions 3p + 1 to 3p + 3, as the thirds
                // start one band below the first octave's three: 31.5 Hz (p = 0) takes 25 to 40 Hz
                // and leaves out 20 Hz at position 0.
                fractional_band(3, 3 * position + 1, &below);
                fractional_band(3, 3 * position + 3, &above);
            }
            BandRow &row = all.rows[OWN_BAND_COUNT + n];
            row = BandRow{static_cast<NoiseBand>(BAND_OCTAVE_FIRST + n),
                          all.words[n],
                          all.labels[n],
                          all.labels[n],
                          all.labels[n],
                          band.low_hz,
                          band.high_hz,
                          static_cast<double>(below.nominal_tenths) / 10.0,
                          static_cast<double>(above.nominal_tenths) / 10.0,
                          design_butterworth_band,
                          fraction,
                          nominal};
        }
    }
    return all;
}

const AllBands &all_bands(void)
{
    // Filled on the first call, once even if threads race for it, and kept until exit, so the row
    // addresses handed out stay the same.
    static const AllBands all = series_bands();
    return all;
}

const SpeakerRow MONO[] = {{"both", 0, POSITION_FRONT_LEFT, nullptr, nullptr, 0, 0}};
// A silent side still has a row, with signal -1, because the stream has two channels and a row's
// index is its channel.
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
// Read by walk, the rows run front left 0, centre 1, front right 2, side right 3, rear right 4,
// rear left 5, side left 6, LFE 7. walk must hold each number from 0 to 7 once, since walk_order
// uses it as an array index.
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

// channels is the only length the loops over speakers have, so it must equal the array's row
// count; signals must match the distinct non-negative signal values in it. Left only therefore has
// 2 channels and 1 signal, wide 2 and 2.
const LayoutRow LAYOUTS[] = {
    {SPEAKERS_BOTH, "both", N_("Both"), nullptr, nullptr, 1, 1, MONO, false},
    {SPEAKERS_LEFT, "left", N_("Left only"), N_("left only"), "left only", 2, 1, LEFT_ONLY, false},
    {SPEAKERS_RIGHT, "right", N_("Right only"), N_("right only"), "right only", 2, 1, RIGHT_ONLY, false},
    {SPEAKERS_WIDE, "wide", N_("Wide stereo"), N_("wide stereo"), "wide stereo", 2, 2, WIDE, false},
    {SPEAKERS_5_1, "5.1", N_("5.1 surround"), N_("5.1 surround"), "5.1 surround", 6, 1, SURROUND_5_1, true},
    {SPEAKERS_7_1, "7.1", N_("7.1 surround"), N_("7.1 surround"), "7.1 surround", 8, 1, SURROUND_7_1, true},
};

// Writes *out only on a match; a null word matches no row.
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

// The result is a view of the static array: nothing is copied, and the count follows the array
// when a row is added.
Rows<ColourRow> colour_rows(void)
{
    return {COLOURS, sizeof COLOURS / sizeof COLOURS[0]};
}

Rows<BandRow> band_rows(void)
{
    const AllBands &all = all_bands();
    return {all.rows, sizeof all.rows / sizeof all.rows[0]};
}

Rows<LayoutRow> layout_rows(void)
{
    return {LAYOUTS, sizeof LAYOUTS / sizeof LAYOUTS[0]};
}

const ColourRow *colour_row(NoiseColour id)
{
    return row_of_id(colour_rows(), id);
}

double colour_slope_db(NoiseColour id, double chosen_slope_db)
{
    const ColourRow *row = colour_row(id);
    // 0 is also white's true slope, so the result alone doesn't show that the id was unknown.
    if (row == nullptr)
        return 0.0;
    return row->slope_chosen ? chosen_slope_db : row->ideal_slope;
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
    // A series is said by its ends, "octave-31.5 ... octave-16000": its
    // forty-one words would bury the others.
    return listed_rows(
        band_rows(),
        [](const BandRow &row) -> std::string {
            if (row.fraction == 0)
                return row.word;
            // A series speaks through its first row; the empty text for its other rows makes
            // listed_rows leave them out.
            if (row.id != BAND_OCTAVE_FIRST && row.id != BAND_THIRD_FIRST)
                return "";
            const BandRow *end = band_row(row.id == BAND_OCTAVE_FIRST ? BAND_OCTAVE_LAST : BAND_THIRD_LAST);
            return std::string(row.word) + " ... " + end->word;
        },
        between, last);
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
    // One id without a row empties the whole name rather than shortening it.
    if (colour == nullptr || band == nullptr || layout == nullptr)
        return "";
    std::string name = colour->stream_name;
    for (const char *part : {band->stream_name, layout->stream_name})
        if (part != nullptr)
            name += std::string(", ") + part;
    // For a single speaker, the row whose position matches adds its name, and a position the
    // layout lacks adds nothing. For each in turn, testing c == 0 adds the phrase once and not per
    // channel. Endless pink, BAND_SUB, 5.1 and the centre give "Pink noise, endless, 20 - 80 Hz,
    // 5.1 surround, centre".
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

// Takes the exact word only: "third-1250" parses, while "third-1250.0" or the label "1.25 kHz
// third-octave" doesn't.
bool parse_noise_band(const char *name, NoiseBand *out)
{
    return parse_word(band_rows(), name, out);
}

int noise_channels(NoiseSpeakers s)
{
    // Silent channels count too, so SPEAKERS_LEFT gives 2.
    const LayoutRow *row = layout_row(s);
    return row != nullptr ? row->channels : 0;
}
