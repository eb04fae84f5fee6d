// pinknoise --export as a user runs it: the real program in a folder of its
// own, its files read back with libsndfile, SoX and ffmpeg and measured
// (RMS, third-octave slope, correlation), its refusals checked for what they
// say and for what they leave behind, and its writes made to fail for real
// on a full and on a read-only file system.
#include "analysis.h"
#include "noise.h"
#include "render.h"
#include "smpte_reference.h"
#include "support.h"
#include "tables.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The interrupt test hands this to posix_spawn, so the spawned program sees the XDG_CONFIG_HOME
// that SetUp has set.
extern char **environ;

namespace {

// A decoded file: samples holds frames * channels values, frame after frame, so a stereo file has
// left at even and right at odd indices.
struct Sound {
    SF_INFO info{};
    std::vector<float> samples;  // interleaved
};

// The whole file through libsndfile, as floats (exact for 16 and 24 bits).
bool read_sound(const std::string &path, Sound *sound)
{
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &sound->info);
    if (file == nullptr)
        return false;
    // Sized from the header's frame count, so the return below can tell a file whose data ends
    // early from a whole one. assign() also clears what an earlier read left in a reused Sound.
    sound->samples.assign(static_cast<size_t>(sound->info.frames * sound->info.channels), 0.0f);
    const sf_count_t got = sf_readf_float(file, sound->samples.data(), sound->info.frames);
    sf_close(file);
    return got == sound->info.frames;
}

