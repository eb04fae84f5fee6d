// The shape: ten octave gains over any endless colour, and the drift that
// lets them wander. Designed off the audio thread into a plain value
// (ShapeDesign), handed to the callback whole through a mailbox of three
// such values and an atomic index, and run there block by block; a new
// design takes over by a crossfade from the old one, so a change glides.
//
// Built, like the colours, with -ffp-contract=off -fno-fast-math.
#pragma once

#include "gain_ramp.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr int SHAPE_BANDS = 10;
// The octaves' nominal centres, 31.5 Hz to 16 kHz.
extern const double SHAPE_CENTRES_HZ[SHAPE_BANDS];
// The names the window gives the sliders: "31.5 Hz" ... "16 kHz".
extern const char *const SHAPE_BAND_NAMES[SHAPE_BANDS];
constexpr double SHAPE_GAIN_LIMIT_DB = 12.0;
constexpr double SHAPE_GAIN_STEP_DB = 0.5;
constexpr double DRIFT_LIMIT_DB = 6.0;

// A shelf between two neighbouring centres is SHELF_SECTIONS of these,
// direct form I.
constexpr int SHELF_SECTIONS = 3;
constexpr int SHAPE_SECTIONS = SHELF_SECTIONS * (SHAPE_BANDS - 1);
struct ShapeSection {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// A whole shape as the callback runs it: the shelves, then one gain (the
// lowest octave's level and the makeup together). No sections: the noise
// passes untouched, bit for bit.
struct ShapeDesign {
    int sections = 0;
    ShapeSection section[SHAPE_SECTIONS];
    double gain = 1;
};

// The power of the colour the shape is laid over, on a grid of
// frequencies: what the makeup gain weighs the shape's response by.
constexpr int SHAPE_WEIGHT_POINTS = 240;
struct ShapeWeights {
    double rate = 48000;
    double hz[SHAPE_WEIGHT_POINTS] = {};
    double power[SHAPE_WEIGHT_POINTS] = {};  // the colour's mean square near hz, summing to 1
};

// The colour's power for the makeup, from its slope in dB per octave (0
// white, -3.01 pink, -6.02 brown...) at `rate`: its ideal density, with
// brown's subsonic cut below 12 Hz.
void shape_weights_for_slope(ShapeWeights *w, double slope_db, double rate);

// True when every gain lies in -12..+12 dB on the half-dB grid.
bool shape_gains_allowed(const double *gains_db, int count);
bool shape_all_flat(const double *gains_db);

// The shape through gains_db[SHAPE_BANDS] at the centres, for w's colour
// and rate, its makeup making the colour's mean square what it was. All
// gains 0 gives the untouched design. Any gains (drift may carry them past
// the sliders' range). Not for the callback: it allocates nothing but takes
// its time.
void design_shape(ShapeDesign *d, const double *gains_db, const ShapeWeights &w);

// The design's response in dB at `hz`, evaluated on the unit circle.
double shape_response_db(const ShapeDesign &d, double hz, double rate);

// Three designs and an index: the main thread (or a worker) writes the
// back one and publishes it; the callback, at a buffer's start, takes the
// newest published one, if any. Wait-free both sides, one writer, one reader.
struct ShapeMailbox {
    ShapeDesign slot[3];
    std::atomic<unsigned> middle{1};  // the slot between them, FRESH when published and not yet taken
    unsigned back = 2;                // the writer's
    unsigned front = 0;               // the reader's
};
// The design to fill before publishing.
ShapeDesign *shape_mailbox_back(ShapeMailbox *m);
void shape_mailbox_publish(ShapeMailbox *m);
// The newest design published since the last take, or null.
const ShapeDesign *shape_mailbox_take(ShapeMailbox *m);

// One channel's shelves' memory.
struct ShapeChannelState {
    double x1[SHAPE_SECTIONS] = {}, x2[SHAPE_SECTIONS] = {};
    double y1[SHAPE_SECTIONS] = {}, y2[SHAPE_SECTIONS] = {};
};

constexpr int SHAPE_MAX_CHANNELS = 2;

// What runs in the callback: the design playing and, during a change, the
// one taking over, each with its own memory, crossfaded over fade_frames by
// a ramp of the new one's share, the callback's one ramp type.
struct ShapeStage {
    ShapeDesign current;
    ShapeDesign next;
    ShapeChannelState state[SHAPE_MAX_CHANNELS];
    ShapeChannelState next_state[SHAPE_MAX_CHANNELS];
    uint32_t fade_frames = 2208;  // a change's length
    GainRamp blend;               // the next design's share; under way: a change
};

// A stage at `design`, its memory at rest.
void init_shape_stage(ShapeStage *s, const ShapeDesign &design, uint32_t fade_frames);
// Starts a glide to `design` (copied); one already under way finishes first
// at its target, then this one starts from there.
void shape_stage_change(ShapeStage *s, const ShapeDesign &design);
// At a buffer's start: takes the mailbox's newest design, unless a glide is
// under way (the mailbox keeps it until then).
void shape_stage_poll(ShapeStage *s, ShapeMailbox *m);
// Shapes `frames` frames of `channels` (at most SHAPE_MAX_CHANNELS)
// interleaved channels in place. No allocation, lock or system call.
void run_shape_stage(ShapeStage *s, float *samples, size_t frames, int channels);
// The same on channels kept apart: planes[c] holds channel c's frames.
void run_shape_stage_planes(ShapeStage *s, float *const *planes, size_t frames, int channels);

// The drift: each octave's own slow wander, a sum of three sinusoids of
// periods between one and a half and ten minutes with random phases, whose
// weights add up to one, so that it never leaves +-depth and never repeats
// (the periods are incommensurate).
struct ShapeDrift {
    double period_s[SHAPE_BANDS][3] = {};
    double phase[SHAPE_BANDS][3] = {};
    double weight[SHAPE_BANDS][3] = {};
};
// From 64 bits of randomness (the caller's seed or the system's).
void init_shape_drift(ShapeDrift *d, uint64_t seed);
// The gains at `seconds` into the drift: base_db plus each octave's wander
// times depth_db (0 gives base_db itself).
void drift_gains(const ShapeDrift &d, double depth_db, double seconds, const double *base_db, double *out_db);
// How often the drifting shape is designed again: at this pace each new
// design is a change far below hearing, and the crossfade smooths it.
constexpr double DRIFT_UPDATE_SECONDS = 0.5;
// A change's crossfade: the Level's glide.
constexpr double SHAPE_GLIDE_SECONDS = 0.046;
