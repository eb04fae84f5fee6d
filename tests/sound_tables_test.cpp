// The choices' tables: every id has exactly one row, the words are the
// kept ones, the stream names are the mixers' as they have always read,
// and what a row says of its sound (a colour's slope, a band's edges and
// fit range) is what the generators and filters measure.
#include "analysis.h"
#include "bands.h"
#include "colours.h"
#include "sound_support.h"
#include "speakers.h"
#include "tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// Each id 0 up to `ids` has one row, and the rows are in id order; no two
// share a word, and every row has its word and label.
template <typename Row> void expect_one_row_per_id(Rows<Row> rows, int ids, const char *table)
{
    SCOPED_TRACE(table);
    ASSERT_EQ(rows.count, static_cast<size_t>(ids)) << "a row missing, or one too many";
    std::set<std::string> words;
    for (int id = 0; id < ids; ++id) {
        const Row &row = rows.first[id];
        EXPECT_EQ(static_cast<int>(row.id), id) << "row " << id << " is out of its id's place";
        ASSERT_NE(row.word, nullptr);
        ASSERT_NE(row.label, nullptr);
        EXPECT_STRNE(row.label, "");
        EXPECT_TRUE(words.insert(row.word).second) << "two rows are called " << row.word;
        EXPECT_EQ(row_of_word(rows, row.word), &row);
        EXPECT_EQ(row_of_id(rows, row.id), &row);
    }
}

TEST(SoundTables, EveryIdHasExactlyOneRowInIdOrder)
{
    expect_one_row_per_id(colour_rows(), NOISE_COLOUR_IDS, "colours");
    expect_one_row_per_id(band_rows(), NOISE_BAND_IDS, "bands");
    expect_one_row_per_id(layout_rows(), NOISE_SPEAKERS_IDS, "layouts");
    // Past the last id: no row, and no name.
    EXPECT_EQ(colour_row(static_cast<NoiseColour>(NOISE_COLOUR_IDS)), nullptr);
    EXPECT_EQ(noise_colour_name(static_cast<NoiseColour>(NOISE_COLOUR_IDS)), nullptr);
    EXPECT_EQ(noise_band_name(static_cast<NoiseBand>(NOISE_BAND_IDS)), nullptr);
    EXPECT_EQ(noise_speakers_name(static_cast<NoiseSpeakers>(NOISE_SPEAKERS_IDS)), nullptr);
    EXPECT_EQ(noise_channels(static_cast<NoiseSpeakers>(NOISE_SPEAKERS_IDS)), 0);
}

// The words the settings file and the command line have always used, and
// the parsers that read them: exactly, case and all.
TEST(SoundTables, TheWordsAreTheKeptOnesAndParseExactly)
{
    EXPECT_EQ(colour_words("|", "|"), "file|pink|brown|white|smpte|blue|violet|slope");
    EXPECT_EQ(layout_words(", ", " or "), "both, left, right, wide, 5.1 or 7.1");
    // A series by its ends: the rows between are there all the same.
    EXPECT_EQ(band_words(", ", " or "), "full, speaker, sub, octave-31.5 ... octave-16000 or third-20 ... third-20000");
    NoiseColour colour = NOISE_PINK;
    EXPECT_TRUE(parse_noise_colour("white", &colour));
    EXPECT_EQ(colour, NOISE_WHITE);
    for (const char *bad : {"White", "whit", "", "white "})
        EXPECT_FALSE(parse_noise_colour(bad, &colour)) << bad;
    EXPECT_FALSE(parse_noise_colour(nullptr, &colour));
    EXPECT_EQ(colour, NOISE_WHITE);
    NoiseSpeakers speakers = SPEAKERS_BOTH;
    EXPECT_TRUE(parse_noise_speakers("wide", &speakers));
    EXPECT_EQ(speakers, SPEAKERS_WIDE);
    EXPECT_FALSE(parse_noise_speakers("Wide", &speakers));
    NoiseBand band = BAND_FULL;
    EXPECT_TRUE(parse_noise_band("sub", &band));
    EXPECT_EQ(band, BAND_SUB);
    EXPECT_FALSE(parse_noise_band("subwoofer", &band));
}

