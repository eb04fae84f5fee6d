// What a console line costs its caller: GenNoise's three lines through the
// console's queue and writer thread, beside plain puts or printf and fflush
// as the console wrote them before, in one run, to /dev/null and to a pipe
// that a thread drains (as when the output is piped into a logger).
#include "console.h"
#include "threads.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

enum Sink { SINK_DEV_NULL, SINK_DRAINED_PIPE };

struct Redirect {
    int saved = -1;
    int pipe_read = -1;
    pthread_t drainer;
    bool draining = false;
};

void *drain_pipe(void *arg)
{
    const int fd = *static_cast<int *>(arg);
    char buffer[65536];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
    return nullptr;
}

bool redirect_stdout(Sink sink, Redirect *r)
{
    std::fflush(stdout);
    console_flush(5000);
    r->saved = dup(STDOUT_FILENO);
    if (sink == SINK_DEV_NULL) {
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        close(quiet);
        return true;
    }
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    r->pipe_read = fds[0];
    r->draining = start_thread(&r->drainer, drain_pipe, &r->pipe_read);
    return r->draining;
}

void restore_stdout(Redirect *r)
{
    std::fflush(stdout);
    console_flush(5000);
    // The pipe's last write end goes with this, so the drainer sees its end.
    dup2(r->saved, STDOUT_FILENO);
    close(r->saved);
    if (r->draining)
        pthread_join(r->drainer, nullptr);
    if (r->pipe_read >= 0)
        close(r->pipe_read);
}

void say_gen_noise_lines_queued()
{
    say_line("\ngenPinkNoise():  Done writing WAV Header! ");
    say_format("\ngenPinkNoise(): Done writing WAV file! %s \n", "Real_pink_noise.wav");
    say_format("\ngenPinkNoise(): Return code %ld \n", 0L);
}

void say_gen_noise_lines_plain()
{
    std::puts("\ngenPinkNoise():  Done writing WAV Header! ");
    std::fflush(stdout);
    std::printf("\ngenPinkNoise(): Done writing WAV file! %s \n", "Real_pink_noise.wav");
    std::fflush(stdout);
    std::printf("\ngenPinkNoise(): Return code %ld \n", 0L);
    std::fflush(stdout);
}

void run_lines(benchmark::State &state, void (*say)())
{
    const Sink sink = static_cast<Sink>(state.range(0));
    Redirect r;
    if (!redirect_stdout(sink, &r)) {
        restore_stdout(&r);
        state.SkipWithError("no pipe or drainer");
        return;
    }
    for (auto _ : state)
        say();
    restore_stdout(&r);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 3);
    state.SetLabel(sink == SINK_DEV_NULL ? "/dev/null" : "drained pipe");
}

// Each line is handed to the writer and, the writer being idle, waited for
// until it is written: the ordinary case.
void BM_SayLineQueued(benchmark::State &state)
{
    run_lines(state, say_gen_noise_lines_queued);
}
BENCHMARK(BM_SayLineQueued)->Arg(SINK_DEV_NULL)->Arg(SINK_DRAINED_PIPE)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The yardstick: how the console wrote before, on the caller's thread.
void BM_SayLinePlain(benchmark::State &state)
{
    run_lines(state, say_gen_noise_lines_plain);
}
BENCHMARK(BM_SayLinePlain)->Arg(SINK_DEV_NULL)->Arg(SINK_DRAINED_PIPE)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
