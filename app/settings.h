// What the program keeps between runs: the level, Repeat, the sleep timer
// and what plays (the noise, the speakers, the band), in GSettings under the
// schema net.pinknoisegen.PinkNoise. A missing, damaged or unwritable store
// never stops the program and prints nothing; what cannot be read takes its
// default.
#pragma once

#include "shape.h"
#include "source.h"

#include <gio/gio.h>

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

// The schema's keys, named once.
#define SETTING_LEVEL "level"
#define SETTING_REPEAT "repeat"
#define SETTING_TIMER "timer-minutes"
#define SETTING_NOISE "noise"
#define SETTING_SPEAKERS "speakers"
#define SETTING_BAND "band"
#define SETTING_SPEAKER "speaker"
#define SETTING_TURN "turn-seconds"
#define SETTING_SLOPE "slope"
#define SETTING_SHAPE "shape"
#define SETTING_DRIFT "drift"

struct Settings {
    double level_db = LEVEL_DEFAULT_DB;
    bool repeat = false;
    unsigned timer_minutes = 0;  // 0: no timer
    NoiseChoice choice;          // the noise file on both speakers, full range
    unsigned turn_seconds = TURN_DEFAULT_SECONDS;
    bool noise_kept = false;     // the store names a noise this release knows
    double slope_db = 0;                // the sloped noise's, -6..+6 on the half-dB grid
    double shape_db[SHAPE_BANDS] = {};  // the octaves' gains, -12..+12 on the half-dB grid
    double drift_db = 0;                // 0 (off) to DRIFT_LIMIT_DB
};

constexpr double SLOPE_LIMIT_DB = 6.0;

// On the half-dB grid within +-SLOPE_LIMIT_DB; from 0 to DRIFT_LIMIT_DB.
// NaN is neither.
bool slope_allowed(double db);
bool drift_allowed(double db);

// The store: dconf where it answers, else GLib's key file in the program's
// own configuration folder. The settings.ini of earlier releases is moved
// into it once. Null only when the schema is found nowhere.
GSettings *open_settings(void);

// Each kept value, checked: one missing, out of range, of another type or
// naming what this release does not know has its default.
Settings read_settings(GSettings *settings);

// open_settings and read_settings at once, for --export.
Settings load_settings(void);

// Writes one value (a floating one is taken) when it differs from the
// kept one. Does nothing without a store.
void keep_setting(GSettings *settings, const char *key, GVariant *value);
