// A gain on its way to a target in even steps: every change of loudness
// the callback makes (the level's glide, the pause and STOP fades, the
// timer's fade, a layout's speaker crossfade) and the shape's crossfade
// from an old design to a new one are each one of these, and a frame's
// gain is their product. Each frame's value comes from the share of the
// way still left, never from a sum of steps, so a long ramp does not
// drift: a fade to silence is exactly frames left / frames, and it lands
// on the target exactly.
//
// Inline, as the callback runs one a frame; no allocation, lock or system
// call.
#pragma once

#include <cmath>
#include <cstdint>

struct GainRamp {
    float value = 1.0f;   // the gain of the last frame
    float target = 1.0f;
    float span = 0.0f;    // the whole way, target less where it began
    uint32_t frames = 0;  // the whole way's length
    uint32_t left = 0;    // frames until the target; 0: at rest on it
};

// Heads for target over `frames` from where the ramp stands; 0 frames: there at once.
inline void aim_ramp(GainRamp *r, float target, uint32_t frames)
{
    r->target = target;
    r->frames = frames;
    r->left = frames;
    r->span = frames == 0 ? 0.0f : target - r->value;
    if (frames == 0)
        r->value = target;
}

// The next frame's gain.
inline float advance_ramp(GainRamp *r)
{
    if (r->left > 0) {
        --r->left;
        r->value = r->left == 0 ? r->target
                                : r->target - r->span * (static_cast<float>(r->left) / static_cast<float>(r->frames));
    }
    return r->value;
}

// Frames from `from` to `to` at a ramp's full pace (`frames` for the whole
// way from 0 to 1).
inline uint32_t frames_between(float from, float to, uint64_t frames)
{
    const float way = to > from ? to - from : from - to;
    return static_cast<uint32_t>(std::ceil(way * static_cast<float>(frames)));
}

// Heads for `to` at a ramp's full pace (`frames` for the whole way from 0
// to 1), unless it is on its way there or at rest on it already.
inline void aim_ramp_at_pace(GainRamp *r, float to, uint64_t frames)
{
    if (r->target != to)
        aim_ramp(r, to, frames_between(r->value, to, frames));
}
