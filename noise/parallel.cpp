#include "parallel.h"

#include "pink.h"
#include "threads.h"

#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <vector>

namespace {

struct Segment {
    uint64_t begin, end;  // the samples it owns
    uint64_t warmup;      // samples run before begin to forget the zero state
    PinkRandom random;    // the draws at the start, then at begin - warmup
    PinkRandom random_at_begin;
    PinkFilter warmed;    // the filter state at begin, after the warm-up
    PinkFilter final;     // the filter state after end
    bool from_start;      // the warm-up reached back to sample 0: the true run
    uint64_t first;       // where its warm-up starts
    float *out;
    PinkPartFn part;
    void *context;
    pthread_t thread;
    bool on_own_thread;
};

void run_segment(Segment *segment)
{
    float *out = segment->out;
    const uint64_t first = segment->first;
    const PinkPartFn part = segment->part;
    void *context = segment->context;
    PinkNoise noise;
    jump_pink_random(&segment->random, first);
    copy_pink_random(&noise.random, &segment->random);
    reset_pink_filter(&noise.filter);
    float discarded[1024];
    for (uint64_t left = segment->warmup; left > 0;) {
        const uint64_t block = left < 1024 ? left : 1024;
        continue_pink_noise(&noise, discarded, block);
        left -= block;
    }
    segment->warmed = noise.filter;
    copy_pink_random(&segment->random_at_begin, &noise.random);
    continue_pink_noise(&noise, out + segment->begin, segment->end - segment->begin);
    segment->final = noise.filter;
    if (part != nullptr)
        part(segment->begin, segment->end, context);
}

void *segment_thread(void *arg)
{
    run_segment(static_cast<Segment *>(arg));
    return nullptr;
}

bool same_state(const PinkFilter &a, const PinkFilter &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Makes segment exact, given that the one before it is.
bool settle_segment(Segment *segment, const Segment &before, float *out, PinkPartFn part, void *context)
{
    if (segment->from_start || same_state(segment->warmed, before.final))
        return false;
    PinkNoise noise;
    copy_pink_random(&noise.random, &segment->random_at_begin);
    noise.filter = before.final;
    continue_pink_noise(&noise, out + segment->begin, segment->end - segment->begin);
    segment->final = noise.filter;
    if (part != nullptr)
        part(segment->begin, segment->end, context);
    return true;
}

void generate_on_this_thread(float *out, uint64_t count, unsigned int seed, PinkPartFn part, void *context)
{
    // Handed on in slices, so that the caller can write the first while the
    // next is computed.
    constexpr uint64_t SLICES = 16;
    PinkNoise noise;
    start_pink_noise(&noise, seed);
    uint64_t done = 0;
    for (uint64_t slice = 1; slice <= SLICES; ++slice) {
        const uint64_t end = count * slice / SLICES;
        continue_pink_noise(&noise, out + done, end - done);
        if (part != nullptr)
            part(done, end, context);
        done = end;
    }
}

}  // namespace

unsigned pink_segments_for(uint64_t count)
{
    cpu_set_t cpus;
    unsigned cores = 1;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0)
        cores = static_cast<unsigned>(CPU_COUNT(&cpus));
    if (cores > 16)
        cores = 16;
    // A segment much shorter than its warm-up would mostly repeat work.
    while (cores > 1 && count / cores < 8 * PINK_WARMUP)
        --cores;
    return cores > 0 ? cores : 1;
}

void generate_pink_parallel(float *out, uint64_t count, unsigned int seed, unsigned segments, uint64_t warmup,
                            PinkPartFn part, void *context, ParallelPinkStats *stats)
{
    if (stats != nullptr)
        *stats = ParallelPinkStats{segments > 1 ? segments : 1, 0};
    if (segments <= 1) {
        generate_on_this_thread(out, count, seed, part, context);
        return;
    }
    // Each segment jumps the draws ahead to where its warm-up starts, on its
    // own thread, so that all of them start at once.
    std::vector<Segment> parts(segments);
    PinkRandom seeded;
    seed_pink_random(&seeded, seed);
    for (unsigned k = 0; k < segments; ++k) {
        Segment &segment = parts[k];
        segment.begin = count * k / segments;
        segment.end = count * (k + 1) / segments;
        const uint64_t first = segment.begin > warmup ? segment.begin - warmup : 0;
        segment.warmup = segment.begin - first;
        segment.from_start = first == 0;
        copy_pink_random(&segment.random, &seeded);
        segment.first = first;
        segment.out = out;
        segment.part = part;
        segment.context = context;
        segment.on_own_thread = start_thread(&segment.thread, segment_thread, &segment);
    }
    // A segment that got no thread of its own is computed here, once the
    // others are under way; it is the same work, so the samples are too.
    for (unsigned k = 0; k < segments; ++k)
        if (!parts[k].on_own_thread)
            run_segment(&parts[k]);
    for (unsigned k = 0; k < segments; ++k) {
        if (parts[k].on_own_thread)
            pthread_join(parts[k].thread, nullptr);
        if (k > 0 && settle_segment(&parts[k], parts[k - 1], out, part, context) && stats != nullptr)
            ++stats->recomputed;
    }
}