// What the sound server's mixers show, for every choice there is: the
// parts as they have always read.
TEST(SoundTables, EveryChoiceHasTheStreamNameTheMixersShow)
{
    const std::pair<const char *, const char *> colours[] = {{"file", "Pink noise file"},
                                                             {"pink", "Pink noise, endless"},
                                                             {"brown", "Brown noise, endless"},
                                                             {"white", "White noise, endless"},
                                                             {"smpte", "SMPTE reference pink noise (ST 2095-1)"},
                                                             {"blue", "Blue noise, endless"},
                                                             {"violet", "Violet noise, endless"},
                                                             {"slope", "Sloped noise, endless"}};
    std::vector<std::pair<std::string, std::string>> bands = {
        {"full", ""}, {"speaker", ", 500 Hz - 2 kHz"}, {"sub", ", 20 - 80 Hz"}};
    const char *const octaves[] = {"31.5 Hz", "63 Hz", "125 Hz", "250 Hz", "500 Hz",
                                   "1 kHz",   "2 kHz", "4 kHz",  "8 kHz",  "16 kHz"};
    const char *const octave_words[] = {"31.5", "63", "125", "250", "500", "1000", "2000", "4000", "8000", "16000"};
    const char *const thirds[] = {"20 Hz",    "25 Hz",   "31.5 Hz", "40 Hz",   "50 Hz",    "63 Hz",   "80 Hz",
                                  "100 Hz",   "125 Hz",  "160 Hz",  "200 Hz",  "250 Hz",   "315 Hz",  "400 Hz",
                                  "500 Hz",   "630 Hz",  "800 Hz",  "1 kHz",   "1.25 kHz", "1.6 kHz", "2 kHz",
                                  "2.5 kHz",  "3.15 kHz", "4 kHz",  "5 kHz",   "6.3 kHz",  "8 kHz",   "10 kHz",
                                  "12.5 kHz", "16 kHz",  "20 kHz"};
    const char *const third_words[] = {"20",   "25",   "31.5", "40",    "50",    "63",    "80",   "100",
                                       "125",  "160",  "200",  "250",   "315",   "400",   "500",  "630",
                                       "800",  "1000", "1250", "1600",  "2000",  "2500",  "3150", "4000",
                                       "5000", "6300", "8000", "10000", "12500", "16000", "20000"};
    for (size_t i = 0; i < std::size(octaves); ++i)
        bands.push_back({std::string("octave-") + octave_words[i], std::string(", ") + octaves[i] + " octave"});
    for (size_t i = 0; i < std::size(thirds); ++i)
        bands.push_back({std::string("third-") + third_words[i], std::string(", ") + thirds[i] + " third-octave"});
    const std::pair<const char *, const char *> layouts[] = {
        {"both", ""}, {"left", ", left only"}, {"right", ", right only"}, {"wide", ", wide stereo"},
        {"5.1", ", 5.1 surround, front left"}, {"7.1", ", 7.1 surround, front left"}};
    size_t named = 0;
    for (const auto &c : colours)
        for (const auto &b : bands)
            for (const auto &l : layouts) {
                NoiseChoice choice;
                ASSERT_TRUE(parse_noise_colour(c.first, &choice.noise));
                ASSERT_TRUE(parse_noise_band(b.first.c_str(), &choice.band)) << b.first;
                ASSERT_TRUE(parse_noise_speakers(l.first, &choice.speakers));
                EXPECT_EQ(noise_stream_name(choice), std::string(c.second) + b.second + l.second)
                    << c.first << " " << b.first << " " << l.first;
                ++named;
            }
    EXPECT_EQ(named, colour_rows().count * band_rows().count * layout_rows().count);
    NoiseChoice unknown;
    unknown.speakers = static_cast<NoiseSpeakers>(NOISE_SPEAKERS_IDS);
    EXPECT_EQ(noise_stream_name(unknown), "");
}