// Reads 16-bit samples as whole steps, without a detour through float, for the dither test to
// count in. A file that cannot be opened gives an empty vector, which the caller's size check
// turns into a failure.
std::vector<int16_t> read_shorts(const std::string &path)
{
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    std::vector<int16_t> samples;
    if (file == nullptr)
        return samples;
    samples.assign(static_cast<size_t>(info.frames * info.channels), 0);
    sf_readf_short(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

// One channel of an interleaved sound.
std::vector<float> channel(const Sound &sound, int c)
{
    std::vector<float> out(static_cast<size_t>(sound.info.frames));
    // Frame i starts at i * channels: channel 1 of frame 3 in a stereo sound is sample 3 * 2 + 1 =
    // 7.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = sound.samples[i * static_cast<size_t>(sound.info.channels) + static_cast<size_t>(c)];
    return out;
}

// Pearson's correlation from running sums: 1 for equal signals, near 0 for unrelated ones. b must
// be at least as long as a, whose length sets the loop. A constant signal has no variance and
// makes the result 0 / 0, not a number.
double correlation(const std::vector<float> &a, const std::vector<float> &b)
{
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    const double n = static_cast<double>(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        sa += a[i];
        sb += b[i];
        saa += static_cast<double>(a[i]) * a[i];
        sbb += static_cast<double>(b[i]) * b[i];
        sab += static_cast<double>(a[i]) * b[i];
    }
    // Taking the means out leaves covariance over the root of both variances, each times n. For a
    // = {1, 2, 3} and b = {2, 4, 6}: (28 - 24) / sqrt((14 - 12) * (56 - 48)) = 4 / 4 = 1.
    return (sab - sa * sb / n) / std::sqrt((saa - sa * sa / n) * (sbb - sb * sb / n));
}

// Makes one shell word of any text. Within single quotes only the quote itself is special, so each
// one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string &text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// What one run of the program left: its own exit status, not the shell's, and both output streams,
// kept apart because refusals must leave stdout empty.
struct CommandRun {
    int status = -1;
    std::string out, err;
};

std::string read_text(const std::string &path)
{
    const std::vector<unsigned char> bytes = read_file_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// A level in the stdout line, after `label` ("RMS ", "peak ").
double line_level(const std::string &line, const char *label)
{
    // A missing label gives NAN, which no EXPECT_NEAR accepts, so a changed line fails the test
    // and does not pass as level 0. strtod stops at the first character after the number.
    const size_t at = line.find(label);
    return at == std::string::npos ? NAN : std::strtod(line.c_str() + at + std::strlen(label), nullptr);
}

// False when the mount is refused, as it usually is without root, and the caller then skips its
// test. The options go to the shell unquoted; only the folder is quoted.
bool mount_tmpfs(const std::string &where, const char *options)
{
    int status = 0;
    run_command("mount -t tmpfs -o " + std::string(options) + " tmpfs " + quoted(where) + " 2>/dev/null", &status);
    return status == 0;
}

// The program in `work`, the export folder, with its own settings; what it
// prints is kept beside the folder, never in it.
class ExportCommand : public ::testing::Test {
protected:
    // work holds nothing but the exports and the noise file, so a test can compare its whole
    // listing. Settings and captured output live beside it, in base.
    std::string base, work, previous_cwd;
    // Folders with a tmpfs on them, for TearDown to detach before it deletes the tree.
    std::vector<std::string> mounts;

    void SetUp() override
    {
        char buffer[4096];
        ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
        previous_cwd = buffer;
        base = make_temp_dir("export");
        work = base + "/work";
        ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((base + "/config").c_str(), 0755), 0);
        ASSERT_EQ(chdir(work.c_str()), 0);
        setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
        setenv("GSETTINGS_BACKEND", "keyfile", 1);
        lfa_eleNum = N_SAMPLES;
    }

    void TearDown() override
    {
        int status = 0;
        // Must come before remove_tree, which could not empty a read-only mount. The lazy unmount
        // detaches a folder even if something still holds it busy.
        for (const std::string &mount : mounts)
            run_command("umount -l " + quoted(mount) + " 2>/dev/null", &status);
        lfa_eleNum = N_SAMPLES;
        // Out of the folder before it is deleted, or the process would be left in a directory that
        // no longer exists.
        ASSERT_EQ(chdir(previous_cwd.c_str()), 0);
        remove_tree(base);
    }

    // `within`: a command (timeout N) that bounds a run which, if the
    // fault were there, would go on for minutes.
    CommandRun export_with(const std::string &arguments, const std::string &within = "")
    {
        CommandRun run;
        const std::string out = base + "/stdout", err = base + "/stderr";
        run_command(within + " " + quoted(PINKNOISE_BINARY) + " " + arguments + " >" + quoted(out) + " 2>" + quoted(err) +
                        " </dev/null; echo $? >" + quoted(base + "/status"),
                    &run.status);
        run.status = std::atoi(read_text(base + "/status").c_str());
        run.out = read_text(out);
        run.err = read_text(err);
        return run;
    }

    // GenNoise's file, `seconds` long, in the export folder.
    void make_noise_file(unsigned int seed, uint64_t seconds)
    {
        // The generator takes its length in samples from this global: 10 s is 441000 samples at
        // 44100 Hz.
        lfa_eleNum = seconds * 44100;
        int saved = -1;
        // Captured to keep the generator's messages out of the test's output. saved starts at -1,
        // so a save that did not run cannot pass for a good one.
        capture_stdout([&] { saved = save_pink_noise(seed); });
        ASSERT_EQ(saved, GEN_OK);
    }

    bool mount_here(const std::string &where, const char *options)
    {
        // Recorded below only once mounted, so TearDown does not try to unmount a folder whose
        // mkdir or mount failed.
        if (mkdir(where.c_str(), 0755) != 0 || !mount_tmpfs(where, options))
            return false;
        mounts.push_back(where);
        return true;
    }
};

// One export and what must come of it, checked twice: in the printed line and in the file's own
// header as libsndfile reads it.
struct FormatCase {
    const char *arguments;
    const char *name;
    int format;  // libsndfile's major | subtype
    int rate;
    int channels;
    // Minutes * 60 * rate: 0.05 minutes is 3 s, which is 144000 frames at 48000 Hz and 132300 at
    // 44100 Hz.
    sf_count_t frames;
    const char *line;  // in the stdout line
};

TEST_F(ExportCommand, WritesTheFormatRateChannelsAndLengthAsked)
{
    // The format comes from the extension, in either case, and is FLAC without one; --format
    // overrides it, so d.wav holds FLAC. Mono is the default, while wide and left give two
    // channels. The last row is a very short export: 0.0001 minutes is 6 ms, or 288 frames.
    const FormatCase cases[] = {
        {"--minutes 0.05", "a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 48000, 1, 144000,
         "Wrote a.flac: 3.000 s (144000 frames) at 48000 Hz, 1 channel, FLAC 24-bit; noise pink, band full, "
         "speakers both"},
        {"--minutes 0.05", "b.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 1, 144000, "WAV 24-bit"},
        {"--minutes 0.05", "c.WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 1, 144000, "WAV 24-bit"},
        {"--minutes 0.05", "no-extension", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 48000, 1, 144000, "FLAC 24-bit"},
        {"--minutes 0.05 --format flac", "d.wav", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 48000, 1, 144000, "FLAC"},
        {"--minutes 0.05 --format wav16", "e.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, 144000, "WAV 16-bit"},
        {"--minutes 0.05 --format wav24 --rate 44100", "f.flac", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100, 1, 132300,
         "at 44100 Hz"},
        {"--minutes 0.05 --format float --rate 88200 --speakers wide", "g.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 88200,
         2, 264600, "264600 frames) at 88200 Hz, 2 channels, WAV 32-bit float"},
        {"--minutes=0.05 --rate=96000 --noise=brown --speakers=left --band=sub", "h.flac",
         SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 96000, 2, 288000, "noise brown, band sub, speakers left"},
        {"--minutes 0.0001", "i.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 48000, 1, 288, "(288 frames)"},
    };
    for (const FormatCase &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.arguments);
        const CommandRun run = export_with(std::string("--export ") + c.name + " " + c.arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
        // Not a terminal: the one line and no progress.
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
        EXPECT_EQ(run.out.find('\r'), std::string::npos);
        EXPECT_NE(run.out.find("dBFS, peak "), std::string::npos);
        Sound sound;
        // The header is the proof here: a file whose name or printed line says one format could
        // still hold another.
        ASSERT_TRUE(read_sound(c.name, &sound));
        EXPECT_EQ(sound.info.format, c.format);
        EXPECT_EQ(sound.info.samplerate, c.rate);
        EXPECT_EQ(sound.info.channels, c.channels);
        EXPECT_EQ(sound.info.frames, c.frames);
    }
    // Nothing else was left in the folder.
    EXPECT_EQ(list_dir(work).size(), sizeof cases / sizeof cases[0]);
}

struct ColourCase {
    const char *noise;
    double slope;
    // Steep slopes carry much of their power in the lowest octaves, below
    // the audible band, where a few minutes hold few independent values:
    // their level is measured over longer.
    int minutes = 3;
};

TEST_F(ExportCommand, EachColourAtMinusTwentyDbfsWithItsSlope)
{
    const ColourCase cases[] = {{"pink", -3.01},        {"brown", -6.02},       {"white", 0.0},
                                {"blue", 3.01},         {"violet", 6.02},       {"slope --slope -6", -6.0, 12},
                                {"slope --slope -4.5", -4.5, 12}, {"slope --slope 1.5", 1.5}, {"slope --slope 6", 6.0}};
    int index = 0;
    for (const ColourCase &c : cases) {
        SCOPED_TRACE(c.noise);
        const std::string name = "colour" + std::to_string(index++) + ".flac";
        const CommandRun run =
            export_with("--export " + name + " --noise " + c.noise + " --minutes " + std::to_string(c.minutes));
        ASSERT_EQ(run.status, 0) << run.err;
        Sound sound;
        ASSERT_TRUE(read_sound(name, &sound));
        const double rms = rms_dbfs(sound.samples.data(), sound.samples.size(), 1);
        EXPECT_NEAR(rms, -20.0, 0.2);
        // The line gives the level the file holds.
        EXPECT_NEAR(line_level(run.out, "RMS "), rms, 0.006) << run.out;
        EXPECT_NEAR(line_level(run.out, "peak "),
                    20 * std::log10(std::fabs(*std::max_element(sound.samples.begin(), sound.samples.end(),
                                                                 [](float a, float b) {
                                                                     return std::fabs(a) < std::fabs(b);
                                                                 }))),
                    0.006)
            << run.out;
        BandLevels bands;
        third_octave_levels(sound.samples.data(), sound.samples.size(), 1, 48000, &bands);
        const SlopeFit fit = fit_slope(bands, 25, 16000);
        EXPECT_GE(fit.bands, 28);
        EXPECT_NEAR(fit.slope_db_per_octave, c.slope, 0.1);
        remove(name.c_str());
    }
}

// A shape reaches the file: each octave's centre band where its gain puts
// it against pink's line, the loudness kept; the line names the shape, and
// the drift only when it is asked for.
TEST_F(ExportCommand, TheShapeAndTheDriftAsAsked)
{
    const double gains[10] = {0, 0, 6, -6, 12, -12, 0, 0, 3, -3};
    const CommandRun run =
        export_with("--export shaped.flac --noise pink --shape 0,0,6,-6,12,-12,0,0,3,-3 --minutes 3");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("speakers both; shape 0.0,0.0,6.0,-6.0,12.0,-12.0,0.0,0.0,3.0,-3.0; RMS"),
              std::string::npos)
        << run.out;
    Sound sound;
    ASSERT_TRUE(read_sound("shaped.flac", &sound));
    EXPECT_NEAR(rms_dbfs(sound.samples.data(), sound.samples.size(), 1), -20.0, 0.25);
    BandLevels bands;
    third_octave_levels(sound.samples.data(), sound.samples.size(), 1, 48000, &bands);
    double off[10], mean = 0;
    for (int j = 0; j < 10; ++j) {
        const double centre = 1000.0 * std::pow(10.0, 0.3 * (j - 5));
        for (size_t i = 0; i < bands.exact_hz.size(); ++i)
            if (std::fabs(bands.exact_hz[i] / centre - 1) < 0.01)
                off[j] = bands.level_db[i] + 3.0103 * std::log2(bands.exact_hz[i] / 1000) - gains[j];
        mean += off[j] / 10;
    }
    for (int j = 0; j < 10; ++j)
        EXPECT_NEAR(off[j], mean, 0.75) << "octave " << j;
    const CommandRun drifting = export_with("--export drift.flac --noise brown --drift 3 --minutes 0.1");
    ASSERT_EQ(drifting.status, 0) << drifting.err;
    EXPECT_NE(drifting.out.find("speakers both; drift 3.0 dB; RMS"), std::string::npos) << drifting.out;
    const CommandRun plain = export_with("--export plain.flac --noise brown --minutes 0.1");
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.out.find("speakers both; RMS"), std::string::npos) << plain.out;
}

// The band keeps the full range's loudness and little outside it.
TEST_F(ExportCommand, BandsKeepTheLevelAndStayInTheirRange)
{
    // low and high bound the part of the band, in Hz, in which its loudest third octave is looked
    // for.
    struct BandCase {
        const char *band;
        double low, high;
    } cases[] = {{"speaker", 500, 2000}, {"sub", 20, 80}};
    for (const BandCase &c : cases) {
        SCOPED_TRACE(c.band);
        const CommandRun run =
            export_with(std::string("--export band.wav --format float --minutes 2 --band ") + c.band);
        ASSERT_EQ(run.status, 0) << run.err;
        Sound sound;
        ASSERT_TRUE(read_sound("band.wav", &sound));
        // Cutting a band out of the noise takes power away, so this level holds only if the
        // program makes up for the loss.
        EXPECT_NEAR(rms_dbfs(sound.samples.data(), sound.samples.size(), 1), -20.0, 0.2);
        BandLevels bands;
        third_octave_levels(sound.samples.data(), sound.samples.size(), 1, 48000, &bands);
        // Both start below any level, so the first band found on either side replaces the start
        // value.
        double inside = -INFINITY, outside = -INFINITY;
        for (size_t b = 0; b < bands.exact_hz.size(); ++b) {
            const double f = bands.exact_hz[b];
            // The two octaves beyond each limit count for neither side, which leaves room for the
            // filter's slopes. For 500 to 2000 Hz, outside means below 125 Hz or above 8000 Hz.
            if (f >= c.low && f <= c.high)
                inside = std::max(inside, bands.power_db[b]);
            else if (f < c.low / 4 || f > c.high * 4)
                outside = std::max(outside, bands.power_db[b]);
        }
        // Loudest against loudest: even the strongest band outside must hold less than a
        // thousandth of the power of the strongest one inside.
        EXPECT_LT(outside, inside - 30) << "inside " << inside << " dB, outside " << outside << " dB";
    }
}

TEST_F(ExportCommand, WideChannelsAreIndependent)
{
    // How far the estimate of a zero correlation wanders over two minutes:
    // about 0.0004 for white, 0.008 for pink, whose slow parts count for
    // few independent samples. One generator on both sides would give 1.
    struct WideCase {
        const char *noise;
        double bound;
    } cases[] = {{"white", 0.01}, {"pink", 0.06}};
    for (const WideCase &c : cases) {
        const char *noise = c.noise;
        SCOPED_TRACE(noise);
        const CommandRun run =
            export_with(std::string("--export wide.flac --speakers wide --minutes 2 --noise ") + noise);
        ASSERT_EQ(run.status, 0) << run.err;
        Sound sound;
        ASSERT_TRUE(read_sound("wide.flac", &sound));
        ASSERT_EQ(sound.info.channels, 2);
        // Each side is measured alone, as a level over both together would hide one that is too
        // loud beside one that is too quiet.
        const std::vector<float> left = channel(sound, 0), right = channel(sound, 1);
        EXPECT_NEAR(rms_dbfs(left.data(), left.size(), 1), -20.0, 0.2);
        EXPECT_NEAR(rms_dbfs(right.data(), right.size(), 1), -20.0, 0.2);
        EXPECT_LT(std::fabs(correlation(left, right)), c.bound);
        // Nor is one side the other one a little later.
        std::vector<float> shifted(right.begin() + 4800, right.end());
        // Left without its last 4800 frames meets right without its first 4800, so cut[i] pairs
        // with right[i + 4800], a tenth of a second later at 48000 Hz. Both must lose the same
        // number, because correlation() expects equal lengths.
        std::vector<float> cut(left.begin(), left.end() - 4800);
        EXPECT_LT(std::fabs(correlation(cut, shifted)), c.bound);
    }
}

TEST_F(ExportCommand, LeftOrRightLeavesTheOtherExactlySilent)
{
    // lit is also the channel number: 0 is left and 1 is right, so 1 - lit is the side that must
    // stay silent.
    for (int lit = 0; lit < 2; ++lit) {
        const char *speakers = lit == 0 ? "left" : "right";
        SCOPED_TRACE(speakers);
        const CommandRun run = export_with(std::string("--export side.wav --minutes 0.5 --speakers ") + speakers);
        ASSERT_EQ(run.status, 0) << run.err;
        Sound sound;
        ASSERT_TRUE(read_sound("side.wav", &sound));
        ASSERT_EQ(sound.info.channels, 2);
        const std::vector<float> played = channel(sound, lit), silent = channel(sound, 1 - lit);
        // Compared with exact zero and no tolerance, so a single step of noise or dither on the
        // unused side fails.
        EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](float v) { return v == 0.0f; }));
        // The level is the played side's, not halved by the silent one.
        const double rms = rms_dbfs(played.data(), played.size(), 1);
        EXPECT_NEAR(rms, -20.0, 0.2);
        // Had the program averaged over both channels, its line would read about 3 dB lower than
        // the played side.
        EXPECT_NEAR(line_level(run.out, "RMS "), rms, 0.006) << run.out;
    }
}

TEST_F(ExportCommand, NoiseFileKeepsItsOwnLengthRateAndSamples)
{
    make_noise_file(5, 10);
    // Without --minutes the file's own length counts. Level 0 leaves the samples unscaled and
    // float stores them unrounded, which is what lets the vectors be compared for equality below.
    const CommandRun run = export_with("--export file.wav --noise file --format float --level 0");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("(441000 frames) at 44100 Hz, 1 channel"), std::string::npos) << run.out;
    Sound original, exported;
    ASSERT_TRUE(read_sound(NOISE_FILE_NAME, &original));
    ASSERT_TRUE(read_sound("file.wav", &exported));
    EXPECT_EQ(exported.info.samplerate, 44100);
    EXPECT_EQ(exported.info.frames, 441000);
    EXPECT_EQ(exported.samples, original.samples);

    // Any rate the file has, and --rate does not change it.
    SF_INFO info{};
    // A rate that --rate itself refuses, so it can only have come from the file.
    info.samplerate = 32000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *file = sf_open(NOISE_FILE_NAME, SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    // An odd length that is no whole number of seconds, so an export that rounds to seconds or
    // pads its last block would show.
    std::vector<short> ramp(12345);
    // Runs from -30000 to 12344 * 5 - 30000 = 31720, within the range of a short, so no value
    // wraps.
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<short>(i * 5 - 30000);
    sf_writef_short(file, ramp.data(), static_cast<sf_count_t>(ramp.size()));
    sf_close(file);
    // FLAC's 24 bits hold the 16-bit ramp exactly, so equality can be asked for here too.
    const CommandRun other = export_with("--export other.flac --noise file --rate 96000 --level 0");
    ASSERT_EQ(other.status, 0) << other.err;
    EXPECT_NE(other.err.find("keeps its own rate"), std::string::npos);
    ASSERT_TRUE(read_sound("other.flac", &exported));
    EXPECT_EQ(exported.info.samplerate, 32000);
    EXPECT_EQ(exported.info.frames, 12345);
    // Read again, because original still holds the generated noise that the ramp has replaced on
    // disk.
    ASSERT_TRUE(read_sound(NOISE_FILE_NAME, &original));
    EXPECT_EQ(exported.samples, original.samples);
}

TEST_F(ExportCommand, LongerThanTheNoiseFileRepeatsItWithoutASeam)
{
    make_noise_file(7, 10);
    Sound original;
    ASSERT_TRUE(read_sound(NOISE_FILE_NAME, &original));
    // The file is mono, so its number of samples is also its number of frames, here 441000.
    const size_t n = original.samples.size();
    // 25 s: two and a half passes.
    const CommandRun run =
        export_with("--export long.wav --noise file --format float --level 0 --minutes 0.41666666666666667");
    ASSERT_EQ(run.status, 0) << run.err;
    Sound exported;
    ASSERT_TRUE(read_sound("long.wav", &exported));
    ASSERT_EQ(exported.info.frames, 1102500);
    size_t mismatches = 0;
    // Counted, not asserted one by one, so that a fault gives one number and not a million
    // messages. The index wraps at the file's end: sample 441000 of the export must be sample 0 of
    // the file.
    for (size_t i = 0; i < exported.samples.size(); ++i)
        mismatches += exported.samples[i] != original.samples[i % n];
    EXPECT_EQ(mismatches, 0u);
    // Sample N-1, then sample 0.
    EXPECT_EQ(exported.samples[n - 1], original.samples[n - 1]);
    EXPECT_EQ(exported.samples[n], original.samples[0]);

    // Wide: the file's own samples from two places half the file apart.
    const CommandRun wide =
        export_with("--export wide.wav --noise file --format float --level 0 --speakers wide --minutes 0.25");
    ASSERT_EQ(wide.status, 0) << wide.err;
    ASSERT_TRUE(read_sound("wide.wav", &exported));
    ASSERT_EQ(exported.info.channels, 2);
    ASSERT_EQ(exported.info.frames, 661500);
    mismatches = 0;
    // Right runs half a file ahead and wraps on its own: with n = 441000, frame 300000 takes left
    // from 300000 and right from (300000 + 220500) % 441000 = 79500.
    for (size_t i = 0; i < static_cast<size_t>(exported.info.frames); ++i)
        mismatches += exported.samples[2 * i] != original.samples[i % n] ||
                      exported.samples[2 * i + 1] != original.samples[(i + n / 2) % n];
    EXPECT_EQ(mismatches, 0u);
}

TEST_F(ExportCommand, SixteenBitsAreDitheredWithinOneStep)
{
    make_noise_file(11, 10);
    // Both exports use the same file and the same default level, so they differ only in how
    // samples are stored, and the float one gives the values before rounding.
    ASSERT_EQ(export_with("--export exact.wav --noise file --format float").status, 0);
    ASSERT_EQ(export_with("--export dithered.wav --noise file --format wav16").status, 0);
    Sound exact;
    ASSERT_TRUE(read_sound("exact.wav", &exact));
    const std::vector<int16_t> dithered = read_shorts("dithered.wav");
    ASSERT_EQ(dithered.size(), exact.samples.size());
    size_t off_rounding = 0, beyond_one_step = 0;
    double sum = 0, sum_squares = 0;
    for (size_t i = 0; i < dithered.size(); ++i) {
        // Full scale is 32768 steps in 16 bits, so from here on the errors are counted in steps.
        const double ideal = static_cast<double>(exact.samples[i]) * 32768.0;
        const long rounded = std::lround(ideal);
        const double error = dithered[i] - ideal;
        off_rounding += dithered[i] != rounded;
        // The unrounded value lies within half a step of rounded and the dither adds less than one
        // more, so the result is at most one step away. With 100.3 the file may hold 99, 100 or
        // 101; 102 would count here.
        beyond_one_step += std::labs(dithered[i] - rounded) > 1;
        sum += error;
        sum_squares += error * error;
    }
    const double n = static_cast<double>(dithered.size());
    EXPECT_EQ(beyond_one_step, 0u);
    // Not the plain rounding: TPDF of one step either side moves a quarter
    // or so of the samples off it.
    EXPECT_GT(off_rounding, dithered.size() / 10);
    // Dither must not shift the signal: the errors have to cancel out, or the file would carry a
    // constant offset.
    EXPECT_NEAR(sum / n, 0.0, 0.01);
    // Rounding (1/12 of a step squared) plus the triangle (1/6): half a step RMS.
    EXPECT_NEAR(std::sqrt(sum_squares / n), 0.5, 0.03);
}

// SoX and ffmpeg read the same format, rate, channels, length and samples.
TEST_F(ExportCommand, SoxAndFfmpegReadTheSameSamples)
{
    // codec is the name ffprobe reports and bits is what soxi reports, so both readers must
    // recognise the format by themselves.
    struct ReaderCase {
        const char *name, *arguments, *codec;
        int bits;
    } cases[] = {{"r.flac", "", "flac", 24},
                 {"r16.wav", "--format wav16", "pcm_s16le", 16},
                 {"r24.wav", "--format wav24", "pcm_s24le", 24},
                 {"rf.wav", "--format float", "pcm_f32le", 32}};
    for (const ReaderCase &c : cases) {
        SCOPED_TRACE(c.name);
        const CommandRun run = export_with(std::string("--export ") + c.name +
                                           " --minutes 0.1 --speakers wide --rate 44100 " + c.arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        Sound sound;
        ASSERT_TRUE(read_sound(c.name, &sound));
        int status = 0;
        EXPECT_EQ(run_command("soxi -r " + std::string(c.name), &status), "44100\n");
        EXPECT_EQ(run_command("soxi -c " + std::string(c.name), &status), "2\n");
        // Samples per channel: 0.1 minutes is 6 s, and 6 * 44100 = 264600, although the file holds
        // two channels.
        EXPECT_EQ(run_command("soxi -s " + std::string(c.name), &status), "264600\n");
        EXPECT_EQ(run_command("soxi -b " + std::string(c.name), &status), std::to_string(c.bits) + "\n");
        // nw=1 drops the section lines and leaves bare key=value lines. duration_ts counts in
        // units of one sample period here, so it equals the number of frames.
        EXPECT_EQ(run_command("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration_ts "
                              "-of default=nw=1 " + std::string(c.name),
                              &status),
                  "codec_name=" + std::string(c.codec) + "\nsample_rate=44100\nchannels=2\nduration_ts=264600\n");
        // The samples' own bytes, four to a float in the machine's order, to be compared with the
        // raw floats the other readers write. ffmpeg is asked for little-endian, so this match
        // needs a little-endian machine.
        const std::string wanted(reinterpret_cast<const char *>(sound.samples.data()), sound.samples.size() * 4);
        const std::string by_sox = run_command("sox " + std::string(c.name) + " -t f32 - 2>/dev/null", &status);
        EXPECT_EQ(status, 0);
        if (c.bits < 32) {
            // Samples of up to 24 bits fit a float's precision exactly, so equal files must give
            // equal bytes.
            EXPECT_TRUE(by_sox == wanted) << "SoX read " << by_sox.size() << " bytes, libsndfile " << wanted.size();
        } else {
            // SoX holds a float file's samples to 25 bits (soxi says
            // "Precision: 25-bit"): they come back within 2^-24 of full scale.
            ASSERT_EQ(by_sox.size(), wanted.size());
            const std::vector<float> read = floats_from_bytes(
                std::vector<unsigned char>(by_sox.begin(), by_sox.end()), 0);
            size_t off = 0;
            for (size_t i = 0; i < read.size(); ++i)
                off += std::fabs(read[i] - sound.samples[i]) > 0x1p-24f;
            EXPECT_EQ(off, 0u);
        }
        const std::string by_ffmpeg =
            run_command("ffmpeg -v error -i " + std::string(c.name) + " -f f32le - 2>/dev/null", &status);
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(by_ffmpeg == wanted) << "ffmpeg read " << by_ffmpeg.size() << " bytes, libsndfile "
                                         << wanted.size();
    }
}

// Every format row, asked for by its word and (where it has one) by its
// name's extension: the file is the one the row says, read back by
// libsndfile and named by ffprobe, and the line names it.
TEST_F(ExportCommand, EveryFormatByItsWordAndByItsExtension)
{
    struct FormatRowCase {
        const char *word, *extension;  // null: no name's extension chooses it
        int format;                    // libsndfile's, as read back
        const char *label, *codec;
    } cases[] = {
        {"flac", ".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "FLAC 24-bit", "flac"},
        {"wav16", nullptr, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "WAV 16-bit", "pcm_s16le"},
        {"wav24", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, "WAV 24-bit", "pcm_s24le"},
        {"float", nullptr, SF_FORMAT_WAV | SF_FORMAT_FLOAT, "WAV 32-bit float", "pcm_f32le"},
        {"vorbis", ".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "Ogg Vorbis", "vorbis"},
        {"opus", ".opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, "Ogg Opus", "opus"},
        {"mp3", ".mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "MP3", "mp3"},
    };
    // A row without its case here fails: each row is written at least once.
    ASSERT_EQ(sizeof cases / sizeof cases[0], format_rows().count);
    for (const FormatRowCase &c : cases) {
        std::vector<std::pair<std::string, std::string>> asked = {{"by-word", std::string("--format ") + c.word}};
        if (c.extension != nullptr)
            asked.push_back({std::string("by-extension") + c.extension, ""});
        for (const auto &a : asked) {
            SCOPED_TRACE(std::string(c.word) + ": " + a.first);
            const CommandRun run = export_with("--export " + a.first + " --minutes 0.02 " + a.second);
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_NE(run.out.find(std::string(" 1 channel, ") + c.label + "; noise pink"), std::string::npos)
                << run.out;
            SF_INFO info{};
            SNDFILE *file = sf_open(a.first.c_str(), SFM_READ, &info);
            ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
            sf_close(file);
            EXPECT_EQ(info.format, c.format);
            EXPECT_EQ(info.samplerate, 48000);
            int status = 0;
            EXPECT_EQ(run_command("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels "
                                  "-of default=nw=1 " + a.first, &status),
                      "codec_name=" + std::string(c.codec) + "\nsample_rate=48000\nchannels=1\n");
            remove(a.first.c_str());
        }
    }
    EXPECT_TRUE(list_dir(work).empty());
}

// The lossy formats, decoded by ffmpeg (and Vorbis by SoX as well): the
// level the line gives and the colour's slope survive the encoder, on
// every channel, and the length is the one asked for. libopus hands pink
// noise back some 0.6 dB low (its lowest bands lose most; ffmpeg's own
// Opus encoder at 256 kb/s does the same), hence its wider bound.
TEST_F(ExportCommand, LossyFormatsKeepTheLevelAndTheSlope)
{
    struct LossyCase {
        const char *name, *arguments;
        int channels;
        bool by_sox;
        double level_bound;
    } cases[] = {{"pink.ogg", "", 1, true, 0.5},
                 {"pink.opus", "", 1, false, 0.75},
                 {"pink.mp3", "", 1, false, 0.5},
                 {"wide.oga", "--format vorbis --speakers wide --rate 44100", 2, true, 0.5},
                 {"wide.opus", "--speakers wide", 2, false, 0.75},
                 {"wide.mp3", "--speakers wide --rate 44100", 2, false, 0.5}};
    for (const LossyCase &c : cases) {
        SCOPED_TRACE(c.name);
        const CommandRun run = export_with(std::string("--export ") + c.name + " --minutes 1 " + c.arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        const double said = line_level(run.out, "RMS ");
        const size_t at = run.out.find(" Hz, ");
        ASSERT_NE(at, std::string::npos) << run.out;
        const int rate = std::atoi(run.out.c_str() + run.out.rfind(' ', at - 1) + 1);
        std::vector<std::string> decoders = {"ffmpeg -v error -i " + std::string(c.name) + " -f f32le -"};
        if (c.by_sox)
            decoders.push_back("sox " + std::string(c.name) + " -t f32 -");
        for (const std::string &decoder : decoders) {
            SCOPED_TRACE(decoder);
            int status = 0;
            const std::string bytes = run_command(decoder + " 2>/dev/null", &status);
            ASSERT_EQ(status, 0);
            const std::vector<float> samples =
                floats_from_bytes(std::vector<unsigned char>(bytes.begin(), bytes.end()), 0);
            ASSERT_EQ(samples.size(), static_cast<size_t>(60 * rate * c.channels));
            Sound sound;
            sound.info.channels = c.channels;
            sound.info.frames = 60 * rate;
            sound.samples = samples;
            for (int ch = 0; ch < c.channels; ++ch) {
                SCOPED_TRACE("channel " + std::to_string(ch));
                const std::vector<float> side = channel(sound, ch);
                const double rms = rms_dbfs(side.data(), side.size(), 1);
                EXPECT_NEAR(rms, -20.0, c.level_bound);
                EXPECT_NEAR(rms, said, c.level_bound) << run.out;
                BandLevels bands;
                third_octave_levels(side.data(), side.size(), 1, rate, &bands);
                const SlopeFit fit = fit_slope(bands, 25, 8000);
                EXPECT_GE(fit.bands, 25);
                EXPECT_NEAR(fit.slope_db_per_octave, -3.01, 0.1);
            }
        }
        remove(c.name);
    }
}

// A format that takes only some rates refuses the noise file at another,
// as it refuses --rate: before anything is written.
TEST_F(ExportCommand, OpusRefusesTheNoiseFilesOwnRate)
{
    make_noise_file(5, 2);
    const CommandRun run = export_with("--export file.opus --noise file");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("the noise file keeps its own rate, and Ogg Opus takes only 8000, 12000, 16000, 24000 "
                           "or 48000 Hz, not 44100 Hz"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(list_dir(work), std::vector<std::string>{NOISE_FILE_NAME});
    // MP3 takes it.
    const CommandRun mp3 = export_with("--export file.mp3 --noise file");
    ASSERT_EQ(mp3.status, 0) << mp3.err;
    EXPECT_NE(mp3.out.find("at 44100 Hz, 1 channel, MP3; noise file"), std::string::npos) << mp3.out;
}

// Every colour, band and speaker layout reaches the file and the line
// under its kept word, with its channels; --help and the usage list every
// row's word.
TEST_F(ExportCommand, EveryChoiceByItsWordInTheLineTheFileAndTheHelp)
{
    const char *const noises[] = {"file", "pink", "brown", "white", "smpte", "blue", "violet", "slope"};
    std::vector<std::string> bands = {"full", "speaker", "sub"};
    for (const char *kind : {"octave-", "third-"})
        for (const char *centre : {"31.5", "63", "125", "250", "500", "1000", "2000", "4000", "8000", "16000"})
            bands.push_back(kind + std::string(centre));
    for (const char *centre :
         {"20", "25", "40", "50", "80", "100", "160", "200", "315", "400", "630", "800", "1250", "1600", "2500",
          "3150", "5000", "6300", "10000", "12500", "20000"})
        bands.push_back("third-" + std::string(centre));
    const std::pair<const char *, int> layouts[] = {{"both", 1}, {"left", 2}, {"right", 2},
                                                    {"wide", 2}, {"5.1", 6},  {"7.1", 8}};
    ASSERT_EQ(sizeof noises / sizeof noises[0], colour_rows().count);
    ASSERT_EQ(bands.size(), band_rows().count);
    ASSERT_EQ(sizeof layouts / sizeof layouts[0], layout_rows().count);
    make_noise_file(9, 2);
    // Every noise with every layout, and every band with one noise and
    // layout each, in turn.
    std::vector<std::array<std::string, 3>> choices;
    for (const char *noise : noises)
        for (const auto &layout : layouts)
            choices.push_back({noise, "full", layout.first});
    for (size_t i = 1; i < bands.size(); ++i)
        choices.push_back({noises[i % 8], bands[i], layouts[i % 6].first});
    for (const auto &c : choices) {
        const auto *layout = std::find_if(std::begin(layouts), std::end(layouts),
                                          [&](const std::pair<const char *, int> &l) { return c[2] == l.first; });
        // A surround layout names its one speaker, the front left unless
        // one is given.
        const bool surround = layout->second > 2;
        const std::string choice =
            "noise " + c[0] + ", band " + c[1] + ", speakers " + c[2] + (surround ? ", speaker front-left;" : ";");
        SCOPED_TRACE(choice);
        const CommandRun run =
            export_with("--export c.wav --minutes 0.01 --noise " + c[0] + " --band " + c[1] + " --speakers " + c[2]);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(choice), std::string::npos) << run.out;
        Sound sound;
        ASSERT_TRUE(read_sound("c.wav", &sound));
        EXPECT_EQ(sound.info.channels, layout->second);
    }
    const CommandRun help = export_with("--export x.flac --help");
    EXPECT_EQ(help.status, 0);
    for (const char *line : {"--noise=NOISE ", "The noise: file (GenNoise's), pink, brown, white, smpte, blue, violet "
                             "or slope",
                             "--speakers=SPEAKERS ", "both (1 channel), left (2 channels), right (2 channels), "
                             "wide (2 independent channels), 5.1 (6 channels) or 7.1 (8 channels)",
                             "--speaker=NAME ", "With --speakers 5.1 or 7.1, the one speaker that plays: front-left, "
                             "front-right, surround-left, surround-right, center, lfe, rear-left, rear-right, "
                             "side-left, side-right or all; the LFE plays 20-80 Hz",
                             "--turn=S ", "With --speaker all, each speaker's seconds, 1 to 600",
                             "--band=BAND ", "full, speaker (500 Hz - 2 kHz), sub (20 - 80 Hz), octave-31.5 ... "
                             "octave-16000 (31.5 Hz octave ... 16 kHz octave) or third-20 ... third-20000 (20 Hz "
                             "third-octave ... 20 kHz third-octave)",
                             "--format=FORMAT ", "flac, wav16, wav24, float, vorbis, opus or mp3; without it the "
                             "name's extension chooses (.flac, .wav, .ogg, .opus or .mp3)"})
        EXPECT_NE(help.out.find(line), std::string::npos) << line << "\n" << help.out;
    const CommandRun usage = export_with("--export x.flac --noise none");
    EXPECT_NE(usage.err.find("Usage: pinknoise --export FILE [--noise file|pink|brown|white|smpte|blue|violet|slope] "
                             "[--speakers both|left|right|wide|5.1|7.1]\n                 [--band "
                             "full|speaker|sub|octave-31.5 ... octave-16000|third-20 ... third-20000] [--minutes N] "
                             "[--rate 44100|48000|88200|96000]\n                 [--format "
                             "flac|wav16|wav24|float|vorbis|opus|mp3] [--level DB] [--speaker NAME] [--turn S]\n       "
                             "          [--slope DB] [--shape G1,...,G10] [--drift DB]\n"),
              std::string::npos)
        << usage.err;
}

// The manual lists the choices as their rows do, in the same order: in
// the synopsis, under --export and, for the kept ones, under FILES.
TEST(Manual, ListsEveryChoiceAsItsRowsDo)
{
    const std::string manual = read_text(MANUAL_PAGE);
    ASSERT_FALSE(manual.empty());
    struct Listed {
        const char *option;
        std::string words;  // "a | b | c", as the manual sets them
        std::string kept;   // under FILES, "a ", " b " or " c", or empty for what is not kept
    } lists[] = {
        {"noise", colour_words(" | ", " | "), colour_words(" \", \" ", " \" or \" ")},
        {"speakers", layout_words(" | ", " | "), layout_words(" \", \" ", " \" or \" ")},
        {"band", band_words(" | ", " | "), band_words(" \", \" ", " \" or \" ")},
        {"format", format_words(" | ", " | "), ""},
    };
    for (const Listed &l : lists) {
        SCOPED_TRACE(l.option);
        // A list too long for a line may mark where it breaks, after a bar.
        std::string breakable = l.words;
        for (size_t at = breakable.find(" | "); at != std::string::npos; at = breakable.find(" | ", at + 5))
            breakable.replace(at, 3, " |\\: ");
        EXPECT_TRUE(manual.find(std::string(".RB [ \\-\\-") + l.option + "\n.BR " + l.words + " ]\n") != std::string::npos ||
                    manual.find(std::string(".RB [ \\-\\-") + l.option + "\n.BR " + breakable + " ]\n") !=
                        std::string::npos)
            << "the synopsis does not list " << l.words;
        EXPECT_NE(manual.find(std::string(".BR \\-\\-") + l.option + " \" \" " + l.words + "\n"), std::string::npos)
            << "--export's options do not list " << l.words;
        if (!l.kept.empty()) {
            EXPECT_NE(manual.find(".RB ( " + l.kept + " )"), std::string::npos) << "FILES does not list " << l.kept;
        }
    }
    // And the extensions that choose a format, each set in bold.
    for (const FormatRow &row : format_rows()) {
        const std::string extension = row.extension;
        if (!row.by_extension)
            continue;
        EXPECT_TRUE(manual.find("\n.B " + extension + "\n") != std::string::npos ||
                    manual.find("\n.BR " + extension + " ,\n") != std::string::npos)
            << extension;
    }
}

TEST_F(ExportCommand, BadRequestsSayWhatIsAllowedAndWriteNothing)
{
    struct BadCase {
        const char *arguments, *message;
    } cases[] = {
        {"--export x.flac --bogus", "Unknown option --bogus"},
        {"--export x.flac --noise purple", "file, pink, brown, white, smpte, blue, violet or slope"},
        {"--export x.flac --noise Pink", "file, pink, brown, white, smpte, blue, violet or slope"},
        {"--export x.flac --noise SMPTE", "file, pink, brown, white, smpte, blue, violet or slope"},
        {"--export x.flac --speakers centre", "both, left, right, wide, 5.1 or 7.1"},
        {"--export x.flac --band mid", "full, speaker, sub, octave-31.5 ... octave-16000 or third-20 ... third-20000"},
        {"--export x.flac --band third-1260", "octave-16000 or third-20 ... third-20000, not 'third-1260'"},
        {"--export x.flac --band octave-1k", "full, speaker, sub, octave-31.5 ... octave-16000 or third-20 ..."},
        {"--export x.flac --band third-1250.0", "full, speaker, sub, octave-31.5 ... octave-16000 or third-20 ..."},
        {"--export x.flac --noise slope --slope 1.25", "from -6 to +6 in steps of 0.5, not '1.25'"},
        {"--export x.flac --noise slope --slope -6.5", "from -6 to +6 in steps of 0.5, not '-6.5'"},
        {"--export x.flac --noise slope --slope steep", "from -6 to +6 in steps of 0.5"},
        {"--export x.flac --shape 1,2,3", "ten gains in dB separated by commas, for 31.5 Hz to 16 kHz, each from "
                                          "-12 to +12 in steps of 0.5, not '1,2,3'"},
        {"--export x.flac --shape 0,0,0,0,0,0,0,0,0,0,0", "ten gains in dB"},
        {"--export x.flac --shape 0,0,0,0,12.5,0,0,0,0,0", "each from -12 to +12 in steps of 0.5"},
        {"--export x.flac --shape 0,0,0,0,0.3,0,0,0,0,0", "each from -12 to +12 in steps of 0.5"},
        {"--export x.flac --shape 0,0,0,0,,0,0,0,0,0", "each from -12 to +12 in steps of 0.5"},
        {"--export x.flac --drift -1", "from 0 (off) to 6, not '-1'"},
        {"--export x.flac --drift 6.5", "from 0 (off) to 6"},
        {"--export x.flac --format aac", "flac, wav16, wav24, float, vorbis, opus or mp3"},
        {"--export x.xyz", "ends in '.xyz', which is none of .flac, .wav, .ogg, .opus or .mp3"},
        {"--export x.mp4 --minutes 1", "ends in '.mp4', which is none of .flac, .wav, .ogg, .opus or .mp3"},
        {"--export x.opus --rate 44100", "Ogg Opus takes only 8000, 12000, 16000, 24000 or 48000 Hz, not 44100 Hz"},
        {"--export x.flac --format opus --rate 96000", "Ogg Opus takes only 8000, 12000, 16000, 24000 or 48000 Hz"},
        {"--export x.mp3 --rate 88200", "MP3 takes only 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100 or "
                                        "48000 Hz, not 88200 Hz"},
        {"--export x.flac --rate 22050", "44100, 48000, 88200 or 96000"},
        {"--export x.flac --rate 48000.0", "44100, 48000, 88200 or 96000"},
        {"--export x.flac --minutes 0", "above 0 and at most 720"},
        {"--export x.flac --minutes -3", "above 0 and at most 720"},
        {"--export x.flac --minutes ten", "above 0 and at most 720"},
        {"--export x.flac --minutes 720.5", "above 0 and at most 720"},
        {"--export x.flac --minutes 0x10", "above 0 and at most 720"},
        {"--export x.flac --minutes ' 5'", "above 0 and at most 720"},
        {"--export x.flac --minutes '5 '", "above 0 and at most 720"},
        {"--export x.flac --minutes inf", "above 0 and at most 720"},
        {"--export x.flac --minutes 1e-9", "shorter than one sample"},
        {"--export x.flac --minutes", "Missing argument for --minutes"},
        {"--export x.flac --level loud", "-60 to 0"},
        {"--export x.flac --level -61", "-60 to 0"},
        {"--export x.flac --level 1", "-60 to 0"},
        {"--export x.flac --level nan", "-60 to 0"},
        {"--export x.flac --level 3,5", "-60 to 0"},
        {"--export x.flac --level -0x10", "-60 to 0"},
        {"--export x.flac --level ' -10'", "-60 to 0"},
        {"--export x.flac --rate ' 48000'", "44100, 48000, 88200 or 96000"},
        {"--export missing/x.flac", "the folder 'missing' does not exist"},
        {"--export x.flac/y.flac", "'x.flac' is not a folder"},
        {"--export .", "is a folder"},
        {"--export ''", "needs the name of the file"},
        {"--export", "Missing argument for --export"},
        {"--export x.flac extra", "unexpected argument 'extra'"},
    };
    const std::vector<unsigned char> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    write_file_bytes("x.flac", earlier);
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.arguments);
        const CommandRun run = export_with(c.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("Usage: pinknoise --export FILE [--noise file|pink|brown|white|smpte|blue|violet|slope]"),
                  std::string::npos);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(list_dir(work), std::vector<std::string>{"x.flac"});
        EXPECT_EQ(read_file_bytes("x.flac"), earlier);
    }
}

// The SMPTE reference as exported at the default level: the standard's
// samples from the first, a period and a half of them, in float and in 24
// bits (where the rounding and its dither move a sample by at most a step
// and a half).
TEST_F(ExportCommand, TheSmpteReferenceIsTheStandardsSamples)
{
    const struct {
        const char *arguments, *name;
        int rate;
        double tolerance;
    } cases[] = {{"--format float --rate 48000 --minutes 0.3", "smpte.wav", 48000, 1e-6},
                 {"--format wav24 --rate 44100 --minutes 0.34", "smpte24.wav", 44100, 1e-6},
                 {"--rate 96000 --minutes 0.3 --speakers right", "smpte.flac", 96000, 1e-6}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const CommandRun run = export_with(std::string("--export ") + c.name + " --noise smpte " + c.arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("noise smpte, band full"), std::string::npos) << run.out;
        Sound sound;
        ASSERT_TRUE(read_sound(c.name, &sound));
        ASSERT_EQ(sound.info.samplerate, c.rate);
        const std::vector<float> heard = channel(sound, sound.info.channels - 1);
        ReferenceSmpte reference = reference_after_its_first_period(c.rate);
        const size_t period = reference.modulus;
        ASSERT_GE(heard.size(), period + period / 2);
        for (size_t i = 0; i < period + period / 2; ++i)
            ASSERT_NEAR(heard[i], reference.next(), c.tolerance) << "sample " << i;
        // At 44.1 kHz the standard's low-pass sits lower: a few hundredths less.
        EXPECT_NEAR(line_level(run.out, "RMS "), -21.5, 0.06) << run.out;
    }
    // Wide stereo: the left is the standard's, the right the same a third
    // of a period on.
    const CommandRun wide = export_with("--export wide.wav --noise smpte --format float --minutes 0.2 --speakers wide");
    ASSERT_EQ(wide.status, 0) << wide.err;
    Sound sound;
    ASSERT_TRUE(read_sound("wide.wav", &sound));
    const std::vector<float> left = channel(sound, 0), right = channel(sound, 1);
    ReferenceSmpte reference = reference_after_its_first_period(48000);
    const size_t period = reference.modulus;
    std::vector<double> expected(period + period / 3);
    for (double &v : expected)
        v = reference.next();
    for (size_t i = 0; i < period / 2; ++i) {
        ASSERT_NEAR(left[i], expected[i], 1e-6) << "left, sample " << i;
        ASSERT_NEAR(right[i], expected[i + period / 3], 1e-6) << "right, sample " << i;
    }
}

TEST_F(ExportCommand, DefaultsAreTheKeptSettings)
{
    // The window's store: GLib's key file, as GSETTINGS_BACKEND=keyfile has it.
    const std::string settings = base + "/config/glib-2.0/settings/keyfile";
    ASSERT_EQ(mkdir((base + "/config/glib-2.0").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((base + "/config/glib-2.0/settings").c_str(), 0755), 0);
    const std::string group = "[net/pinknoisegen/PinkNoise]\n";
    const std::string kept = group + "level=-30.0\nnoise='brown'\nspeakers='wide'\nband='speaker'\n";
    write_file_bytes(settings, std::vector<unsigned char>(kept.begin(), kept.end()));
    CommandRun run = export_with("--export kept.flac --minutes 0.5");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("2 channels, FLAC 24-bit; noise brown, band speaker, speakers wide; RMS "),
              std::string::npos)
        << run.out;
    EXPECT_NEAR(line_level(run.out, "RMS "), -28.0, 0.2);
    // What the command line gives goes over them.
    run = export_with("--export given.flac --minutes 0.5 --noise white --speakers both --band full --level -22");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("1 channel, FLAC 24-bit; noise white, band full, speakers both; RMS "), std::string::npos)
        << run.out;
    EXPECT_NEAR(line_level(run.out, "RMS "), -20.0, 0.2);
    // Unknown values leave the command line's own defaults.
    const std::string damaged = group + "level='loud'\nnoise='purple'\nspeakers='all'\nband=7\n";
    write_file_bytes(settings, std::vector<unsigned char>(damaged.begin(), damaged.end()));
    run = export_with("--export damaged.flac --minutes 0.5");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("1 channel, FLAC 24-bit; noise pink, band full, speakers both; RMS "), std::string::npos)
        << run.out;
    EXPECT_NEAR(line_level(run.out, "RMS "), -20.0, 0.2);
    // The kept noise file.
    make_noise_file(3, 10);
    const std::string file = group + "noise='file'\n";
    write_file_bytes(settings, std::vector<unsigned char>(file.begin(), file.end()));
    run = export_with("--export file.flac");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("(441000 frames) at 44100 Hz, 1 channel, FLAC 24-bit; noise file"), std::string::npos)
        << run.out;
}

TEST_F(ExportCommand, MissingNoiseFileFailsWithTheReason)
{
    // The folder is still empty at this point, so there is no noise file to be found.
    const CommandRun run = export_with("--export none.flac --noise file");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Real_pink_noise.wav': No such file or directory"), std::string::npos) << run.err;
    EXPECT_TRUE(list_dir(work).empty());
}

// A write that fails for real: nothing is left, an earlier file is kept.
TEST_F(ExportCommand, FullOrReadOnlyFileSystemLeavesNothingBehind)
{
    // The two ways to fail: space runs out in the middle of writing, or the new file cannot be
    // created at all.
    struct FailCase {
        const char *folder, *reason;
        bool read_only;
    } cases[] = {{"full", "No space left on device", false}, {"readonly", "Read-only file system", true}};
    const std::vector<unsigned char> earlier(1000, 'e');
    for (const FailCase &c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string folder = work + "/" + c.folder;
        // One minute of white noise is 2880000 frames, 8.64 MB at 24 bits, and noise compresses
        // poorly, so 1 MB is sure to run out. A skip leaves the test at once, and TearDown still
        // detaches what was mounted.
        if (!mount_here(folder, "size=1m"))
            GTEST_SKIP() << "no tmpfs can be mounted here";
        // Has to be written before the remount, after which the folder takes no more files.
        write_file_bytes(folder + "/x.flac", earlier);
        // Stays 0 for the full case, so the assertion after it judges only the remount.
        int status = 0;
        if (c.read_only)
            run_command("mount -o remount,ro " + quoted(folder), &status);
        ASSERT_EQ(status, 0);
        const CommandRun run = export_with(std::string("--export ") + c.folder + "/x.flac --minutes 1 --noise white");
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("nothing was left behind"), std::string::npos);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(list_dir(folder), std::vector<std::string>{"x.flac"});
        EXPECT_EQ(read_file_bytes(folder + "/x.flac"), earlier);
    }
}

// Ctrl-C while it writes: the export ends, nothing is left, and the exit
// status says which signal ended it.
TEST_F(ExportCommand, InterruptCancelsAndLeavesNothing)
{
    const std::vector<unsigned char> earlier = {'o', 'l', 'd'};
    write_file_bytes("x.flac", earlier);
    // Thirty minutes of noise, so that the export is still busy when the signal arrives.
    const char *argv[] = {PINKNOISE_BINARY, "--export", "x.flac", "--minutes", "30", "--noise", "white", nullptr};
    // Spawned directly and not through export_with, which waits for the end and has a shell in
    // between: the signal needs the program's own pid.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, (base + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, PINKNOISE_BINARY, &actions, nullptr, const_cast<char **>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The new file is open once its descriptor points into the folder.
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    bool writing = false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!writing && std::chrono::steady_clock::now() < give_up) {
        for (const std::string &fd : list_dir(fds)) {
            char target[4096];
            // readlink adds no terminating zero, hence the strings built from length. A descriptor
            // closed since the listing gives -1 and is passed over.
            const ssize_t length = readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
            // rfind with position 0 asks whether the target starts with the folder. x.flac itself
            // does not count: the export has to write under another name for the earlier file to
            // survive a cancel.
            if (length > 0 && std::string(target, static_cast<size_t>(length)).rfind(work + "/", 0) == 0 &&
                std::string(target, static_cast<size_t>(length)) != work + "/x.flac")
                writing = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // If the new file was not seen in time the program is killed outright, or waitpid would sit
    // through the whole export. The assertion on writing waits until the child has been reaped, so
    // a failure leaves no process behind.
    kill(pid, writing ? SIGINT : SIGKILL);
    int raw = 0;
    ASSERT_EQ(waitpid(pid, &raw, 0), pid);
    ASSERT_TRUE(writing) << "the export never opened its file";
    ASSERT_TRUE(WIFEXITED(raw));
    // 130 for SIGINT, the shell's convention. WIFEXITED above has shown that the program ended by
    // itself after the signal and was not killed by it.
    EXPECT_EQ(WEXITSTATUS(raw), 128 + SIGINT);
    EXPECT_NE(read_text(base + "/stderr").find("cancelled; nothing was written"), std::string::npos);
    EXPECT_EQ(list_dir(work), std::vector<std::string>{"x.flac"});
    EXPECT_EQ(read_file_bytes("x.flac"), earlier);
}

// All that the rendering thread touches. It lives on the test's stack, so the thread must be
// joined before it goes out of scope.
struct Cancelling {
    ExportRequest request;
    ExportProgress progress;
    ExportReport report;
};

// The entry point pthread_create asks for. The report goes back through the struct, which the test
// reads only after the join; while the thread runs, the two share only the progress.
void *render_on_thread(void *arg)
{
    Cancelling *c = static_cast<Cancelling *>(arg);
    c->report = render_export(c->request, &c->progress);
    return nullptr;
}

// What the window's Cancel does: the report says so, nothing is left.
TEST_F(ExportCommand, CancelThroughTheProgressLeavesNothing)
{
    const std::vector<unsigned char> earlier = {'o', 'l', 'd'};
    write_file_bytes("x.flac", earlier);
    // A cancel set beforehand must not be lost when the export starts, and one set later must stop
    // an export that is under way.
    for (bool before_start : {true, false}) {
        SCOPED_TRACE(before_start ? "before it starts" : "while it writes");
        Cancelling c;
        c.request.path = work + "/x.flac";
        c.request.choice.noise = NOISE_WHITE;
        c.request.minutes = 30;
        c.progress.cancel.store(before_start);
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, nullptr, render_on_thread, &c), 0);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Waits for the first frames, so that the cancel really lands in the middle of writing.
        // The time limit keeps a stuck export from hanging the loop, and seen then fails the test.
        while (!before_start && c.progress.frames_done.load() == 0 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const uint64_t seen = c.progress.frames_done.load();
        c.progress.cancel.store(true);
        // Joined before anything is checked: a check that left the test early would destroy c
        // under a running thread.
        pthread_join(thread, nullptr);
        if (!before_start) {
            EXPECT_GT(seen, 0u);
            // 86400000 frames at the default 48000 Hz. frames_done staying below that shows the
            // cancel cut the work short and did not merely arrive after the end.
            EXPECT_EQ(c.progress.frames_total, 30u * 60 * 48000);
            EXPECT_LT(c.progress.frames_done.load(), c.progress.frames_total);
        }
        EXPECT_EQ(c.report.result, EXPORT_CANCELLED);
        EXPECT_TRUE(c.report.cancelled);
        // Zero even when frames had been written, because none of them ended up in a file that was
        // kept.
        EXPECT_EQ(c.report.frames, 0u);
        EXPECT_EQ(list_dir(work), std::vector<std::string>{"x.flac"});
        EXPECT_EQ(read_file_bytes("x.flac"), earlier);
    }
}

// Numbers are decimal however they are written, the limits themselves
// included; a plain "1e-2" is a hundredth of a minute.
TEST_F(ExportCommand, DecimalNumbersInEveryFormTheyTake)
{
    const struct {
        const char *arguments;
        sf_count_t frames;
    } cases[] = {
        {"--minutes 0.01", 28800},
        {"--minutes .01", 28800},
        {"--minutes +1e-2", 28800},
        {"--minutes 010e-3 --level -60", 28800},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        const CommandRun run = export_with("--export x.wav --noise white " + std::string(c.arguments));
        ASSERT_EQ(run.status, 0) << run.err;
        Sound sound;
        ASSERT_TRUE(read_sound("x.wav", &sound));
        EXPECT_EQ(sound.info.frames, c.frames);
    }
}

// The first `count` bytes that pinknoise writes to standard output with
// these arguments, read through a pipe that is then closed; its exit status
// and standard error are kept.
struct StreamRun {
    std::vector<unsigned char> head;
    int status = -1;
    std::string err;
};

StreamRun first_bytes_of(const std::string &base, const std::string &arguments, size_t count)
{
    StreamRun run;
    const std::string err = base + "/stderr", status = base + "/status";
    FILE *pipe = popen((quoted(PINKNOISE_BINARY) + " " + arguments + " 2>" + quoted(err) + "; echo $? >" +
                        quoted(status))
                           .c_str(),
                       "r");
    if (pipe == nullptr)
        return run;
    run.head.resize(count);
    run.head.resize(std::fread(run.head.data(), 1, count, pipe));
    pclose(pipe);
    run.status = std::atoi(read_text(status).c_str());
    run.err = read_text(err);
    return run;
}

uint64_t little_endian(const std::vector<unsigned char> &bytes, size_t at, int width)
{
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | bytes[at + static_cast<size_t>(i)];
    return value;
}

// Where a chunk's body starts in a RIFF or RF64 header, or 0.
size_t chunk_body(const std::vector<unsigned char> &bytes, const char *id)
{
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint64_t size = little_endian(bytes, at + 4, 4);
        if (std::memcmp(bytes.data() + at, id, 4) == 0)
            return at + 8;
        at += 8 + size + (size & 1);
    }
    return 0;
}

