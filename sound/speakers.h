// The surround layouts and their speakers, one row each: what the window,
// the settings, the command line, the stream and the export read of them.
#pragma once

#include "source.h"

#include <cstddef>
#include <cstdint>

struct SpeakerRow {
    SpeakerPosition position;
    const char *word;   // kept, action target and --speaker: "front-left"
    const char *label;  // for people, marked for translation: N_("Front left")
    int walk;           // its place in the clockwise walk, 0 first
};

struct LayoutRow {
    NoiseSpeakers id;
    const char *word;   // "5.1"
    const char *label;  // N_("5.1 surround")
    int channels;
    const SpeakerRow *speakers;  // `channels` rows, in the order the names are listed
    // The position of each channel in ALSA's order, which the device plays
    // in and the Pulse and PipeWire servers map by name.
    const SpeakerPosition *device_order;
    // The same in the order WAV (WAVE_FORMAT_EXTENSIBLE) and FLAC store them.
    const SpeakerPosition *file_order;
    uint32_t wav_channel_mask;  // the WAVE_FORMAT_EXTENSIBLE speaker bits of file_order
};

// The rows of the surround layouts, and their count.
const LayoutRow *speaker_layouts(size_t *count);
// The row of a layout, or nullptr for Both, Left, Right and Wide.
const LayoutRow *layout_row(NoiseSpeakers speakers);
// The row of a position within a layout, or nullptr when it has none there.
const SpeakerRow *speaker_row(const LayoutRow *layout, SpeakerPosition position);
// A speaker's word within a layout; leaves *out alone when it returns false.
bool parse_speaker_word(const LayoutRow *layout, const char *word, SpeakerPosition *out);

// The channel a position plays on, on the device and in a file; -1 when
// the layout has no such speaker.
int device_channel_of(const LayoutRow *layout, SpeakerPosition position);
int file_channel_of(const LayoutRow *layout, SpeakerPosition position);

// The speaker after (step 1) or before (step -1) a position in the
// clockwise walk, round and round; a position the layout lacks starts it
// at the first.
SpeakerPosition walk_step(const LayoutRow *layout, SpeakerPosition from, int step);
// The walk's speakers in order, `channels` of them.
void walk_order(const LayoutRow *layout, SpeakerPosition *out);

// The Speaker choice's word: "all" for each in turn, else the speaker's
// word in the choice's layout (nullptr without a layout).
const char *speaker_choice_word(const NoiseChoice &choice);
// Sets choice's speaker from a word: "all", or a speaker's word in the
// choice's layout (without one, in any layout). Leaves it alone and
// returns false for any other word.
bool parse_speaker_choice(const char *word, NoiseChoice *choice);
// A speaker the layout lacks (a 7.1 side speaker on 5.1) becomes its front
// left.
void fit_speaker_to_layout(NoiseChoice *choice);
