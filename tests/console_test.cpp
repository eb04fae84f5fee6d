// Console lines reach standard output even when the process ends at once,
// without the exit handlers that would flush a buffer.
#include "console.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs say in a child whose standard output is a pipe (so fully buffered,
// as when the program's output is logged), ends it with _exit, and returns
// what came through.
std::string said_before_exit(const std::function<void()> &say)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "(no pipe)";
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        say();
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buffer[256];
    ssize_t got;
    while ((got = read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(got));
    close(fds[0]);
    waitpid(child, nullptr, 0);
    return out;
}

struct LineCase {
    const char *name;
    std::function<void()> say;
    std::string expected;
};

TEST(Console, EveryLineIsOutBeforeTheNextStatement)
{
    const LineCase cases[] = {
        {"a fixed line", [] { say_line("\nplay_wave_file_o():  Error opening wave file"); },
         "\nplay_wave_file_o():  Error opening wave file\n"},
        {"a formatted line", [] { say_format("\ngenPinkNoise(): Return code %ld \n", 0L); },
         "\ngenPinkNoise(): Return code 0 \n"},
    };
    for (const LineCase &c : cases)
        EXPECT_EQ(said_before_exit(c.say), c.expected) << c.name;
}

}  // namespace