// Twelve hours into a stream: its header is written first and never again,
// so it must give the whole length at once, as RF64 where a RIFF's 32 bits
// cannot hold it. Only the header and a second of samples are read; the
// closed pipe then ends the export (exit 1, said on standard error), and
// no gigabytes are written anywhere. The level's limit is met too.
TEST_F(ExportCommand, TwelveHoursOfWavAreRf64PastFourGibibytesAndTheLimitsAreAllowed)
{
    const struct {
        const char *arguments;
        bool rf64;
        uint64_t frames;
        int width;
    } cases[] = {
        // 6.2 GB of data: RF64.
        {"--format wav24 --rate 48000", true, 720ull * 60 * 48000, 3},
        // 3.8 GB: it still fits a RIFF's count.
        {"--format wav16 --rate 44100", false, 720ull * 60 * 44100, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        const StreamRun run = first_bytes_of(
            base, "--export - --noise white --minutes 720 --level -60 " + std::string(c.arguments), 1 << 20);
        ASSERT_GT(run.head.size(), 200000u) << run.err;
        EXPECT_EQ(std::memcmp(run.head.data(), c.rf64 ? "RF64" : "RIFF", 4), 0);
        const uint64_t data_bytes = c.frames * static_cast<uint64_t>(c.width);
        const size_t data = chunk_body(run.head, "data");
        ASSERT_GT(data, 0u);
        if (c.rf64) {
            const size_t ds64 = chunk_body(run.head, "ds64");
            ASSERT_GT(ds64, 0u);
            EXPECT_EQ(little_endian(run.head, ds64 + 8, 8), data_bytes);
            EXPECT_EQ(little_endian(run.head, ds64 + 16, 8), c.frames);
            EXPECT_EQ(little_endian(run.head, ds64, 8), data - 8 + data_bytes);
        } else {
            EXPECT_EQ(little_endian(run.head, data - 4, 4), data_bytes);
            EXPECT_EQ(little_endian(run.head, 4, 4), data - 8 + data_bytes);
        }
        // The first second of samples, at the level asked for.
        const size_t count = 44100;
        double sum = 0;
        for (size_t i = 0; i < count; ++i) {
            const uint64_t raw = little_endian(run.head, data + i * static_cast<size_t>(c.width), c.width);
            const int shift = 64 - 8 * c.width;
            const double value = static_cast<double>(static_cast<int64_t>(raw << shift) >> shift) /
                                 std::ldexp(1.0, 8 * c.width - 1);
            sum += value * value;
        }
        // As -22 dB gives -20 dBFS (EachColourAtMinusTwentyDbfsWithItsSlope).
        EXPECT_NEAR(10 * std::log10(sum / count), -58.0, 0.5);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("export to '-' failed, writing failed: Broken pipe"), std::string::npos) << run.err;
        EXPECT_EQ(list_dir(work), std::vector<std::string>{});
    }
}

