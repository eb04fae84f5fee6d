// --export of 5.1 and 7.1: the file has the layout's channels and names
// them (WAVE_FORMAT_EXTENSIBLE's channel mask in a WAV, FLAC's own order),
// as ffprobe and the file's own header read them; the one speaker sounds on
// its channel in the file's order, every other channel is exactly silent,
// and the LFE holds the subwoofer band alone.
#include "analysis.h"
#include "support.h"
#include "temp_dir_fixture.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

class SurroundExport : public InTempDir {
protected:
    int run(const std::string &arguments, std::string *err)
    {
        int status = 0;
        run_command(std::string("'") + PINKNOISE_BINARY + "' " + arguments +
                        " >out.txt 2>err.txt </dev/null; echo $? >status.txt",
                    &status);
        *err = read_text("err.txt");
        return std::atoi(read_text("status.txt").c_str());
    }

    static std::string read_text(const std::string &path)
    {
        const std::vector<unsigned char> bytes = read_file_bytes(path);
        return std::string(bytes.begin(), bytes.end());
    }
};

std::string ffprobe_layout(const std::string &path)
{
    int status = 0;
    std::string out = run_command("ffprobe -v error -show_entries stream=channel_layout -of csv=p=0 '" + path + "'",
                                  &status);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// The WAV's fmt chunk, read here byte by byte: its format tag and, for
// WAVE_FORMAT_EXTENSIBLE, its channel mask.
bool wav_format(const std::string &path, uint16_t *tag, uint32_t *mask)
{
    const std::vector<unsigned char> bytes = read_file_bytes(path);
    for (size_t at = 12; at + 8 <= bytes.size();) {
        uint32_t size = 0;
        std::memcpy(&size, &bytes[at + 4], 4);
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && at + 8 + 24 <= bytes.size()) {
            std::memcpy(tag, &bytes[at + 8], 2);
            *mask = 0;
            if (*tag == 0xfffe)
                std::memcpy(mask, &bytes[at + 8 + 20], 4);
            return true;
        }
        at += 8 + size + (size & 1);
    }
    return false;
}

std::vector<float> read_frames(const std::string &path, int *channels)
{
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr)
        return {};
    std::vector<float> samples(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    sf_readf_float(f, samples.data(), info.frames);
    sf_close(f);
    *channels = info.channels;
    return samples;
}

// How far the loudest band above 315 Hz lies below the subwoofer band's
// loudest (31.5 - 63 Hz), at 48 kHz: far for the LFE, little for the rest.
double subwoofer_margin_db(const float *samples, size_t frames)
{
    BandLevels bands;
    third_octave_levels(samples, frames, 1, 48000, &bands);
    double low = -1e9, high = -1e9;
    for (size_t b = 0; b < bands.centre_hz.size(); ++b) {
        if (bands.centre_hz[b] >= 31.5 && bands.centre_hz[b] <= 63)
            low = std::max(low, bands.level_db[b]);
        if (bands.centre_hz[b] >= 315)
            high = std::max(high, bands.level_db[b]);
    }
    return low - high;
}

}  // namespace

TEST_F(SurroundExport, EachLayoutIsNamedAndSoundsOnlyOnItsSpeaker)
{
    // The channels in WAV's and FLAC's order: 5.1 FL FR FC LFE BL BR, 7.1
    // FL FR FC LFE BL BR SL SR.
    const struct {
        const char *layout, *speaker, *name;
        int channels, lit;
        const char *ffprobe;
        uint32_t mask;
    } cases[] = {
        {"5.1", "center", "c51.wav", 6, 2, "5.1", 0x3f},
        {"5.1", "surround-right", "sr51.wav", 6, 5, "5.1", 0x3f},
        {"5.1", "lfe", "lfe51.flac", 6, 3, "5.1", 0},
        {"5.1", "surround-left", "sl51.flac", 6, 4, "5.1", 0},
        {"7.1", "side-left", "sl71.wav", 8, 6, "7.1", 0x63f},
        {"7.1", "rear-right", "rr71.wav", 8, 5, "7.1", 0x63f},
        {"7.1", "lfe", "lfe71.wav", 8, 3, "7.1", 0x63f},
        {"7.1", "front-right", "fr71.flac", 8, 1, "7.1", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " " + c.speaker + " " + c.name);
        std::string err;
        ASSERT_EQ(run(std::string("--export ") + c.name + " --noise pink --minutes 0.1 --rate 48000 --speakers " +
                          c.layout + " --speaker " + c.speaker,
                      &err),
                  0)
            << err;
        const bool wav = std::strstr(c.name, ".wav") != nullptr;
        // ffmpeg reads FLAC's six channels as the side pair ("5.1(side)");
        // FLAC itself calls them surround, as we write them.
        const std::string probed = ffprobe_layout(c.name);
        if (wav)
            EXPECT_EQ(probed, c.ffprobe);
        else
            EXPECT_EQ(probed.rfind(c.ffprobe, 0), 0u) << probed;
        if (wav) {
            uint16_t tag = 0;
            uint32_t mask = 0;
            ASSERT_TRUE(wav_format(c.name, &tag, &mask));
            EXPECT_EQ(tag, 0xfffe) << "not WAVE_FORMAT_EXTENSIBLE";
            EXPECT_EQ(mask, c.mask);
        }
        int channels = 0;
        const std::vector<float> samples = read_frames(c.name, &channels);
        ASSERT_EQ(channels, c.channels);
        const size_t frames = samples.size() / static_cast<size_t>(channels);
        ASSERT_EQ(frames, 288000u);
        std::vector<float> lit(frames);
        for (size_t i = 0; i < frames; ++i)
            for (int ch = 0; ch < channels; ++ch) {
                const float x = samples[i * static_cast<size_t>(channels) + static_cast<size_t>(ch)];
                if (ch == c.lit)
                    lit[i] = x;
                else
                    ASSERT_EQ(x, 0.0f) << "channel " << ch << " frame " << i;
            }
        EXPECT_NEAR(rms_dbfs(lit.data(), frames, 1), -20.0, 0.5);
        const double margin = subwoofer_margin_db(lit.data(), frames);
        if (std::strcmp(c.speaker, "lfe") == 0)
            EXPECT_GT(margin, 30.0) << "the LFE holds more than the subwoofer band";
        else
            EXPECT_LT(margin, 30.0) << "a full-range speaker lost its highs";
    }
}

