#include "speakers.h"

#include <cstring>

#define N_(text) text

namespace {

const SpeakerRow SPEAKERS_5_1_ROWS[] = {
    {POSITION_FRONT_LEFT, "front-left", N_("Front left"), 0},
    {POSITION_FRONT_RIGHT, "front-right", N_("Front right"), 2},
    {POSITION_CENTER, "center", N_("Centre"), 1},
    {POSITION_LFE, "lfe", N_("Subwoofer (LFE)"), 5},
    {POSITION_REAR_LEFT, "surround-left", N_("Surround left"), 4},
    {POSITION_REAR_RIGHT, "surround-right", N_("Surround right"), 3},
};

const SpeakerRow SPEAKERS_7_1_ROWS[] = {
    {POSITION_FRONT_LEFT, "front-left", N_("Front left"), 0},
    {POSITION_FRONT_RIGHT, "front-right", N_("Front right"), 2},
    {POSITION_CENTER, "center", N_("Centre"), 1},
    {POSITION_LFE, "lfe", N_("Subwoofer (LFE)"), 7},
    {POSITION_SIDE_LEFT, "side-left", N_("Side left"), 6},
    {POSITION_SIDE_RIGHT, "side-right", N_("Side right"), 3},
    {POSITION_REAR_LEFT, "rear-left", N_("Rear left"), 5},
    {POSITION_REAR_RIGHT, "rear-right", N_("Rear right"), 4},
};

const SpeakerPosition ALSA_5_1[] = {POSITION_FRONT_LEFT, POSITION_FRONT_RIGHT, POSITION_REAR_LEFT,
                                    POSITION_REAR_RIGHT, POSITION_CENTER,      POSITION_LFE};
const SpeakerPosition ALSA_7_1[] = {POSITION_FRONT_LEFT, POSITION_FRONT_RIGHT, POSITION_REAR_LEFT,
                                    POSITION_REAR_RIGHT, POSITION_CENTER,      POSITION_LFE,
                                    POSITION_SIDE_LEFT,  POSITION_SIDE_RIGHT};
const SpeakerPosition FILE_5_1[] = {POSITION_FRONT_LEFT, POSITION_FRONT_RIGHT, POSITION_CENTER,
                                    POSITION_LFE,        POSITION_REAR_LEFT,   POSITION_REAR_RIGHT};
const SpeakerPosition FILE_7_1[] = {POSITION_FRONT_LEFT, POSITION_FRONT_RIGHT, POSITION_CENTER,
                                    POSITION_LFE,        POSITION_REAR_LEFT,   POSITION_REAR_RIGHT,
                                    POSITION_SIDE_LEFT,  POSITION_SIDE_RIGHT};

// WAVE_FORMAT_EXTENSIBLE's speaker bits: FL 0x1, FR 0x2, FC 0x4, LFE 0x8,
// BL 0x10, BR 0x20, SL 0x200, SR 0x400.
const LayoutRow LAYOUTS[] = {
    {SPEAKERS_5_1, "5.1", N_("5.1 surround"), 6, SPEAKERS_5_1_ROWS, ALSA_5_1, FILE_5_1, 0x3f},
    {SPEAKERS_7_1, "7.1", N_("7.1 surround"), 8, SPEAKERS_7_1_ROWS, ALSA_7_1, FILE_7_1, 0x63f},
};

int index_in(const SpeakerPosition *order, int count, SpeakerPosition position)
{
    for (int i = 0; i < count; ++i)
        if (order[i] == position)
            return i;
    return -1;
}

}  // namespace

const LayoutRow *speaker_layouts(size_t *count)
{
    *count = sizeof LAYOUTS / sizeof LAYOUTS[0];
    return LAYOUTS;
}

const LayoutRow *layout_row(NoiseSpeakers speakers)
{
    for (const LayoutRow &row : LAYOUTS)
        if (row.id == speakers)
            return &row;
    return nullptr;
}

const SpeakerRow *speaker_row(const LayoutRow *layout, SpeakerPosition position)
{
    if (layout == nullptr)
        return nullptr;
    for (int i = 0; i < layout->channels; ++i)
        if (layout->speakers[i].position == position)
            return &layout->speakers[i];
    return nullptr;
}

bool parse_speaker_word(const LayoutRow *layout, const char *word, SpeakerPosition *out)
{
    if (layout == nullptr || word == nullptr)
        return false;
    for (int i = 0; i < layout->channels; ++i)
        if (std::strcmp(layout->speakers[i].word, word) == 0) {
            *out = layout->speakers[i].position;
            return true;
        }
    return false;
}

int device_channel_of(const LayoutRow *layout, SpeakerPosition position)
{
    return layout == nullptr ? -1 : index_in(layout->device_order, layout->channels, position);
}

int file_channel_of(const LayoutRow *layout, SpeakerPosition position)
{
    return layout == nullptr ? -1 : index_in(layout->file_order, layout->channels, position);
}

void walk_order(const LayoutRow *layout, SpeakerPosition *out)
{
    for (int i = 0; i < layout->channels; ++i)
        out[layout->speakers[i].walk] = layout->speakers[i].position;
}

SpeakerPosition walk_step(const LayoutRow *layout, SpeakerPosition from, int step)
{
    SpeakerPosition order[8];
    walk_order(layout, order);
    const int n = layout->channels;
    const int at = index_in(order, n, from);
    if (at < 0)
        return order[0];
    return order[((at + step) % n + n) % n];
}

const char *speaker_choice_word(const NoiseChoice &choice)
{
    const LayoutRow *layout = layout_row(choice.speakers);
    if (layout == nullptr)
        return nullptr;
    if (choice.each_in_turn)
        return "all";
    const SpeakerRow *row = speaker_row(layout, choice.speaker);
    return row != nullptr ? row->word : nullptr;
}

bool parse_speaker_choice(const char *word, NoiseChoice *choice)
{
    if (word != nullptr && std::strcmp(word, "all") == 0) {
        choice->each_in_turn = true;
        return true;
    }
    const LayoutRow *layout = layout_row(choice->speakers);
    SpeakerPosition position = POSITION_FRONT_LEFT;
    bool found = parse_speaker_word(layout, word, &position);
    for (size_t i = 0; layout == nullptr && !found && i < sizeof LAYOUTS / sizeof LAYOUTS[0]; ++i)
        found = parse_speaker_word(&LAYOUTS[i], word, &position);
    if (!found)
        return false;
    choice->speaker = position;
    choice->each_in_turn = false;
    return true;
}

void fit_speaker_to_layout(NoiseChoice *choice)
{
    const LayoutRow *layout = layout_row(choice->speakers);
    if (layout != nullptr && speaker_row(layout, choice->speaker) == nullptr)
        choice->speaker = POSITION_FRONT_LEFT;
}
