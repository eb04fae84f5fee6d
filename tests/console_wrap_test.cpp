// The console's writer kept from running now and then, as on a machine
// busy with other work, while its output would take more at once (write is
// wrapped to sleep before some of its calls): a writer that is late but not
// stuck on its output loses no line.
#include "console.h"
#include "support.h"
#include "threads.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

extern "C" ssize_t __real_write(int fd, const void *buffer, size_t size);

namespace {

std::atomic<bool> late{false};
std::atomic<int> writes{0};

}  // namespace

extern "C" ssize_t __wrap_write(int fd, const void *buffer, size_t size)
{
    // Longer than the console's wait for a writer stuck on its output.
    if (late.load() && fd == STDOUT_FILENO && ++writes % 200 == 0)
        usleep(60 * 1000);
    return __real_write(fd, buffer, size);
}

namespace {

constexpr int SPEAKERS = 8;
constexpr int LINES_EACH = 250;

void *speak(void *arg)
{
    const int id = *static_cast<const int *>(arg);
    const std::string padding(5000, static_cast<char>('a' + id));
    for (int i = 0; i < LINES_EACH; ++i)
        say_format("speaker %d line %d %s\n", id, i, padding.c_str());
    return nullptr;
}

TEST(ConsoleUnderLoad, AWriterKeptFromRunningOnAWritableOutputLosesNoLine)
{
    const std::string out = capture_stdout([] {
        late = true;
        int ids[SPEAKERS];
        pthread_t threads[SPEAKERS];
        bool started[SPEAKERS];
        for (int t = 0; t < SPEAKERS; ++t) {
            ids[t] = t;
            started[t] = start_thread(&threads[t], speak, &ids[t]);
        }
        for (int t = 0; t < SPEAKERS; ++t)
            if (started[t])
                pthread_join(threads[t], nullptr);
            else
                speak(&ids[t]);
        late = false;
    });
    int lines = 0;
    for (char c : out)
        lines += c == '\n';
    EXPECT_EQ(lines, SPEAKERS * LINES_EACH) << "lines were dropped while the writer was only late";
    EXPECT_GT(writes.load(), 200) << "the writer was never held";
}

}  // namespace
