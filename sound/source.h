// What a noise is: where its samples come from (the noise file or one of
// the endless colours), which speakers it plays on and which band of it is
// heard. Plain values, shared by the player, the export and the settings.
#pragma once

// NOISE_SMPTE is the SMPTE ST 2095-1 reference pink (smpte.h).
enum NoiseColour { NOISE_FILE = 0, NOISE_PINK, NOISE_BROWN, NOISE_WHITE, NOISE_SMPTE, NOISE_BLUE, NOISE_VIOLET,
                   NOISE_SLOPE };
enum NoiseSpeakers { SPEAKERS_BOTH = 0, SPEAKERS_LEFT, SPEAKERS_RIGHT, SPEAKERS_WIDE, SPEAKERS_5_1, SPEAKERS_7_1 };
// BAND_SPEAKER is 500 Hz - 2 kHz, BAND_SUB is 20 - 80 Hz; then the octave
// bands, 31.5 Hz up, and the third-octave bands, 20 Hz up, in a row each
// (bands.h, OCTAVE_BANDS and THIRD_OCTAVE_BANDS).
enum NoiseBand { BAND_FULL = 0, BAND_SPEAKER, BAND_SUB, BAND_OCTAVE_FIRST, BAND_OCTAVE_LAST = BAND_OCTAVE_FIRST + 9,
                 BAND_THIRD_FIRST, BAND_THIRD_LAST = BAND_THIRD_FIRST + 30 };

// Where a speaker of a surround layout stands (speakers.h has the rows).
// Rear is behind the listener, side beside; 5.1's surrounds are the rear
// pair, as ALSA, WAV and FLAC place them.
enum SpeakerPosition {
    POSITION_FRONT_LEFT = 0,
    POSITION_FRONT_RIGHT,
    POSITION_CENTER,
    POSITION_LFE,
    POSITION_REAR_LEFT,
    POSITION_REAR_RIGHT,
    POSITION_SIDE_LEFT,
    POSITION_SIDE_RIGHT,
};

struct NoiseChoice {
    NoiseColour noise = NOISE_FILE;
    NoiseSpeakers speakers = SPEAKERS_BOTH;
    NoiseBand band = BAND_FULL;
    // With a surround layout: the one speaker that plays, or each in turn.
    SpeakerPosition speaker = POSITION_FRONT_LEFT;
    bool each_in_turn = false;
};

// The names used in the settings file and on the command line, each its
// row's word (tables.h): "file", "pink", "brown", "white", "smpte"; "both",
// "left", "right", "wide", "5.1", "7.1"; "full", "speaker", "sub", "octave-31.5" ...
// "octave-16000", "third-20" ... "third-20000". A parse takes exactly these
// (case matters) and leaves *out alone when it returns false. An id without
// a row has the name nullptr.
const char *noise_colour_name(NoiseColour c);
bool parse_noise_colour(const char *name, NoiseColour *out);
const char *noise_speakers_name(NoiseSpeakers s);
bool parse_noise_speakers(const char *name, NoiseSpeakers *out);
const char *noise_band_name(NoiseBand b);
bool parse_noise_band(const char *name, NoiseBand *out);

// Channels a choice plays on, from its layout's row: 1 for SPEAKERS_BOTH
// (the same signal on every speaker), else 2 (left or right alone, with
// silence on the other side, or two independent generators for wide); 0
// for an id without a row.
int noise_channels(NoiseSpeakers s);

// The loudness every endless noise is made at, the same as GenNoise's file:
// +2.0 dBFS RMS, that is a linear RMS of 10^(2/20) against a full scale of 1.
constexpr double NOISE_RMS_DBFS = 2.0;
// The same as a linear RMS.
double noise_rms_linear(void);
