// Every sentence the status line can show, from the result that makes it.
#include "status_text.h"
#include "support.h"
#include "temp_dir_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

namespace {

// The path holds a space, and the sentences are expected to carry it as it stands, without quotes
// or escapes.
const std::string FOLDER = "/home/somebody/Music/Pink Noise";

// Clock strings are cut down to whole seconds, not rounded: 44099 frames at 44100 Hz are one frame
// short of a second and still read 0:00.
TEST(StatusText, ClocksAreMinutesAndSeconds)
{
    // Minutes run on past an hour, so 96000 * 3600 frames at 96000 Hz read 60:00, and a rate of 0
    // must give 0:00 instead of a division by zero. The products are worked out as int before they
    // widen to uint64_t; the largest here, 345,600,000, fits, but a much longer case would need a
    // 64-bit operand.
    const struct {
        uint64_t frames;
        uint32_t rate;
        const char *shown;
    } cases[] = {
        {0, 44100, "0:00"}, {44099, 44100, "0:00"}, {44100 * 59, 44100, "0:59"}, {44100 * 60, 44100, "1:00"},
        {4410000, 44100, "1:40"}, {8000 * 3599, 8000, "59:59"}, {96000 * 3600, 96000, "60:00"}, {5, 0, "0:00"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(format_clock(c.frames, c.rate), c.shown) << c.frames << " at " << c.rate;
    // The order is position, total, rate: 529,200 frames at 44100 Hz are 12 s and 4,410,000 are
    // 100 s.
    EXPECT_EQ(format_position(44100 * 12, 4410000, 44100), "0:12 / 1:40");
}

TEST(StatusText, GenNoiseOutcomes)
{
    // A probe left at its defaults has to read as no file at all.
    NoiseFileProbe nothing;
    EXPECT_EQ(describe_start(FOLDER, nothing), "No noise file yet in " + FOLDER + ". GenNoise makes one.");
    // Just kind and seconds are set, so the 1:40 has to come from the 100.0 seconds and not from a
    // frame count.
    NoiseFileProbe playable;
    playable.kind = NOISE_FILE_PLAYABLE;
    playable.seconds = 100.0;
    EXPECT_EQ(describe_start(FOLDER, playable), "Real_pink_noise.wav in " + FOLDER + " is ready to play, 1:40 long.");
    // No rate is passed: 4,410,000 frames come out as 1:40 because the function counts at 44100
    // Hz. The dB AES figure is 2.0123 + 3.01 = 5.02, shown as +5.0, and the peak 15.66 rounds to
    // +15.7.
    EXPECT_EQ(describe_saved(FOLDER, 4410000, NoiseLevels{2.0123, 15.66}),
              "Saved Real_pink_noise.wav in " + FOLDER + ": 1:40 long, RMS +2.0 dBFS (+5.0 dB AES), peak +15.7 dBFS.");
    // Digital silence has a level of minus infinity, which must become a word; the dB AES bracket
    // goes away with the number.
    EXPECT_EQ(describe_saved(FOLDER, 0, NoiseLevels{-INFINITY, -INFINITY}),
              "Saved Real_pink_noise.wav in " + FOLDER + ": 0:00 long, RMS silent, peak silent.");

    // Three inputs each choose one part of the sentence: the step gives the phrase after "Could
    // not", the error number gives the system's reason, and previous_kept gives the ending. Most
    // reasons are written out as the C library's English messages, so these rows depend on that
    // wording; the EXDEV row asks strerror instead.
    const struct {
        NoiseWriteStep step;
        int error_number;
        bool previous_kept;
        std::string shown;
    } failures[] = {
        {WRITE_STEP_CREATE, EROFS, true,
         "Could not create the new noise file in " + FOLDER + ": Read-only file system. The previous file is unchanged."},
        {WRITE_STEP_WRITE, ENOSPC, true,
         "Could not write the new noise file in " + FOLDER + ": No space left on device. The previous file is unchanged."},
        {WRITE_STEP_SYNC, EIO, false,
         "Could not put the new noise file on disk in " + FOLDER + ": Input/output error. There was no previous file."},
        {WRITE_STEP_CLOSE, EIO, true,
         "Could not finish the new noise file in " + FOLDER + ": Input/output error. The previous file is unchanged."},
        {WRITE_STEP_REPLACE, EXDEV, true,
         "Could not put the new noise file in place in " + FOLDER + ": " + std::strerror(EXDEV) +
             ". The previous file is unchanged."},
    };
    for (const auto &f : failures)
        EXPECT_EQ(describe_save_failure(FOLDER, NoiseWriteReport{GEN_ERROR_WRITE, f.step, f.error_number}, f.previous_kept),
                  f.shown);
}

// The frame count is written by hand beside the layout, so the probe is checked against a figure
// that was not worked out from the same bytes.
struct StartCase {
    const char *name;
    WavLayout layout;
    uint64_t frames;
    std::string length;  // as the sentence gives it
};

class StartSentence : public InTempDir {};

// What the window says at start, from what really stands at the name: a
// noise file with a header that gives its length is that long, none of it
// (no frames at all) included; only a header without a length is of
// unknown length.
TEST_F(StartSentence, ANoiseFileIsAsLongAsItsHeaderSaysEvenWithNoFrames)
{
    // This layout keeps its sample data empty, so the file is a header and nothing more, yet it
    // must still count as playable.
    WavLayout empty;
    WavLayout one;
    one.data = float_bytes({0.5f});
    WavLayout second;
    second.data = float_bytes(std::vector<float>(44100, 0.25f));
    // The tag and the sample width change together: format tag 1 is integer PCM, here at 16 bits.
    // The data is 2 * 8000 * 61 = 976,000 bytes, which is 488,000 frames, or 61 s at 8 kHz, shown
    // as 1:01.
    WavLayout sixteen_bit;
    sixteen_bit.format_tag = 1;
    sixteen_bit.bits_per_sample = 16;
    sixteen_bit.sample_rate = 8000;
    sixteen_bit.data = std::vector<unsigned char>(2 * 8000 * 61, 0);
    const StartCase cases[] = {
        {"a valid header and no frames", empty, 0, "0:00"},
        {"one frame", one, 1, "0:00"},
        {"a second", second, 44100, "0:01"},
        {"61 s of 16-bit at 8 kHz", sixteen_bit, 8000 * 61, "1:01"},
    };
    // Every case is written under the same name, so each probe has to come after its own write and
    // before the next one.
    for (const StartCase &c : cases) {
        SCOPED_TRACE(c.name);
        write_file_bytes(NOISE_FILE_NAME, build_wav(c.layout));
        const NoiseFileProbe probe = probe_noise_file();
        EXPECT_EQ(probe.kind, NOISE_FILE_PLAYABLE);
        EXPECT_EQ(probe.frames, c.frames);
        EXPECT_EQ(probe.rate, static_cast<int>(c.layout.sample_rate));
        // The folder is passed in for its words alone: the file just probed does not stand in
        // FOLDER, and the sentence names FOLDER all the same.
        EXPECT_EQ(describe_start(FOLDER, probe),
                  "Real_pink_noise.wav in " + FOLDER + " is ready to play, " + c.length + " long.");
    }
}

// Every level in dBFS RMS comes with its figure in dB AES, where a
// full-scale sine is 0 dB: 3.01 dB above, each rounded on its own, and
// never a "-0.0".
TEST(StatusText, RmsLevelsInDbAesBesideDbfs)
{
    const struct {
        double rms_db, level_db;
        const char *heard;
    } cases[] = {
        {2.0, -22.0, "Heard at \u221220.0 dBFS RMS (\u221217.0 dB AES), peaks \u22126.0 dBFS"},
        {-21.494, 0.0, "Heard at \u221221.5 dBFS RMS (\u221218.5 dB AES), peaks +0.0 dBFS"},
        {-3.0103, 0.0, "Heard at \u22123.0 dBFS RMS (+0.0 dB AES), peaks +0.0 dBFS"},
        {-3.06, 0.0, "Heard at \u22123.1 dBFS RMS (+0.0 dB AES), peaks +0.0 dBFS"},
        {-60.0, 0.0, "Heard at \u221260.0 dBFS RMS (\u221257.0 dB AES), peaks +0.0 dBFS"},
    };
    for (const auto &c : cases) {
        // The first row alone has a peak of 16 dB, which at -22 dB lands on -6.0; the others peak
        // at 0. The empty braces leave every count of samples beyond full scale at zero, so no
        // clipping clause follows.
        const NoiseLevels levels{c.rms_db, c.rms_db == 2.0 ? 16.0 : 0.0, 4410000, {}};
        EXPECT_EQ(describe_heard(levels, c.level_db), c.heard) << c.rms_db;
    }

    // Unlike the GenNoise sentence, this one takes its rate from the report: 90 * 48000 frames at
    // 48000 Hz are 1:30. The RMS of -20.04 becomes -20.0, and -17.0 in dB AES.
    ExportRequest request;
    request.path = "/tmp/pink.flac";
    request.choice.noise = NOISE_PINK;
    ExportReport report;
    report.frames = 90 * 48000;
    report.rate = 48000;
    report.rms_dbfs = -20.04;
    report.peak_dbfs = -6.43;
    EXPECT_EQ(describe_exported(request, report), "Saved Pink, endless as /tmp/pink.flac: 1:30 long, RMS \u221220.0 "
                                                  "dBFS (\u221217.0 dB AES), peak \u22126.4 dBFS.");
    report.rms_dbfs = report.peak_dbfs = -INFINITY;
    EXPECT_EQ(describe_exported(request, report),
              "Saved Pink, endless as /tmp/pink.flac: 1:30 long, RMS silent, peak silent.");
}

struct ClipCase {
    uint64_t beyond;  // of 4,410,000 samples, beyond full scale at -15 dB
    const char *clip; // what the sentence adds, or ""
};

// What clips is never shown as none, and never rounded up to a tenth of a
// percent it does not reach: a handful of samples is "< 0.1 %".
TEST(StatusText, HeardLevelSaysHowMuchClips)
{
    // The rows sit on both sides of each change in wording. 2204 of 4,410,000 is 0.04998 %, still
    // "< 0.1 %", while 2205 is exactly 0.05 % and reads 0.1 %. 4410 is exactly 0.1 %, and one
    // sample more reads 0.2 %. The large shares, 44 % and 100 %, are shown without a decimal.
    const ClipCase cases[] = {
        {0, ""},
        {1, "; peaks clip: < 0.1 % of samples beyond full scale"},
        {2, "; peaks clip: < 0.1 % of samples beyond full scale"},
        {2204, "; peaks clip: < 0.1 % of samples beyond full scale"},
        {2205, "; peaks clip: 0.1 % of samples beyond full scale"},
        {4410, "; peaks clip: 0.1 % of samples beyond full scale"},
        {4411, "; peaks clip: 0.2 % of samples beyond full scale"},
        {22050, "; peaks clip: 0.5 % of samples beyond full scale"},
        {1940400, "; peaks clip: 44 % of samples beyond full scale"},
        {4410000, "; peaks clip: 100 % of samples beyond full scale"},
    };
    for (const ClipCase &c : cases) {
        NoiseLevels levels{2.0, 16.0, 4410000, {}};
        // The slot must match the level asked for below: slot 15 holds the count for -15 dB. The
        // clause follows this count and not the peak, since the first row peaks at +1.0 dBFS with
        // a count of 0 and says nothing of clipping.
        levels.beyond[15] = c.beyond;
        EXPECT_EQ(describe_heard(levels, -15.0),
                  std::string("Heard at \u221213.0 dBFS RMS (\u221210.0 dB AES), peaks +1.0 dBFS") + c.clip)
            << c.beyond << " samples beyond full scale";
    }
}

// An export that clips says how many samples were held at full scale, as
// the command line does; one that does not says nothing of it.
TEST(StatusText, SaveAsSaysHowManySamplesClipped)
{
    // White at -4.77 dBFS RMS reads -4.8, and -4.77 + 3.01 = -1.76 reads -1.8 in dB AES. The saved
    // sentence stays the same for every row, so only the ending can differ.
    ExportRequest request;
    request.path = "/tmp/white.wav";
    request.choice.noise = NOISE_WHITE;
    ExportReport report;
    report.frames = 60 * 48000;
    report.rate = 48000;
    report.rms_dbfs = -4.77;
    report.peak_dbfs = 0.0;
    const std::string saved =
        "Saved White, endless as /tmp/white.wav: 1:00 long, RMS \u22124.8 dBFS (\u22121.8 dB AES), peak +0.0 dBFS.";
    // One sample takes the singular, and a large count is printed whole, with no separator and no
    // percentage.
    const struct {
        uint64_t clipped;
        const char *said;
    } cases[] = {
        {0, ""},
        {1, " 1 sample was clipped at full scale."},
        {70887, " 70887 samples were clipped at full scale."},
    };
    for (const auto &c : cases) {
        report.clipped = c.clipped;
        EXPECT_EQ(describe_exported(request, report), saved + c.said) << c.clipped << " clipped";
    }
    // A failed or cancelled one wrote nothing that could clip.
    report.clipped = 5;
    // The report still holds its length, levels and clipped count, so the result alone has to
    // decide which sentence is given.
    report.result = EXPORT_CANCELLED;
    EXPECT_EQ(describe_exported(request, report), "Saving /tmp/white.wav was cancelled; nothing was written.");
}

// The picture is of one speaker's noise, measured again only for a new
// noise or band: whatever the speakers were then, it names neither.
TEST(StatusText, SpectrumNamesTheNoiseAndTheBandButNoSpeakers)
{
    // The slope keeps two decimals (-6.0206 becomes -6.02) and the deviation one (0.34 becomes
    // 0.3). The sentence holds two ranges: the band's own, 500 Hz to 2 kHz, and the narrower one
    // the slope was fitted over, 630 Hz to 1.6 kHz.
    NoisePortrait measured;
    measured.measured = true;
    measured.choice.noise = NOISE_BROWN;
    measured.choice.band = BAND_SPEAKER;
    measured.fit.slope_db_per_octave = -6.0206;
    measured.fit.worst_deviation_db = 0.34;
    measured.fit_from_hz = 630.0;
    measured.fit_to_hz = 1600.0;
    for (NoiseSpeakers speakers : {SPEAKERS_BOTH, SPEAKERS_LEFT, SPEAKERS_RIGHT, SPEAKERS_WIDE}) {
        measured.choice.speakers = speakers;
        EXPECT_EQ(describe_spectrum(measured), "Brown, endless, speaker check, 500 Hz \u2013 2 kHz: \u22126.02 dB per "
                                               "octave from 630 Hz to 1.6 kHz, within 0.3 dB")
            << noise_speakers_name(speakers);
    }
    // Without the measured flag there are no figures to give, and the wide speakers set here must
    // not show either.
    NoisePortrait unmeasured;
    unmeasured.choice.speakers = SPEAKERS_WIDE;
    EXPECT_EQ(describe_spectrum(unmeasured), "Pink noise file");
    // A third-octave band is one band of the picture: no slope to name.
    NoisePortrait third = measured;
    // The copy still carries the slope and deviation of the portrait above. Equal ends of the
    // fitted range go with a single band, and both figures must then be left out.
    ASSERT_TRUE(parse_noise_band("third-1250", &third.choice.band));
    third.fit_from_hz = third.fit_to_hz = 1250;
    EXPECT_EQ(describe_spectrum(third), "Brown, endless, 1.25 kHz third-octave");
    // An octave spans more than one band of the picture, so the slope comes back, now from 800 Hz
    // to 1.25 kHz.
    NoisePortrait octave = measured;
    ASSERT_TRUE(parse_noise_band("octave-1000", &octave.choice.band));
    octave.fit_from_hz = 800;
    octave.fit_to_hz = 1250;
    EXPECT_EQ(describe_spectrum(octave), "Brown, endless, 1 kHz octave: \u22126.02 dB per octave from 800 Hz to "
                                         "1.25 kHz, within 0.3 dB");
}

// A shaped noise is described by the octaves it lifts or cuts, in order,
// and by how near the bands lie to the shaped line; a flat shape is no
// shape at all.
TEST(StatusText, SpectrumNamesTheShape)
{
    NoisePortrait shaped;
    shaped.measured = true;
    shaped.shaped = true;
    shaped.choice.noise = NOISE_PINK;
    // A gain's place in the array picks its octave: the first is 31.5 Hz, the sixth 1 kHz, the
    // ninth 8 kHz and the tenth 16 kHz. Gains of zero are left out of the sentence, and a whole
    // number of dB is written without a decimal.
    const double gains[SHAPE_BANDS] = {6, 0, 0, 0, 0, -3, 0, 0, 1.5, -12};
    std::copy(gains, gains + SHAPE_BANDS, shaped.shaping.shape_db);
    shaped.fit.worst_deviation_db = 0.43;
    shaped.fit_from_hz = 25;
    shaped.fit_to_hz = 16000;
    EXPECT_EQ(describe_spectrum(shaped), "Pink, endless, shaped: +6 dB at 31.5 Hz, \u22123 dB at 1 kHz, +1.5 dB at "
                                         "8 kHz, \u221212 dB at 16 kHz; within 0.4 dB");
    // With a single band the closing "within" part goes, but the shape is still listed in full,
    // even for octaves outside the band.
    NoisePortrait third = shaped;
    ASSERT_TRUE(parse_noise_band("third-1250", &third.choice.band));
    third.fit_from_hz = third.fit_to_hz = 1250;
    EXPECT_EQ(describe_spectrum(third), "Pink, endless, 1.25 kHz third-octave, shaped: +6 dB at 31.5 Hz, \u22123 dB "
                                        "at 1 kHz, +1.5 dB at 8 kHz, \u221212 dB at 16 kHz");
    // The empty braces set every gain to zero.
    const double flat[SHAPE_BANDS] = {};
    EXPECT_EQ(describe_shape(flat), "flat");
}

// Where the window names what plays: the SMPTE reference says it repeats,
// and a band of a series is named by its centre and its kind.
TEST(StatusText, TheSmpteReferenceAndTheSeriesBandsByName)
{
    NoiseChoice choice;
    ASSERT_TRUE(parse_noise_colour("smpte", &choice.noise));
    EXPECT_EQ(describe_noise(choice), "SMPTE reference pink (ST 2095-1), repeats by design");
    ASSERT_TRUE(parse_noise_band("third-1250", &choice.band));
    choice.speakers = SPEAKERS_LEFT;
    EXPECT_EQ(describe_noise(choice), "SMPTE reference pink (ST 2095-1), repeats by design, 1.25 kHz third-octave, "
                                      "left only");
    // Centres turn from Hz to kHz at 1000 and keep their fraction, as in 12.5 kHz. The last two
    // rows belong to no series and have names of their own.
    const std::pair<const char *, const char *> bands[] = {
        {"octave-31.5", "31.5 Hz octave"}, {"octave-16000", "16 kHz octave"}, {"third-20", "20 Hz third-octave"},
        {"third-12500", "12.5 kHz third-octave"}, {"full", "Full range"}, {"sub", "Subwoofer check, 20 \u2013 80 Hz"}};
    for (const auto &b : bands) {
        const BandRow *row = band_row_of(b.first);
        // The assertion ends the test on an unknown name, before the row is dereferenced below.
        ASSERT_NE(row, nullptr) << b.first;
        EXPECT_EQ(describe_band(*row), b.second);
    }
    EXPECT_EQ(describe_band_series(1), "Octave bands");
    EXPECT_EQ(describe_band_series(3), "Third-octave bands");
    // At the default Level the reference is heard at its standard's level,
    // as measured on what it makes for the picture.
    NoisePortrait portrait;
    std::vector<float> scratch;
    // A fresh choice is needed because the one above now carries a third-octave band and the left
    // speaker; only its noise is taken over.
    NoiseChoice plain;
    plain.noise = choice.noise;
    portrait_of_colour(plain, NoiseShaping{}, 48000, 30, 1, &scratch, &portrait);
    EXPECT_EQ(describe_heard(portrait.levels, -22.0),
              "Heard at \u221221.5 dBFS RMS (\u221218.5 dB AES), peaks \u22129.5 dBFS");
    // Raising the level by 9 dB moves every figure by 9: RMS from -21.5 to -12.5 and peaks from
    // -9.5 to -0.5. The peaks stay below full scale, so no clipping clause is expected.
    EXPECT_EQ(describe_heard(portrait.levels, -13.0),
              "Heard at \u221212.5 dBFS RMS (\u22129.5 dB AES), peaks \u22120.5 dBFS");
    NoiseChoice pink;
    pink.noise = NOISE_PINK;
    ASSERT_TRUE(parse_noise_band("octave-63", &pink.band));
    EXPECT_EQ(describe_playing(pink), "Playing Pink, endless, 63 Hz octave...");
}

// Builds a report for a file of 4,410,000 frames at 44100 Hz, which is 1:40. The outcome defaults
// to failed, so an error case names just its result; the test fills in the position, errno,
// channels or reason where the sentence needs it.
PlaybackReport report(int result, PlayOutcome outcome = PLAY_OUTCOME_FAILED)
{
    PlaybackReport r;
    r.result = result;
    r.outcome = outcome;
    r.rate = 44100;
    r.total = 4410000;
    return r;
}

TEST(StatusText, PlayOutcomes)
{
    // A choice left at its defaults means the noise file, so the file's name is shown.
    EXPECT_EQ(describe_playing(NoiseChoice{}), "Playing Real_pink_noise.wav...");
    EXPECT_EQ(describe_stopping(), "Stopping...");

    PlaybackReport r = report(PLAY_OK, PLAY_OUTCOME_FINISHED);
    r.played = 4410000;
    EXPECT_EQ(describe_played(FOLDER, r), "Played 1:40 of noise to the end.");
    // The five extra frames are less than a second and are dropped, leaving 0:12. The result is
    // still PLAY_OK, so the outcome is what separates stopped from finished.
    r.played = 44100 * 12 + 5;
    r.outcome = PLAY_OUTCOME_STOPPED;
    EXPECT_EQ(describe_played(FOLDER, r), "Stopped at 0:12 of 1:40.");

    // For a file that did not open, open_errno picks the sentence: ENOENT points to GenNoise,
    // EINVAL is worded as not a regular file, and EACCES gives the system's own message. Zero
    // means no system error, so the reason text is used instead.
    r = report(PLAY_ERROR_OPEN_FILE);
    r.open_errno = ENOENT;
    EXPECT_EQ(describe_played(FOLDER, r), "There is no Real_pink_noise.wav in " + FOLDER + " to play. GenNoise makes one.");
    r.open_errno = EINVAL;
    EXPECT_EQ(describe_played(FOLDER, r),
              "Real_pink_noise.wav in " + FOLDER + " cannot be played: it is not a regular file.");
    r.open_errno = EACCES;
    EXPECT_EQ(describe_played(FOLDER, r), "Real_pink_noise.wav in " + FOLDER + " cannot be played: Permission denied.");
    r.open_errno = 0;
    // This reason already ends in a full stop and the sentence must not double it; the stream
    // errors further down pass a reason without one and get it added.
    r.reason = "Format not recognised.";
    EXPECT_EQ(describe_played(FOLDER, r), "Real_pink_noise.wav in " + FOLDER +
                                              " is not a sound file that can be read: Format not recognised.");

    EXPECT_EQ(describe_played(FOLDER, report(PLAY_ERROR_NO_DEVICE)),
              "No sound output device was found. Connect one or start the sound server, then press PLAY again.");
    r = report(PLAY_ERROR_CHANNELS);
    r.channels = 2;
    EXPECT_EQ(describe_played(FOLDER, r), "Real_pink_noise.wav has 2 channels; only a one-channel file can be played.");
    EXPECT_EQ(describe_played(FOLDER, report(PLAY_ERROR_ALLOCATE)),
              "There is not enough memory to load Real_pink_noise.wav.");
    // The total is replaced as well, so the sentence must use the report's own length: 441,000
    // frames at 44100 Hz are 0:10, and 220,500 are 0:05.
    r = report(PLAY_ERROR_INTERRUPTED, PLAY_OUTCOME_INTERRUPTED);
    r.played = 44100 * 5;
    r.total = 441000;
    EXPECT_EQ(describe_played(FOLDER, r), "Playback was interrupted at 0:05 of 0:10: the sound output went away.");
    // All these failures of the sound system share one sentence, and just the reason tells them
    // apart.
    for (int stream_error : {PLAY_ERROR_INITIALIZE, PLAY_ERROR_OPEN_STREAM, PLAY_ERROR_START_STREAM,
                             PLAY_ERROR_STOP_STREAM, PLAY_ERROR_CLOSE_STREAM, PLAY_ERROR_TERMINATE,
                             PLAY_ERROR_QUERY_STREAM}) {
        // The report is built anew for each code, so nothing set for an earlier case is carried
        // over.
        r = report(stream_error);
        r.reason = "Invalid sample rate";
        EXPECT_EQ(describe_played(FOLDER, r), "The sound system failed: Invalid sample rate.") << stream_error;
    }
}

}  // namespace
