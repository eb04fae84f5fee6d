// The endless noises' cost, as seconds of audio made per second, at
// 48 kHz: each colour (the SMPTE reference among them) mono and as two
// generators (wide stereo), a band on top, and SoX's synth making the same
// to /dev/null in the same run.
#include "bands.h"
#include "colours.h"
#include "shape.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Measures how fast noise is made, with the library's generators and with SoX as a separate
// process. The in-process benchmarks share one routine that sets up a generator and a filter per
// channel, then times block after block of interleaved output. Both kinds report seconds of audio
// per second, so their figures can be read side by side.
constexpr double RATE = 48000;
constexpr size_t BLOCK = 1024;  // a callback's buffer

// Setup stays outside the timed loop, and generator and filter state carries over from block to
// block, so the figure is for steady running. channels may be at most 2, the size of the arrays.
void run_colour(benchmark::State &state, NoiseColour colour, int channels, NoiseBand band)
{
    ColourGenerator generator[2];
    BandFilter filter[2];
    NoiseRng rng;
    seed_noise_rng_with(&rng, 1);
    for (int ch = 0; ch < channels; ++ch) {
        init_colour_generator(&generator[ch], colour, RATE, rng);
        // Moves the state on, so the second channel's generator is not started from the state
        // given to the first.
        jump_noise_rng(&rng);
        init_band_filter(&filter[ch], band, colour, RATE);
    }
    std::vector<float> mono(BLOCK), out(BLOCK * channels);
    for (auto _ : state) {
        for (int ch = 0; ch < channels; ++ch) {
            generate_colour(&generator[ch], mono.data(), BLOCK);
            // Interleaves: with two channels, sample 3 of channel 1 lands at index 7. The filter
            // then works in place on that channel, stepping by channels.
            for (size_t i = 0; i < BLOCK; ++i)
                out[i * channels + ch] = mono[i];
            run_band_filter(&filter[ch], out.data() + ch, BLOCK, channels);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Counts a block once however many channels it has: 1024 / 48000 is about 21.3 ms of audio.
    state.counters["audio_s_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * BLOCK / RATE, benchmark::Counter::kIsRate);
    // Counts every channel's samples, 2048 for a stereo block; the inverted rate is time per
    // sample.
    state.counters["ns_per_sample"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * BLOCK * channels, benchmark::Counter::kIsRate |
                                                                        benchmark::Counter::kInvert);
}

void BM_Colour(benchmark::State &state)
{
    run_colour(state, static_cast<NoiseColour>(state.range(0)), static_cast<int>(state.range(1)), BAND_FULL);
    state.SetLabel(std::string(noise_colour_name(static_cast<NoiseColour>(state.range(0)))) +
                   (state.range(1) == 2 ? " two generators" : " mono"));
}
BENCHMARK(BM_Colour)
    ->ArgsProduct({{NOISE_PINK, NOISE_BROWN, NOISE_WHITE, NOISE_SMPTE}, {1, 2}})
    ->ArgNames({"colour", "channels"})
    ->MinTime(1.0);

void BM_ColourInBand(benchmark::State &state)
{
    run_colour(state, static_cast<NoiseColour>(state.range(0)), 1, static_cast<NoiseBand>(state.range(1)));
    state.SetLabel(std::string(noise_colour_name(static_cast<NoiseColour>(state.range(0)))) + " " +
                   noise_band_name(static_cast<NoiseBand>(state.range(1))));
}
BENCHMARK(BM_ColourInBand)
    ->ArgsProduct({{NOISE_PINK, NOISE_SMPTE}, {BAND_SPEAKER, BAND_SUB, BAND_OCTAVE_FIRST, BAND_THIRD_LAST}})
    ->ArgNames({"colour", "band"})
    ->MinTime(1.0);

// Wide pink as the callback makes it (two generators into a chunk's two
// planes), unshaped beside shaped with a 3 dB drift: the drift's designs,
// one every DRIFT_UPDATE_SECONDS of audio, are counted in with the
// callback's work although the player makes them on another thread.
void BM_PinkWideShaped(benchmark::State &state)
{
    const bool shaped = state.range(0) != 0;
    ColourGenerator generator[2];
    NoiseRng rng;
    seed_noise_rng_with(&rng, 1);
    for (ColourGenerator &g : generator) {
        init_colour_generator(&g, NOISE_PINK, RATE, rng);
        jump_noise_rng(&rng);
    }
    const double base[SHAPE_BANDS] = {0, 0, 6, -6, 12, -12, 0, 0, 3, -3};
    ShapeWeights weights;
    shape_weights_for_slope(&weights, -3.0103, RATE);
    ShapeDrift drift;
    init_shape_drift(&drift, 2);
    ShapeDesign design;
    design_shape(&design, base, weights);
    ShapeStage stage;
    init_shape_stage(&stage, design, static_cast<uint32_t>(SHAPE_GLIDE_SECONDS * RATE));
    ShapeMailbox mailbox;
    std::vector<float> chunk(2 * BLOCK);
    const uint64_t every = static_cast<uint64_t>(DRIFT_UPDATE_SECONDS * RATE);
    uint64_t made = 0;
    for (auto _ : state) {
        if (shaped) {
            if (made / every != (made + BLOCK) / every) {
                double gains[SHAPE_BANDS];
                drift_gains(drift, 3.0, static_cast<double>(made) / RATE, base, gains);
                design_shape(shape_mailbox_back(&mailbox), gains, weights);
                shape_mailbox_publish(&mailbox);
            }
            shape_stage_poll(&stage, &mailbox);
        }
        generate_colour(&generator[0], chunk.data(), BLOCK);
        generate_colour(&generator[1], chunk.data() + BLOCK, BLOCK);
        if (shaped) {
            float *const planes[2] = {chunk.data(), chunk.data() + BLOCK};
            run_shape_stage_planes(&stage, planes, BLOCK, 2);
        }
        made += BLOCK;
        benchmark::DoNotOptimize(chunk.data());
        benchmark::ClobberMemory();
    }
    // Seconds of one core per second of audio, as a percentage.
    state.counters["core_percent"] = benchmark::Counter(static_cast<double>(state.iterations()) * BLOCK / RATE / 100,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(shaped ? "wide pink, shaped, drift 3 dB" : "wide pink");
}
BENCHMARK(BM_PinkWideShaped)->Arg(0)->Arg(1)->ArgName("shaped")->MinTime(2.0);

// The yardstick, as a whole process: 60 s of audio to /dev/null.
void BM_Sox(benchmark::State &state)
{
    const char *names[] = {"", "pinknoise", "brownnoise", "whitenoise"};
    const std::string command = "sox -r 48000 -c " + std::to_string(state.range(1)) + " -n -t f32 /dev/null synth 60 " +
                                names[state.range(0)];
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("sox failed (is it installed?)");
            break;
        }
    state.counters["audio_s_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 60, benchmark::Counter::kIsRate);
    state.SetLabel(std::string(names[state.range(0)]) + (state.range(1) == 2 ? " -c 2" : " -c 1"));
}
BENCHMARK(BM_Sox)
    ->ArgsProduct({{NOISE_PINK, NOISE_BROWN, NOISE_WHITE, NOISE_SMPTE}, {1, 2}})
    ->ArgNames({"colour", "channels"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
