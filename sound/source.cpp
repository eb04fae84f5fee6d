#include "source.h"

#include "speakers.h"

#include <cmath>
#include <cstring>

namespace {

const char *const COLOUR_NAMES[] = {"file", "pink", "brown", "white"};
const char *const SPEAKERS_NAMES[] = {"both", "left", "right", "wide", "5.1", "7.1"};
const char *const BAND_NAMES[] = {"full", "speaker", "sub"};

template <size_t N> const char *name_of(const char *const (&names)[N], int value)
{
    if (value < 0 || static_cast<size_t>(value) >= N)
        return nullptr;
    return names[value];
}

template <size_t N> int index_of(const char *const (&names)[N], const char *name)
{
    if (name == nullptr)
        return -1;
    for (size_t i = 0; i < N; ++i)
        if (std::strcmp(names[i], name) == 0)
            return static_cast<int>(i);
    return -1;
}

}  // namespace

const char *noise_colour_name(NoiseColour c)
{
    return name_of(COLOUR_NAMES, c);
}

bool parse_noise_colour(const char *name, NoiseColour *out)
{
    const int i = index_of(COLOUR_NAMES, name);
    if (i < 0)
        return false;
    *out = static_cast<NoiseColour>(i);
    return true;
}

const char *noise_speakers_name(NoiseSpeakers s)
{
    return name_of(SPEAKERS_NAMES, s);
}

bool parse_noise_speakers(const char *name, NoiseSpeakers *out)
{
    const int i = index_of(SPEAKERS_NAMES, name);
    if (i < 0)
        return false;
    *out = static_cast<NoiseSpeakers>(i);
    return true;
}

const char *noise_band_name(NoiseBand b)
{
    return name_of(BAND_NAMES, b);
}

bool parse_noise_band(const char *name, NoiseBand *out)
{
    const int i = index_of(BAND_NAMES, name);
    if (i < 0)
        return false;
    *out = static_cast<NoiseBand>(i);
    return true;
}

int noise_channels(NoiseSpeakers s)
{
    const LayoutRow *layout = layout_row(s);
    if (layout != nullptr)
        return layout->channels;
    return s == SPEAKERS_BOTH ? 1 : 2;
}

double noise_rms_linear(void)
{
    return std::pow(10.0, NOISE_RMS_DBFS / 20.0);
}