// A FIFO with a reader, standard output ("-", or a link to it) and a
// character device are written into as they are, never replaced: the reader
// gets a whole file of the length asked for, and the line that says what
// was written goes where the sound does not.
TEST_F(ExportCommand, FifosStandardOutputAndDevicesAreWrittenIntoAsStreams)
{
    ASSERT_EQ(mkfifo("fifo", 0644), 0);
    ASSERT_EQ(symlink("/proc/self/fd/1", "to-stdout"), 0);
    ASSERT_EQ(symlink("/dev/null", "to-null"), 0);
    const std::string program = quoted(PINKNOISE_BINARY);
    const std::string got = base + "/got", err = base + "/stderr", out = base + "/stdout";
    const std::string length = " --noise pink --minutes 0.05";
    const struct {
        const char *name;
        std::string command;
        const char *format;  // the --format, "" for the name's (FLAC)
        const char *wrote;   // where the line goes: "out" or "err"
    } cases[] = {
        {"a FIFO, FLAC", "cat fifo >" + quoted(got) + " & " + program + " --export fifo" + length + " >" + quoted(out) +
                             " 2>" + quoted(err) + "; wait",
         "", "out"},
        {"a FIFO, WAV", "cat fifo >" + quoted(got) + " & " + program + " --export fifo --format wav16" + length + " >" +
                            quoted(out) + " 2>" + quoted(err) + "; wait",
         "wav16", "out"},
        {"standard output", program + " --export -" + length + " 2>" + quoted(err) + " >" + quoted(got), "", "err"},
        {"a link to standard output, WAV", program + " --export to-stdout --format wav24" + length + " 2>" +
                                               quoted(err) + " | cat >" + quoted(got),
         "wav24", "err"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(got.c_str());
        unlink(out.c_str());
        int status = 1;
        run_command("set -e; " + c.command, &status);
        EXPECT_EQ(status, 0) << read_text(err);
        // Its header gives the length, as a file's does, though it is
        // written only once, at the start.
        Sound sound;
        ASSERT_TRUE(read_sound(got, &sound)) << read_text(err);
        EXPECT_EQ(sound.info.frames, 144000);
        EXPECT_EQ(sound.info.samplerate, 48000);
        EXPECT_EQ(sound.info.format & SF_FORMAT_TYPEMASK, *c.format != '\0' ? SF_FORMAT_WAV : SF_FORMAT_FLAC);
        const std::string line = read_text(std::string(c.wrote) == "out" ? out : err);
        EXPECT_EQ(line.rfind("Wrote ", 0), 0u) << line;
    }
    // Through a pipe, to the tools a user pipes it into.
    int status = 1;
    const std::string probed = run_command(program + " --export -" + length + " 2>/dev/null | ffprobe -v error "
                                           "-show_entries stream=codec_name,sample_rate,duration_ts -of compact -",
                                           &status);
    EXPECT_NE(probed.find("codec_name=flac|sample_rate=48000|duration_ts=144000"), std::string::npos) << probed;
    const std::string counted =
        run_command(program + " --export - --format wav16" + length + " 2>/dev/null | sox -t wav - -t s16 - | wc -c",
                    &status);
    EXPECT_EQ(std::atoll(counted.c_str()), 2 * 144000) << counted;
    // A device takes what it is given, and a full one says so.
    CommandRun run = export_with("--export to-null" + length);
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(symlink("/dev/full", "to-full"), 0);
    run = export_with("--export to-full" + length);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("writing failed: No space left on device"), std::string::npos) << run.err;
    // Each is as it was.
    struct stat info;
    ASSERT_EQ(lstat("fifo", &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    for (const char *link : {"to-stdout", "to-null", "to-full"}) {
        ASSERT_EQ(lstat(link, &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << link << " was replaced";
    }
    EXPECT_EQ(list_dir(work), (std::vector<std::string>{"fifo", "to-full", "to-null", "to-stdout"}));
}

// What is neither a file, a new name nor a stream is refused before
// anything is made, and left as it was.
TEST_F(ExportCommand, AFolderOrASocketIsRefusedAndLeftAlone)
{
    ASSERT_EQ(mkdir("folder", 0755), 0);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", "socket");
    ASSERT_EQ(bind(listener, reinterpret_cast<struct sockaddr *>(&address), sizeof address), 0);
    for (const char *name : {"folder", "socket"}) {
        SCOPED_TRACE(name);
        const CommandRun run = export_with("--export " + std::string(name) + " --noise pink --minutes 0.01");
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(std::string(name) == "folder" ? "is a folder" : "is a socket"), std::string::npos)
            << run.err;
        EXPECT_EQ(run.out, "");
    }
    close(listener);
    struct stat info;
    ASSERT_EQ(lstat("socket", &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(list_dir("folder"), std::vector<std::string>{});
    EXPECT_EQ(list_dir(work), (std::vector<std::string>{"folder", "socket"}));
}

// A name the folder cannot hold is refused before the noise is made: twelve
// hours would otherwise be rendered first. The command is given a few
// seconds, far less than those hours take.
TEST_F(ExportCommand, ANameTooLongForTheFolderIsRefusedBeforeRendering)
{
    const std::string name(300, 'n');
    const CommandRun run =
        export_with("--export " + name + ".flac --noise pink --minutes 720 --rate 44100", "timeout 3");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("creating the file failed: File name too long"), std::string::npos) << run.err;
    EXPECT_EQ(list_dir(work), std::vector<std::string>{});
}

// Standard output closed under it: a file already written costs only its
// line (SIGPIPE would end the export with nothing said); a stream into it
// fails with the reason.
TEST_F(ExportCommand, AClosedStandardOutputNeverKillsTheExport)
{
    const struct {
        const char *name;
        const char *path;
        int status;
    } cases[] = {{"a file", "x.flac", 0}, {"the stream itself", "-", 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        close(ends[0]);
        const char *argv[] = {PINKNOISE_BINARY, "--export", c.path, "--minutes", "0.01", "--noise", "pink", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, (base + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, PINKNOISE_BINARY, &actions, nullptr, const_cast<char **>(argv), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(ends[1]);
        int raw = 0;
        ASSERT_EQ(waitpid(pid, &raw, 0), pid);
        ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
        EXPECT_EQ(WEXITSTATUS(raw), c.status) << read_text(base + "/stderr");
        if (c.status == 0) {
            Sound sound;
            EXPECT_TRUE(read_sound("x.flac", &sound));
            unlink("x.flac");
        } else {
            EXPECT_NE(read_text(base + "/stderr").find("Broken pipe"), std::string::npos);
        }
    }
}

// The window's Save As into a FIFO: a reader that goes away fails the
// export with EPIPE and ends nothing else (SIGPIPE keeps its default here,
// as in the window), and a FIFO that nobody opens is waited for only until
// Cancel.
TEST_F(ExportCommand, AStreamWhoseReaderLeavesOrNeverComesEndsOnlyTheExport)
{
    ASSERT_EQ(mkfifo("fifo", 0644), 0);
    ASSERT_EQ(signal(SIGPIPE, SIG_DFL), SIG_DFL);
    for (bool reader_comes : {true, false}) {
        SCOPED_TRACE(reader_comes ? "the reader leaves" : "no reader comes");
        const int reader = reader_comes ? open("fifo", O_RDONLY | O_NONBLOCK) : -1;
        Cancelling c;
        c.request.path = work + "/fifo";
        c.request.choice.noise = NOISE_WHITE;
        c.request.minutes = 30;
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, nullptr, render_on_thread, &c), 0);
        if (reader_comes) {
            char some[4096];
            size_t got = 0;
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (got < 65536 && std::chrono::steady_clock::now() < give_up) {
                const ssize_t n = read(reader, some, sizeof some);
                if (n > 0)
                    got += static_cast<size_t>(n);
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_GE(got, 65536u);
            close(reader);
        } else {
            c.progress.cancel.store(true);
        }
        pthread_join(thread, nullptr);
        EXPECT_TRUE(c.report.streamed);
        if (reader_comes) {
            EXPECT_EQ(c.report.result, EXPORT_ERROR_WRITE);
            EXPECT_EQ(c.report.error_number, EPIPE);
        } else {
            EXPECT_EQ(c.report.result, EXPORT_CANCELLED);
        }
        struct stat info;
        ASSERT_EQ(lstat("fifo", &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
        EXPECT_EQ(list_dir(work), std::vector<std::string>{"fifo"});
    }
}

}  // namespace
