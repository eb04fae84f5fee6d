// Generation on several cores, bit for bit the same as one thread.
//
// The run is cut into segments. Each segment after the first starts from
// the zero filter state a warm-up before its first sample, fed the true
// draws; the filters contract, so the warmed-up state becomes exactly the
// true one. That is checked, not trusted: when the previous segment ends,
// its final state must equal this segment's warmed-up state bit for bit,
// and where it does not, the segment is computed again from the true state.
#pragma once

#include <cstdint>

// Long enough that every filter state has forgotten where it started (the
// slowest, pole 0.99765, needs about 9,000 samples).
constexpr uint64_t PINK_WARMUP = 16384;

struct ParallelPinkStats {
    unsigned segments;
    unsigned recomputed;  // segments whose check failed and were computed again
};

// Called as soon as out[begin, end) has been computed, so that it can be
// written while the rest is still being computed: on the segment's own
// thread, at the same time as other segments' calls (a segment the system
// gave no thread is computed and handed on from the calling thread, after
// the others have started). A segment whose
// boundary check fails is computed again and handed on again, from the
// calling thread, before generate_pink_parallel returns; what was handed
// last for a range is the run's.
typedef void (*PinkPartFn)(uint64_t begin, uint64_t end, void *context);

// How many segments are worth running at once here: the cores this
// process may use, at most 16, and 1 where count is too short to share.
unsigned pink_segments_for(uint64_t count);

// Writes the count samples of the run seeded with seed to out, in
// `segments` segments (1: on this thread alone, handed on in slices, in
// order). part may be null.
// stats may be null.
void generate_pink_parallel(float *out, uint64_t count, unsigned int seed, unsigned segments, uint64_t warmup,
                            PinkPartFn part, void *context, ParallelPinkStats *stats);
