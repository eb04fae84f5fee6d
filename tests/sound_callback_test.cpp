// What the audio callback may do: the colours and the bands run in a
// process that the kernel kills at any system call but read, write and exit
// (seccomp's strict mode), and they allocate nothing (malloc, calloc and
// realloc are counted in this program).
#include "bands.h"
#include "colours.h"
#include "shape.h"
#include "strict_mode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define COUNT_ALLOCATIONS 0
#else
#define COUNT_ALLOCATIONS 1
#endif

#if COUNT_ALLOCATIONS
static std::atomic<long> allocations{0};
extern "C" void *__libc_malloc(size_t size);
extern "C" void *__libc_calloc(size_t count, size_t size);
extern "C" void *__libc_realloc(void *old, size_t size);
extern "C" void *malloc(size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
extern "C" void *calloc(size_t count, size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
extern "C" void *realloc(void *old, size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(old, size);
}
#endif

namespace {

// What a callback does for one choice: fill a stereo buffer, one generator
// and one band filter per channel.
struct Channels {
    ColourGenerator generator[2];
    BandFilter band[2];
};

void set_up(Channels *c, NoiseColour colour, NoiseBand band, double rate)
{
    NoiseRng rng;
    seed_noise_rng_with(&rng, 1);
    for (int ch = 0; ch < 2; ++ch) {
        init_colour_generator(&c->generator[ch], colour, rate, rng);
        jump_noise_rng(&rng);
        init_band_filter(&c->band[ch], band, colour, rate);
    }
}

double run_callbacks(Channels *c, float *mono, float *stereo, size_t frames, int callbacks)
{
    double sum = 0;
    for (int k = 0; k < callbacks; ++k)
        for (int ch = 0; ch < 2; ++ch) {
            generate_colour(&c->generator[ch], mono, frames);
            for (size_t i = 0; i < frames; ++i)
                stereo[2 * i + ch] = mono[i];
            run_band_filter(&c->band[ch], stereo + ch, frames, 2);
            sum += std::fabs(stereo[ch]);
        }
    return sum;
}

TEST(SoundCallback, NoSystemCallWhileGeneratingAndFiltering)
{
    expect_no_system_call([] {
        std::vector<Channels> choices(25);
        int i = 0;
        for (NoiseColour colour : {NOISE_PINK, NOISE_BROWN, NOISE_WHITE, NOISE_FILE, NOISE_SMPTE})
            for (NoiseBand band : {BAND_FULL, BAND_SPEAKER, BAND_SUB, static_cast<NoiseBand>(BAND_OCTAVE_FIRST + 5),
                                   BAND_THIRD_LAST})
                set_up(&choices[i++], colour, band, 48000);
        // The SMPTE reference past the end of its period, where it starts the
        // next one over.
        std::vector<Channels> smpte(1);
        set_up(&smpte[0], NOISE_SMPTE, BAND_FULL, 48000);
        return [choices = std::move(choices), smpte = std::move(smpte), mono = std::vector<float>(1024),
                stereo = std::vector<float>(2048)]() mutable {
            double sum = 0;
            for (Channels &c : choices)
                sum += run_callbacks(&c, mono.data(), stereo.data(), mono.size(), 50);
            sum += run_callbacks(&smpte[0], mono.data(), stereo.data(), mono.size(), 520);
            return sum;
        };
    });
}

TEST(SoundCallback, NoAllocationWhileGeneratingAndFiltering)
{
#if !COUNT_ALLOCATIONS
    GTEST_SKIP() << "the sanitizer owns malloc";
#else
    std::vector<Channels> choices(25);
    std::vector<float> mono(1024), stereo(2048);
    int i = 0;
    for (NoiseColour colour : {NOISE_PINK, NOISE_BROWN, NOISE_WHITE, NOISE_FILE, NOISE_SMPTE})
        for (NoiseBand band : {BAND_FULL, BAND_SPEAKER, BAND_SUB, static_cast<NoiseBand>(BAND_OCTAVE_FIRST + 5),
                               BAND_THIRD_LAST})
            set_up(&choices[i++], colour, band, 44100);
    // The counter counts: a vector's buffer is one allocation.
    const long before_probe = allocations.load();
    std::vector<int> *probe = new std::vector<int>(10);
    EXPECT_GE(allocations.load() - before_probe, 2);
    delete probe;
    const long before = allocations.load();
    double sum = 0;
    for (Channels &c : choices)
        sum += run_callbacks(&c, mono.data(), stereo.data(), mono.size(), 20);
    EXPECT_EQ(allocations.load() - before, 0);
    EXPECT_GT(sum, 0);
#endif
}

// The shape's side of the callback: taking a design from the mailbox at a
// chunk's start and running the stage, gliding, on Wide's two planes, with
// designs published in between (the writer's side is only an atomic
// exchange), under seccomp's strict mode and with malloc counted.
struct ShapeRun {
    ShapeStage stage;
    ShapeMailbox mailbox;
    ShapeDesign designs[2];
    ColourGenerator generator[2];
};

void set_up_shape(ShapeRun *r)
{
    const double a[SHAPE_BANDS] = {0, 0, 6, -6, 12, -12, 0, 0, 3, -3};
    const double b[SHAPE_BANDS] = {3, 3, 3, 3, 3, -3, -3, -3, -3, -3};
    ShapeWeights weights;
    shape_weights_for_slope(&weights, -3.0103, 48000);
    design_shape(&r->designs[0], a, weights);
    design_shape(&r->designs[1], b, weights);
    init_shape_stage(&r->stage, ShapeDesign{}, 2208);
    NoiseRng rng;
    seed_noise_rng_with(&rng, 9);
    for (ColourGenerator &g : r->generator) {
        init_colour_generator(&g, NOISE_PINK, 48000, rng);
        jump_noise_rng(&rng);
    }
}

double run_shaped_chunks(ShapeRun *r, float *chunk, size_t frames, int chunks)
{
    double sum = 0;
    for (int k = 0; k < chunks; ++k) {
        if (k % 7 == 0) {
            *shape_mailbox_back(&r->mailbox) = r->designs[k / 7 % 2];
            shape_mailbox_publish(&r->mailbox);
        }
        shape_stage_poll(&r->stage, &r->mailbox);
        generate_colour(&r->generator[0], chunk, frames);
        generate_colour(&r->generator[1], chunk + frames, frames);
        float *const planes[2] = {chunk, chunk + frames};
        run_shape_stage_planes(&r->stage, planes, frames, 2);
        sum += std::fabs(chunk[0]) + std::fabs(chunk[frames]);
    }
    return sum;
}

TEST(SoundCallback, NoSystemCallWhileShaping)
{
    expect_no_system_call([] {
        std::unique_ptr<ShapeRun> run(new ShapeRun);
        set_up_shape(run.get());
        return [run = std::move(run), chunk = std::vector<float>(2048)]() mutable {
            return run_shaped_chunks(run.get(), chunk.data(), 1024, 100);
        };
    });
}

TEST(SoundCallback, NoAllocationWhileShaping)
{
#if !COUNT_ALLOCATIONS
    GTEST_SKIP() << "the sanitizer owns malloc";
#else
    std::unique_ptr<ShapeRun> run(new ShapeRun);
    set_up_shape(run.get());
    std::vector<float> chunk(2048);
    const long before = allocations.load();
    const double sum = run_shaped_chunks(run.get(), chunk.data(), 1024, 100);
    EXPECT_EQ(allocations.load() - before, 0);
    EXPECT_GT(sum, 0);
#endif
}

}  // namespace
