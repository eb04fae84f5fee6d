// The file's playback in a band, as the stream callback costs it: the
// callback itself over buffers of 512 frames, at full range and in each
// band, mono and on Wide; and its band stage alone, one sample per call as
// the callback ran it before, beside a block per call as it runs it now,
// in the same run.
// scripts/callback_figures.sh builds this against an earlier tree too,
// where the cursor was in playback.h and held its choice as it is.
#if __has_include("internal.h")
#include "internal.h"
#else
#include "playback.h"
#endif

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr double RATE = 44100;
constexpr unsigned long BUFFER = 512;  // the player's frames per buffer
constexpr uint32_t FILE_FRAMES = 1u << 20;

const std::vector<float> &file_samples()
{
    static const std::vector<float> samples = [] {
        std::vector<float> s(FILE_FRAMES);
        uint32_t x = 1;
        for (float &v : s) {
            x = x * 1664525u + 1013904223u;
            v = static_cast<float>(static_cast<int32_t>(x)) / 2147483648.0f * 0.25f;
        }
        return s;
    }();
    return samples;
}

void set_choice(std::atomic<uint32_t> *field, const NoiseChoice &choice)
{
    field->store(pack_choice(choice));
}

[[maybe_unused]] void set_choice(NoiseChoice *field, const NoiseChoice &choice)
{
    *field = choice;
}

void count_audio(benchmark::State &state, double frames_per_iteration)
{
    state.counters["audio_s_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * frames_per_iteration / RATE, benchmark::Counter::kIsRate);
    state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * frames_per_iteration,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The whole callback on the file, at a level below 0 dB, with Repeat on so
// that it never ends.
void BM_CallbackOnTheFile(benchmark::State &state)
{
    const NoiseBand band = static_cast<NoiseBand>(state.range(0));
    const bool wide = state.range(1) == 2;
    std::vector<float> &samples = const_cast<std::vector<float> &>(file_samples());
    BandFilter bands[2];
    for (BandFilter &b : bands)
        init_band_filter(&b, band, NOISE_FILE, RATE);
    PlayControls controls;
    controls.repeat = true;
    controls.gain_target = 0.1f;
    NoiseChoice choice;
    choice.band = band;
    choice.speakers = wide ? SPEAKERS_WIDE : SPEAKERS_BOTH;
    paTestData data{};
    set_choice(&data.choice, choice);
    data.channels = wide ? 2 : 1;
    data.wide_offset = FILE_FRAMES / 2;
    data.framedata_fp = samples.data();
    data.length = FILE_FRAMES;
    data.sample_rate = RATE;
    data.controls = &controls;
    data.bands = band != BAND_FULL ? bands : nullptr;
    std::vector<float> out(2 * BUFFER);
    for (auto _ : state) {
        play_callback_o(nullptr, out.data(), BUFFER, nullptr, 0, &data);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    count_audio(state, BUFFER);
    state.SetLabel(std::string(noise_band_name(band)) + (wide ? " wide" : " both"));
}
BENCHMARK(BM_CallbackOnTheFile)
    ->ArgsProduct({{BAND_FULL, BAND_SPEAKER, BAND_SUB}, {1, 2}})
    ->ArgNames({"band", "channels"})
    ->MinTime(0.5);

// The band stage alone over one buffer of the file: a call per sample, as
// the callback filtered the file before, or one call for the block.
void BM_FileBandStage(benchmark::State &state)
{
    const bool per_sample = state.range(0) == 0;
    const std::vector<float> &samples = file_samples();
    BandFilter band;
    init_band_filter(&band, BAND_SPEAKER, NOISE_FILE, RATE);
    std::vector<float> block(BUFFER);
    size_t at = 0;
    for (auto _ : state) {
        for (unsigned long i = 0; i < BUFFER; ++i)
            block[i] = samples[at + i];
        at = (at + BUFFER) % (FILE_FRAMES - BUFFER);
        if (per_sample) {
            for (unsigned long i = 0; i < BUFFER; ++i)
                run_band_filter(&band, &block[i], 1, 1);
        } else {
            run_band_filter(&band, block.data(), BUFFER, 1);
        }
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    count_audio(state, BUFFER);
    state.SetLabel(per_sample ? "a call per sample (before)" : "a call per block (now)");
}
BENCHMARK(BM_FileBandStage)->Arg(0)->Arg(1)->ArgName("block")->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
