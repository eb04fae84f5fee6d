// The speakers of the one-speaker layouts (5.1, 7.1), read from their rows
// (tables.h): which one plays, where it is on the device and in a file, and
// the clockwise walk through them.
#pragma once

#include "tables.h"

#include <cstdint>

// Whether the layout plays one chosen speaker alone.
bool one_speaker_layout(NoiseSpeakers speakers);
// The row of a position within a layout, or nullptr when it has none there
// (or the layout is not a one-speaker one).
const SpeakerRow *speaker_row(const LayoutRow *layout, SpeakerPosition position);
// A speaker's word within a layout; leaves *out alone when it returns false.
bool parse_speaker_word(const LayoutRow *layout, const char *word, SpeakerPosition *out);

// The channel a position plays on, on the device (the row's order) and in
// a file; -1 when the layout has no such speaker.
int device_channel_of(const LayoutRow *layout, SpeakerPosition position);
int file_channel_of(const LayoutRow *layout, SpeakerPosition position);

// The speaker after (step 1) or before (step -1) a position in the
// clockwise walk, round and round; a position the layout lacks starts it
// at the first.
SpeakerPosition walk_step(const LayoutRow *layout, SpeakerPosition from, int step);
// The walk's speakers in order, `channels` of them (at most 8).
void walk_order(const LayoutRow *layout, SpeakerPosition *out);
// The gain of frame `at` of a speaker's turn in the walk: each turn fades
// in over its first `fade` frames and out over its last, so that the walk
// glides from speaker to speaker, never two at once and never a click.
float turn_gain(uint64_t at, uint64_t turn_frames, uint32_t fade);
// The fade of each turn in a file, as playback's pause fade.
constexpr double SPEAKER_FADE_SECONDS = 0.010;

// The Speaker choice's word: "all" for each in turn, else the speaker's
// word in the choice's layout (nullptr without a one-speaker layout).
const char *speaker_choice_word(const NoiseChoice &choice);
// Sets choice's speaker from a word: "all", or a speaker's word in the
// choice's layout (without one, in any layout). Leaves it alone and
// returns false for any other word.
bool parse_speaker_choice(const char *word, NoiseChoice *choice);
// A speaker the layout lacks (a 7.1 side speaker on 5.1) becomes its front
// left.
void fit_speaker_to_layout(NoiseChoice *choice);
// The speakers' words of a layout (null: of every one-speaker layout) and
// "all", for usage texts: "front-left|...|all".
std::string speaker_words(const LayoutRow *layout, const char *between, const char *last);