// A colour's row gives the line the picture draws and names: the generator
// made by its design falls on it.
TEST(SoundTables, EachColourFallsOnItsRowsSlope)
{
    const std::pair<const char *, double> slopes[] = {{"pink", -3.01}, {"brown", -6.02}, {"white", 0.0}};
    for (const auto &s : slopes) {
        SCOPED_TRACE(s.first);
        const ColourRow *row = colour_row_of(s.first);
        ASSERT_NE(row, nullptr);
        ASSERT_NE(row->design, nullptr);
        EXPECT_NEAR(row->ideal_slope, s.second, 0.005);
        const std::vector<float> run = colour_run(row->id, 48000, 30, 7);
        BandLevels bands;
        third_octave_levels(run.data(), run.size(), 1, 48000, &bands);
        const BandRow *full = band_row(BAND_FULL);
        const SlopeFit fit = fit_slope(bands, full->fit_low_hz, full->fit_high_hz);
        EXPECT_NEAR(fit.slope_db_per_octave, row->ideal_slope, 0.1);
        EXPECT_NEAR(rms_dbfs(run.data(), run.size(), 1), NOISE_RMS_DBFS, 0.2);
    }
    // The file is pink, and is not generated here: silence.
    const ColourRow *file = colour_row(NOISE_FILE);
    EXPECT_EQ(file->design, nullptr);
    EXPECT_NEAR(file->ideal_slope, -3.01, 0.005);
    const std::vector<float> silent = colour_run(NOISE_FILE, 48000, 0.1, 1);
    for (float v : silent)
        ASSERT_EQ(v, 0.0f);
}

// A band's row: its edges, and a fit range of exactly the third-octave
// bands that lie wholly inside them (the next one out on either side does
// not).
TEST(SoundTables, EachBandsEdgesAndFitRange)
{
    struct Edges {
        const char *word;
        double low, high, fit_low, fit_high;
        bool filtered;
    } cases[] = {{"full", 0, 0, 25, 16000, false}, {"speaker", 500, 2000, 630, 1600, true},
                 {"sub", 20, 80, 25, 63, true}};
    for (const Edges &c : cases) {
        SCOPED_TRACE(c.word);
        const BandRow *row = band_row_of(c.word);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->low_hz, c.low);
        EXPECT_EQ(row->high_hz, c.high);
        EXPECT_EQ(row->fit_low_hz, c.fit_low);
        EXPECT_EQ(row->fit_high_hz, c.fit_high);
        EXPECT_EQ(row->design != nullptr, c.filtered);
        EXPECT_EQ(row->where_label != nullptr, c.filtered);
        EXPECT_EQ(row->stream_name != nullptr, c.filtered);
        double low = -1, high = -1;
        noise_band_edges(row->id, &low, &high);
        EXPECT_EQ(low, c.low);
        EXPECT_EQ(high, c.high);
        if (!c.filtered)
            continue;
        // Third-octave bands by their exact base-ten centres around the
        // nominal ones.
        const auto edges_of = [](double nominal, double *lo, double *hi) {
            const double exact = 1000.0 * std::pow(10.0, std::round(10.0 * std::log10(nominal / 1000.0)) / 10.0);
            third_octave_edges(exact, lo, hi);
        };
        double lo, hi;
        edges_of(row->fit_low_hz, &lo, &hi);
        EXPECT_GE(lo, row->low_hz);
        edges_of(row->fit_low_hz / std::pow(10.0, 0.1), &lo, &hi);
        EXPECT_LT(lo, row->low_hz) << "the fit could start a band lower";
        edges_of(row->fit_high_hz, &lo, &hi);
        EXPECT_LE(hi, row->high_hz);
        edges_of(row->fit_high_hz * std::pow(10.0, 0.1), &lo, &hi);
        EXPECT_GT(hi, row->high_hz) << "the fit could end a band higher";
        // The design the row names is the filter made for it.
        BandFilter filter;
        init_band_filter(&filter, row->id, NOISE_PINK, 48000);
        EXPECT_EQ(filter.biquad_count, BAND_MAX_BIQUADS);
    }
}

// A layout's speakers: one row per channel, and the signals they play are
// 0 up to the row's count of signals, each on some channel.
TEST(SoundTables, EachLayoutsSpeakersPlayItsSignals)
{
    struct Layout {
        const char *word;
        int channels, signals;
        std::vector<int> played;  // per channel
    } cases[] = {{"both", 1, 1, {0}}, {"left", 2, 1, {0, -1}}, {"right", 2, 1, {-1, 0}}, {"wide", 2, 2, {0, 1}}};
    for (const Layout &c : cases) {
        SCOPED_TRACE(c.word);
        const LayoutRow *row = layout_row_of(c.word);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->channels, c.channels);
        EXPECT_EQ(row->signals, c.signals);
        EXPECT_EQ(noise_channels(row->id), c.channels);
        ASSERT_NE(row->speakers, nullptr);
        std::vector<int> played;
        for (int ch = 0; ch < row->channels; ++ch) {
            EXPECT_NE(row->speakers[ch].name, nullptr);
            played.push_back(row->speakers[ch].signal);
        }
        EXPECT_EQ(played, c.played);
        EXPECT_EQ(row->where_label != nullptr, row->id != SPEAKERS_BOTH);
    }
}

