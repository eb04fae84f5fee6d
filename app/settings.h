// What the program keeps between runs: the level. A missing, corrupt or
// unwritable settings file never stops the program and prints nothing; the
// level is then 0 dB.
#pragma once

constexpr double LEVEL_MIN_DB = -60.0;
constexpr double LEVEL_MAX_DB = 0.0;

// The kept level, or 0 dB.
double load_level_db(void);

// Keeps the level for the next run. Returns whether it was written.
bool save_level_db(double db);
