// The thread that runs the main loop never waits for its console line, not
// even for a writer that has not run yet; any other thread still has its
// line out before its next statement. The console's writer is held at a
// gate before it first runs (pthread_create wrapped at link time, in this
// test alone), so that it is known not to have taken the line.
#include "console.h"
#include "threads.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <unistd.h>

extern "C" int __real_pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*body)(void *),
                                     void *arg);

namespace {

std::mutex gate_lock;
std::condition_variable gate_moved;
bool gate_closed = false;
bool someone_waits = false;  // a new thread stands at the closed gate

struct HeldStart {
    void *(*body)(void *);
    void *arg;
};

void *start_at_the_gate(void *data)
{
    const HeldStart start = *static_cast<HeldStart *>(data);
    delete static_cast<HeldStart *>(data);
    {
        std::unique_lock<std::mutex> hold(gate_lock);
        someone_waits = gate_closed;
        gate_moved.notify_all();
        gate_moved.wait(hold, [] { return !gate_closed; });
        someone_waits = false;
    }
    return start.body(start.arg);
}

void close_gate(void)
{
    std::lock_guard<std::mutex> hold(gate_lock);
    gate_closed = true;
}

void open_gate(void)
{
    std::lock_guard<std::mutex> hold(gate_lock);
    gate_closed = false;
    gate_moved.notify_all();
}

bool a_thread_is_held(int timeout_ms)
{
    std::unique_lock<std::mutex> hold(gate_lock);
    return gate_moved.wait_for(hold, std::chrono::milliseconds(timeout_ms), [] { return someone_waits; });
}

}  // namespace

extern "C" int __wrap_pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*body)(void *), void *arg)
{
    HeldStart *start = new HeldStart{body, arg};
    const int result = __real_pthread_create(thread, attr, start_at_the_gate, start);
    if (result != 0)
        delete start;
    return result;
}

namespace {

using Clock = std::chrono::steady_clock;

// Standard output into a pipe for the test's length.
struct PipedOutput {
    int read_end = -1;
    int saved = -1;
};

bool pipe_output(PipedOutput *out)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    out->read_end = fds[0];
    out->saved = dup(STDOUT_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    return out->saved >= 0;
}

void restore_output(PipedOutput *out)
{
    dup2(out->saved, STDOUT_FILENO);
    close(out->saved);
    close(out->read_end);
}

bool has_data(int fd)
{
    struct pollfd in = {fd, POLLIN, 0};
    return poll(&in, 1, 0) == 1;
}

std::string read_available(int fd)
{
    std::string text;
    char buffer[4096];
    while (has_data(fd)) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

long milliseconds(Clock::duration d)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Far below the 200 ms a caller used to give a writer that had not run,
// and generous for a loaded machine or a sanitizer.
constexpr long NO_WAIT_MS = 50;

TEST(ConsoleOnTheMainLoop, TheLoopsThreadQueuesItsLineAndReturnsWhileTheWriterHasNotRun)
{
    GMainContext *context = g_main_context_default();
    ASSERT_TRUE(g_main_context_acquire(context));
    PipedOutput out;
    ASSERT_TRUE(pipe_output(&out));
    close_gate();

    const Clock::time_point start = Clock::now();
    say_line("\nplay_wave_file_o():  Error: playback is already running");
    const Clock::duration line_took = Clock::now() - start;
    const bool writer_held = a_thread_is_held(5000);
    const Clock::time_point second = Clock::now();
    say_format("\ngenPinkNoise(): Return code %ld \n", 0L);
    const Clock::duration format_took = Clock::now() - second;
    const bool nothing_out_yet = !has_data(out.read_end);

    open_gate();
    const bool flushed = console_flush(5000);
    const std::string text = read_available(out.read_end);
    restore_output(&out);
    g_main_context_release(context);

    ASSERT_TRUE(writer_held) << "the console's writer never stood at the gate";
    EXPECT_TRUE(nothing_out_yet) << "the writer ran while it was held";
    EXPECT_LT(milliseconds(line_took), NO_WAIT_MS) << "say_line waited for the writer";
    EXPECT_LT(milliseconds(format_took), NO_WAIT_MS) << "say_format waited for the writer";
    EXPECT_TRUE(flushed);
    EXPECT_EQ(text, "\nplay_wave_file_o():  Error: playback is already running\n"
                    "\ngenPinkNoise(): Return code 0 \n");
}

struct WorkerLine {
    int read_end;
    bool out_before_return = false;
};

void *say_from_a_worker(void *data)
{
    WorkerLine *line = static_cast<WorkerLine *>(data);
    say_line("a worker's line");
    line->out_before_return = has_data(line->read_end);
    return nullptr;
}

// Only the loop's own thread is spared the wait: a worker's line is out
// before its next statement while the main thread runs the loop.
TEST(ConsoleOnTheMainLoop, AWorkersLineIsStillOutBeforeItsNextStatement)
{
    GMainContext *context = g_main_context_default();
    ASSERT_TRUE(g_main_context_acquire(context));
    PipedOutput out;
    ASSERT_TRUE(pipe_output(&out));
    WorkerLine line{out.read_end};
    pthread_t worker;
    ASSERT_TRUE(start_thread(&worker, say_from_a_worker, &line));
    pthread_join(worker, nullptr);
    console_flush(5000);
    const std::string text = read_available(out.read_end);
    restore_output(&out);
    g_main_context_release(context);

    EXPECT_TRUE(line.out_before_return);
    EXPECT_EQ(text, "a worker's line\n");
}

}  // namespace
