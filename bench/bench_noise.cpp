// Times the generation phase alone and the whole GenNoise handler (generate,
// write and sync the 17.6 MB file), side by side with sox making the same
// 100 s file on the same machine.
#include "noise.h"
#include "parallel.h"
#include "pink.h"
#include "quiet_console.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

static std::string bench_dir;

static void enter_bench_dir()
{
    if (bench_dir.empty()) {
        char templ[] = "/tmp/pinknoise-bench-XXXXXX";
        if (mkdtemp(templ) == nullptr)
            std::abort();
        bench_dir = templ;
    }
    if (chdir(bench_dir.c_str()) != 0)
        std::abort();
}

// The anchor: the whole run on one thread, as generation ran before it was
// shared between cores.
static void BM_GenerationOneThread(benchmark::State &state)
{
    unsigned int seed = 1;
    for (auto _ : state) {
        generate_pink_noise(lfa_pink_noise, lfa_eleNum, seed++);
        benchmark::DoNotOptimize(lfa_pink_noise[N_SAMPLES - 1]);
    }
}
BENCHMARK(BM_GenerationOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// What GenNoise runs: on every core this process may use.
static void BM_GenerationPhase(benchmark::State &state)
{
    unsigned int seed = 1;
    for (auto _ : state) {
        generate_pink_store(seed++);
        benchmark::DoNotOptimize(lfa_pink_noise[N_SAMPLES - 1]);
    }
}
BENCHMARK(BM_GenerationPhase)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// How often the check at the segment boundaries fails and a segment is
// computed again, over many seeds (the figure that matters is the counter,
// not the time).
static void BM_BoundaryChecks(benchmark::State &state)
{
    unsigned int seed = 1;
    uint64_t boundaries = 0, recomputed = 0;
    for (auto _ : state) {
        ParallelPinkStats stats;
        generate_pink_parallel(lfa_pink_noise, lfa_eleNum, seed++, pink_segments_for(lfa_eleNum), PINK_WARMUP,
                               nullptr, nullptr, &stats);
        boundaries += stats.segments - 1;
        recomputed += stats.recomputed;
    }
    state.counters["seeds"] = static_cast<double>(seed - 1);
    state.counters["boundaries"] = static_cast<double>(boundaries);
    state.counters["recomputed"] = static_cast<double>(recomputed);
}
BENCHMARK(BM_BoundaryChecks)->Unit(benchmark::kMillisecond)->Iterations(500);

static void BM_GenNoiseHandler(benchmark::State &state)
{
    enter_bench_dir();
    // The handler's console lines would drown the figures.
    const int console = quiet_console();
    int result = GEN_OK;
    for (auto _ : state)
        result |= genPinkNoise(nullptr, nullptr);
    restore_console(console);
    if (result != GEN_OK)
        state.SkipWithError("genPinkNoise failed");
}
BENCHMARK(BM_GenNoiseHandler)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

static void BM_SoxSameFile(benchmark::State &state)
{
    enter_bench_dir();
    for (auto _ : state) {
        if (std::system("sox -r 44100 -n -e floating-point -b 32 -c 1 sox.wav synth 100 pinknoise") != 0)
            state.SkipWithError("sox failed (is it installed?)");
    }
}
BENCHMARK(BM_SoxSameFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