// 5.1 and 7.1: every speaker by its word, in ALSA's channel order on the
// device, in WAV's and FLAC's in a file, and the clockwise walk, forwards
// and back, round the end; the Speaker words parse exactly.
TEST(SoundTables, EachSurroundSpeakerHasItsChannelsAndPlaceInTheWalk)
{
    struct Speaker {
        const char *word, *label;
        int device, file;
    };
    struct Layout {
        const char *word;
        std::vector<Speaker> speakers;
        std::vector<const char *> walk;
    } cases[] = {
        {"5.1",
         {{"front-left", "Front left", 0, 0},
          {"front-right", "Front right", 1, 1},
          {"surround-left", "Surround left", 2, 4},
          {"surround-right", "Surround right", 3, 5},
          {"center", "Centre", 4, 2},
          {"lfe", "Subwoofer (LFE)", 5, 3}},
         {"front-left", "center", "front-right", "surround-right", "surround-left", "lfe"}},
        {"7.1",
         {{"front-left", "Front left", 0, 0},
          {"front-right", "Front right", 1, 1},
          {"rear-left", "Rear left", 2, 4},
          {"rear-right", "Rear right", 3, 5},
          {"center", "Centre", 4, 2},
          {"lfe", "Subwoofer (LFE)", 5, 3},
          {"side-left", "Side left", 6, 6},
          {"side-right", "Side right", 7, 7}},
         {"front-left", "center", "front-right", "side-right", "rear-right", "rear-left", "side-left", "lfe"}},
    };
    for (const Layout &c : cases) {
        SCOPED_TRACE(c.word);
        const LayoutRow *row = layout_row_of(c.word);
        ASSERT_NE(row, nullptr);
        EXPECT_TRUE(row->one_speaker);
        ASSERT_EQ(row->channels, static_cast<int>(c.speakers.size()));
        EXPECT_EQ(noise_channels(row->id), row->channels);
        EXPECT_EQ(row->signals, 1);
        for (const Speaker &s : c.speakers) {
            SCOPED_TRACE(s.word);
            NoiseChoice choice;
            choice.speakers = row->id;
            ASSERT_TRUE(parse_speaker_choice(s.word, &choice));
            EXPECT_STREQ(speaker_choice_word(choice), s.word);
            EXPECT_EQ(device_channel_of(row, choice.speaker), s.device);
            EXPECT_EQ(file_channel_of(row, choice.speaker), s.file);
            EXPECT_STREQ(speaker_row(row, choice.speaker)->label, s.label);
        }
        NoiseChoice choice;
        choice.speakers = row->id;
        ASSERT_TRUE(parse_speaker_choice(c.walk[0], &choice));
        for (size_t i = 0; i < 2 * c.walk.size(); ++i) {
            EXPECT_STREQ(speaker_choice_word(choice), c.walk[i % c.walk.size()]) << "step " << i;
            choice.speaker = walk_step(row, choice.speaker, 1);
        }
        for (size_t i = 2 * c.walk.size(); i > 0; --i) {
            choice.speaker = walk_step(row, choice.speaker, -1);
            EXPECT_STREQ(speaker_choice_word(choice), c.walk[(i - 1) % c.walk.size()]) << "back " << i;
        }
        EXPECT_TRUE(parse_speaker_choice("all", &choice));
        EXPECT_STREQ(speaker_choice_word(choice), "all");
        for (const char *bad : {"Front-left", "centre", "", "side-left "})
            EXPECT_FALSE(parse_speaker_choice(bad, &choice)) << bad;
        EXPECT_STREQ(speaker_choice_word(choice), "all");
    }
    // A 7.1 side speaker chosen, then 5.1, which has none: its front left.
    NoiseChoice choice;
    choice.speakers = SPEAKERS_7_1;
    ASSERT_TRUE(parse_speaker_choice("side-right", &choice));
    choice.speakers = SPEAKERS_5_1;
    fit_speaker_to_layout(&choice);
    EXPECT_STREQ(speaker_choice_word(choice), "front-left");
    // The stereo layouts have no Speaker.
    choice.speakers = SPEAKERS_WIDE;
    EXPECT_EQ(speaker_choice_word(choice), nullptr);
}

}  // namespace
