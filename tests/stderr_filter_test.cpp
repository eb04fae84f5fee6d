// Standard error passes through whole and in order, without the audio
// library's messages about its own failed expressions.
#include "stderr_filter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(StderrFilter, KnowsTheAudioLibrarysChatterFromEverythingElse)
{
    const struct {
        const char *line;
        bool chatter;
    } cases[] = {
        {"Expression 'alsa_snd_pcm_drop( stream->playback.pcm )' failed in 'src/hostapi/alsa/pa_linux_alsa.c', "
         "line: 2859",
         true},
        {"Expression 'ret' failed in 'src/hostapi/alsa/pa_linux_alsa.c', line: 1736", true},
        {"(pinknoise:123): Gtk-WARNING **: 12:00:00.000: Negative content width", false},
        {"Expression 'x' failed in 'my/own/file.c', line: 3", false},
        {"An Expression 'x' failed in 'src/hostapi/alsa/pa_linux_alsa.c'", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(is_audio_library_chatter(c.line, std::strlen(c.line)), c.chatter) << c.line;
}

// What a child that filters its standard error, writes these texts in
// several pieces and then finishes, leaves on its real standard error.
std::string through_the_filter(const char *const *texts, size_t count)
{
    int ends[2];
    if (pipe(ends) != 0)
        return "(no pipe)";
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        dup2(ends[1], STDERR_FILENO);
        close(ends[1]);
        if (!filter_standard_error())
            _exit(2);
        for (size_t i = 0; i < count; ++i) {
            // Written in two halves: a line may reach the pipe in pieces.
            const size_t half = std::strlen(texts[i]) / 2;
            if (write(STDERR_FILENO, texts[i], half) < 0 ||
                write(STDERR_FILENO, texts[i] + half, std::strlen(texts[i]) - half) < 0)
                _exit(3);
        }
        finish_standard_error(2000);
        _exit(0);
    }
    close(ends[1]);
    std::string out;
    char buffer[256];
    ssize_t got;
    while ((got = read(ends[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(got));
    close(ends[0]);
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return out;
}

TEST(StderrFilter, PassesEveryOtherLineWholeAndInOrder)
{
    const char *const texts[] = {
        "first line\n",
        "Expression 'alsa_snd_pcm_drop( stream->playback.pcm )' failed in 'src/hostapi/alsa/pa_linux_alsa.c', line: "
        "2859\n",
        "(pinknoise:1): GLib-WARNING **: second\n",
        "Expression 'ret' failed in 'src/hostapi/alsa/pa_linux_alsa.c', line: 1736\n",
        "third, without a line feed",
    };
    EXPECT_EQ(through_the_filter(texts, sizeof texts / sizeof texts[0]),
              "first line\n(pinknoise:1): GLib-WARNING **: second\nthird, without a line feed");
}

}  // namespace
