// What the program keeps between runs: the level, Repeat, the sleep timer
// and what plays (the noise, the speakers, the band). A missing, corrupt or unwritable settings file never stops the
// program and prints nothing; what cannot be read takes its default.
#pragma once

#include "source.h"

constexpr double LEVEL_MIN_DB = -60.0;
constexpr double LEVEL_MAX_DB = 0.0;
// For the noise GenNoise makes, -20 dBFS RMS, the level studios calibrate
// speakers at, with the peaks near -6 dBFS: nothing clips.
constexpr double LEVEL_DEFAULT_DB = -22.0;

constexpr unsigned TIMER_MAX_MINUTES = 720;

// Each speaker's turn when a layout's speakers play in turn.
constexpr unsigned TURN_MIN_SECONDS = 1;
constexpr unsigned TURN_MAX_SECONDS = 600;
constexpr unsigned TURN_DEFAULT_SECONDS = 5;

struct Settings {
    double level_db = LEVEL_DEFAULT_DB;
    bool repeat = false;
    unsigned timer_minutes = 0;  // 0: no timer
    NoiseChoice choice;          // the noise file on both speakers, full range
    unsigned turn_seconds = TURN_DEFAULT_SECONDS;
    bool noise_kept = false;     // the file named a noise this release knows
};

// The kept settings; each that is missing or unreadable has its default, and
// one out of range is brought into it.
Settings load_settings(void);

// Keeps them for the next run. Returns whether they were written.
bool save_settings(const Settings &settings);
