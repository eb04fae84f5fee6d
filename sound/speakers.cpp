/*
 * Finds a layout's speakers by scanning its row, and reads or words the speaker part of a
 * NoiseChoice. The channel lookups go through speaker_row, which turns away a null layout or one
 * that isn't one-speaker, so they answer -1 there. walk_order and walk_step make no such check and
 * need a real layout. A choice's speakers must be set before its word is parsed, because the word
 * is looked up in that layout.
 */
#include "speakers.h"

#include <cstring>
#include <set>

namespace {

const LayoutRow *one_speaker_row(NoiseSpeakers speakers)
{
    const LayoutRow *layout = layout_row(speakers);
    return layout != nullptr && layout->one_speaker ? layout : nullptr;
}

}  // namespace

bool one_speaker_layout(NoiseSpeakers speakers)
{
    return one_speaker_row(speakers) != nullptr;
}

const SpeakerRow *speaker_row(const LayoutRow *layout, SpeakerPosition position)
{
    if (layout == nullptr || !layout->one_speaker)
        return nullptr;
    for (int i = 0; i < layout->channels; ++i)
        if (layout->speakers[i].position == position)
            return &layout->speakers[i];
    return nullptr;
}

bool parse_speaker_word(const LayoutRow *layout, const char *word, SpeakerPosition *out)
{
    // The one_speaker test must come before the loop: the stereo rows have a null word, which
    // strcmp may not be given.
    if (layout == nullptr || !layout->one_speaker || word == nullptr)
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
    const SpeakerRow *row = speaker_row(layout, position);
    return row != nullptr ? static_cast<int>(row - layout->speakers) : -1;
}

int file_channel_of(const LayoutRow *layout, SpeakerPosition position)
{
    const SpeakerRow *row = speaker_row(layout, position);
    return row != nullptr ? row->file_channel : -1;
}

void walk_order(const LayoutRow *layout, SpeakerPosition *out)
{
    // The walk numbers must be 0 to channels - 1, once each, or a slot of out stays unwritten.
    for (int i = 0; i < layout->channels; ++i)
        out[layout->speakers[i].walk] = layout->speakers[i].position;
}

float turn_gain(uint64_t at, uint64_t turn_frames, uint32_t fade)
{
    // Needs at < turn_frames, or the unsigned subtraction wraps. With 1000 frames and a fade of
    // 100, frame 50 gives 50/100 = 0.5, frame 100 gives 1 and frame 999 gives 0.
    const uint64_t left = turn_frames - 1 - at;
    const uint64_t edge = at < left ? at : left;
    return fade == 0 || edge >= fade ? 1.0f : static_cast<float>(edge) / static_cast<float>(fade);
}

SpeakerPosition walk_step(const LayoutRow *layout, SpeakerPosition from, int step)
{
    SpeakerPosition order[8];
    walk_order(layout, order);
    const int n = layout->channels;
    int at = -1;
    for (int i = 0; i < n; ++i)
        if (order[i] == from)
            at = i;
    if (at < 0)
        return order[0];
    // Adding n lifts the negative remainder C++ gives: in 5.1, step -1 from place 0 is -1 % 6 =
    // -1, then 5, the LFE.
    return order[((at + step) % n + n) % n];
}

const char *speaker_choice_word(const NoiseChoice &choice)
{
    const LayoutRow *layout = one_speaker_row(choice.speakers);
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
    const LayoutRow *layout = one_speaker_row(choice->speakers);
    SpeakerPosition position = POSITION_FRONT_LEFT;
    // Returns false at once for a null layout; the loop below then tries every layout, and the
    // first match stands.
    bool found = parse_speaker_word(layout, word, &position);
    if (layout == nullptr)
        for (const LayoutRow &row : layout_rows())
            found = found || parse_speaker_word(&row, word, &position);
    if (!found)
        return false;
    choice->speaker = position;
    choice->each_in_turn = false;
    return true;
}

void fit_speaker_to_layout(NoiseChoice *choice)
{
    const LayoutRow *layout = one_speaker_row(choice->speakers);
    if (layout != nullptr && speaker_row(layout, choice->speaker) == nullptr)
        choice->speaker = POSITION_FRONT_LEFT;
}

std::string speaker_words(const LayoutRow *only, const char *between, const char *last)
{
    std::vector<std::string> words;
    // 5.1 and 7.1 share words such as front-left; the set drops the repeat while the vector keeps
    // row order.
    std::set<std::string> seen;
    for (const LayoutRow &layout : layout_rows())
        for (int c = 0; layout.one_speaker && (only == nullptr || only == &layout) && c < layout.channels; ++c)
            if (seen.insert(layout.speakers[c].word).second)
                words.push_back(layout.speakers[c].word);
    words.push_back("all");
    std::string text;
    for (size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == words.size() ? last : between) + words[i];
    return text;
}
