// What the program lends to the libraries it loads: exactly the dynamic
// symbols it means to export, and a pa_stream_new that renames only the
// ALSA pulse plugin's stream, never a second libpulse client's.
#include "playback.h"
#include "player_support.h"
#include "stream_identity.h"
#include "support.h"

#include <gtest/gtest.h>
#include <glib.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The names a binary defines in its dynamic symbol table, as nm gives them
// (a library's with its version after an @).
std::vector<std::string> defined_dynamic(const std::string &binary)
{
    int status = 0;
    std::istringstream lines(run_command("nm -D --defined-only '" + binary + "'", &status));
    EXPECT_EQ(status, 0) << binary;
    std::vector<std::string> names;
    std::string address, kind, name;
    while (lines >> address >> kind >> name)
        names.push_back(name);
    return names;
}

// The defined dynamic symbols of the program that are its own: not those a
// library's data was copied in for (versioned, the library's), nor a
// template or a table that a library the program is linked with defines as
// well (the linker exports the program's copy so that both are one), nor
// the linker's section marks. The libraries loaded on first use are not
// linked, so a wrapper of theirs exported by mistake is still seen.
std::set<std::string> own_exports(const std::string &binary)
{
    int status = 0;
    std::istringstream linked(
        run_command("ldd '" + binary + "' | sed -n 's/.*=> \\(\\/[^ ]*\\) .*/\\1/p'", &status));
    EXPECT_EQ(status, 0);
    std::set<std::string> libraries_define;
    std::string library;
    while (linked >> library)
        for (const std::string &name : defined_dynamic(library))
            libraries_define.insert(name.substr(0, name.find('@')));
    const std::set<std::string> linker_marks = {"__bss_start", "_edata", "_end", "_IO_stdin_used"};
    std::set<std::string> names;
    for (const std::string &name : defined_dynamic(binary))
        if (name.find('@') == std::string::npos && linker_marks.count(name) == 0 && libraries_define.count(name) == 0)
            names.insert(name);
    return names;
}

TEST(ProgramSymbols, TheProgramExportsOnlyTheStreamCallAndTheJackRefusalTheLibrariesAreToFind)
{
    const std::set<std::string> wanted = {"jack_client_open", "pa_stream_new"};
    EXPECT_EQ(own_exports(PINKNOISE_BINARY), wanted);
}

// The name each of the server's streams has, one a line.
std::string stream_names(void)
{
    int status = 0;
    return run_command("pactl list sink-inputs 2>/dev/null | sed -n 's/^[[:space:]]*media.name = //p'", &status);
}

// Looks at the server's streams with `look` until what it found holds
// `wanted` (or a few seconds have passed), then STOPs.
struct ServerWatch {
    std::string (*look)(void);
    const char *wanted;  // in what look returns; null: anything
    std::string seen;
    int looks = 0;
};

gboolean watch_then_stop(gpointer data)
{
    ServerWatch *w = static_cast<ServerWatch *>(data);
    w->seen = w->look();
    const bool there = w->wanted != nullptr ? w->seen.find(w->wanted) != std::string::npos : !w->seen.empty();
    if (!there && ++w->looks < 250)
        return G_SOURCE_CONTINUE;
    stop_playback_o(nullptr, nullptr);
    return G_SOURCE_REMOVE;
}

class SecondPulseClient : public Player {};

// A program that plays through libpulse itself beside the noise (a sound
// theme's click, a library's own stream) keeps its stream's name while the
// noise's name is set; the plugin's stream beside it gets the noise's.
TEST_F(SecondPulseClient, KeepsItsOwnStreamNameBesideTheNoise)
{
    PrivateSoundServer server;
    ASSERT_TRUE(server.started()) << "the private sound server did not start";
    name_audio_stream("Pink noise, endless");
    const pa_sample_spec format = {PA_SAMPLE_FLOAT32LE, 44100, 1};
    int error = 0;
    pa_simple *other = pa_simple_new(nullptr, "Another program", PA_STREAM_PLAYBACK, nullptr, "Another program's sound",
                                     &format, nullptr, nullptr, &error);
    ASSERT_NE(other, nullptr) << pa_strerror(error);
    const float silence[441] = {};
    ASSERT_EQ(pa_simple_write(other, silence, sizeof silence, &error), 0) << pa_strerror(error);

    NoiseChoice choice;
    choice.noise = NOISE_WHITE;
    set_playback_choice(choice);
    // Until the noise's stream is there.
    ServerWatch watch{stream_names, "\"White noise, endless\"", {}, 0};
    g_timeout_add(20, watch_then_stop, &watch);
    int result = -1;
    const std::string out = play_in_main_loop(&result);
    pa_simple_free(other);
    EXPECT_EQ(result, PLAY_OK) << out;
    EXPECT_NE(watch.seen.find("\"Another program's sound\""), std::string::npos) << watch.seen;
    EXPECT_NE(watch.seen.find("\"White noise, endless\""), std::string::npos) << watch.seen;
}

// The rate of each of the server's streams, one a line.
std::string stream_rates(void)
{
    int status = 0;
    return run_command("pactl list sink-inputs 2>/dev/null | sed -n 's/^[[:space:]]*Sample [A-Za-z]*: //p'",
                       &status);
}

class ServerRate : public Player {};

// Endless noise is made at the rate the server's sink runs at, so that the
// server need not resample it (through the server's plugin PortAudio names
// 44.1 kHz whatever the sink's rate).
TEST_F(ServerRate, EndlessNoiseIsMadeAtTheSinksOwnRate)
{
    for (const char *rate : {"48000", "44100"}) {
        SCOPED_TRACE(rate);
        setenv("PINKNOISE_SINK_RATE", rate, 1);
        PrivateSoundServer server;
        unsetenv("PINKNOISE_SINK_RATE");
        ASSERT_TRUE(server.started()) << "the private sound server did not start";
        NoiseChoice choice;
        choice.noise = NOISE_PINK;
        set_playback_choice(choice);
        // Until the stream is there.
        ServerWatch watch{stream_rates, nullptr, {}, 0};
        g_timeout_add(20, watch_then_stop, &watch);
        int result = -1;
        const std::string out = play_in_main_loop(&result);
        EXPECT_EQ(result, PLAY_OK) << out;
        EXPECT_NE(watch.seen.find(std::string(" ") + rate + "Hz"), std::string::npos) << watch.seen;
        EXPECT_NE(out.find(std::string(" frames at ") + rate + " Hz\n"), std::string::npos) << out;
    }
}

}  // namespace