// Each in turn, --turn 1: the file walks clockwise a second a speaker,
// in the file's channel order, each turn fading in and out within its own
// frames and alone; the LFE's turns hold the subwoofer band.
TEST_F(SurroundExport, EachInTurnWalksTheFileClockwiseByFrames)
{
    std::string err;
    ASSERT_EQ(run("--export walk.wav --format float --noise pink --minutes 0.2 --rate 48000 --speakers 7.1 "
                  "--speaker all --turn 1",
                  &err),
              0)
        << err;
    EXPECT_EQ(ffprobe_layout("walk.wav"), "7.1");
    // FL FR FC LFE BL BR SL SR: front left, centre, front right, side right,
    // rear right, rear left, side left, LFE.
    const int order[] = {0, 2, 1, 7, 5, 4, 6, 3};
    int channels = 0;
    const std::vector<float> samples = read_frames("walk.wav", &channels);
    ASSERT_EQ(channels, 8);
    ASSERT_EQ(samples.size(), 8u * 576000u);
    const size_t turn = 48000, fade = 480;
    for (size_t k = 0; k < 12; ++k) {
        SCOPED_TRACE("turn " + std::to_string(k));
        const int lit = order[k % 8];
        const auto at = [&](size_t i, int ch) { return samples[8 * i + static_cast<size_t>(ch)]; };
        std::vector<float> sound(turn);
        for (size_t i = 0; i < turn; ++i) {
            for (int ch = 0; ch < 8; ++ch) {
                if (ch != lit) {
                    ASSERT_EQ(at(k * turn + i, ch), 0.0f) << "channel " << ch << " frame " << i;
                }
            }
            sound[i] = at(k * turn + i, lit);
        }
        EXPECT_EQ(sound[0], 0.0f);
        EXPECT_EQ(sound[turn - 1], 0.0f);
        // Its fade in, a straight line up over `fade` frames: its first
        // quarter is far below the turn's mean (the LFE's band moves too
        // slowly for so short a look).
        double first = 0, mean = 0;
        for (size_t i = 0; i < fade / 4; ++i)
            first += static_cast<double>(sound[i]) * sound[i];
        for (size_t i = fade; i < turn - fade; ++i)
            mean += static_cast<double>(sound[i]) * sound[i];
        if (lit != 3) {
            EXPECT_LT(first / (fade / 4), 0.1 * mean / (turn - 2 * fade)) << "the turn began without its fade";
        }
        const double margin = subwoofer_margin_db(sound.data() + fade, turn - 2 * fade);
        if (lit == 3)
            EXPECT_GT(margin, 30.0) << "the LFE's turn holds more than the subwoofer band";
        else
            EXPECT_LT(margin, 30.0) << "a full-range speaker lost its highs";
    }
}

// A file of one speaker: a speaker the layout lacks, a speaker without a
// layout, a lossy format for a layout and a turn out of range are refused
// with exit 2, and nothing is written.
TEST_F(SurroundExport, WhatAFileCannotHoldIsRefused)
{
    const struct {
        const char *arguments, *said;
    } cases[] = {
        {"--export x.wav --speakers 5.1 --speaker all --turn 0.5",
         "--turn must be a number of seconds from 1 to 600, not '0.5'"},
        {"--export x.wav --speakers 5.1 --speaker side-left",
         "--speaker must be front-left, front-right, surround-left, surround-right, center, lfe or all, not "
         "'side-left'"},
        {"--export x.wav --speakers wide --speaker center", "--speaker names one speaker of --speakers 5.1 or 7.1"},
        {"--export x.ogg --speakers 7.1 --speaker center", "5.1 and 7.1 are written as FLAC or WAV only"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        std::string err;
        EXPECT_EQ(run(std::string(c.arguments) + " --noise pink --minutes 0.01", &err), 2);
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
        EXPECT_NE(access("x.wav", F_OK), 0);
        EXPECT_NE(access("x.ogg", F_OK), 0);
    }
}
