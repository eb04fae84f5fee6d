// Every sentence the window's status line shows, made from a result and
// what came with it. Plain sentences: no codes, no console prefixes.
#pragma once

#include "levels.h"
#include "noise.h"
#include "playback.h"

#include <cstdint>
#include <string>

// "m:ss" for a number of frames at a rate.
std::string format_clock(uint64_t frames, uint32_t rate);

// "m:ss / m:ss", the position and the length.
std::string format_position(uint64_t played, uint64_t total, uint32_t rate);

// At start: the file in the folder and its length, or that there is none
// yet (seconds < 0).
std::string describe_start(const std::string &folder, double seconds);

std::string describe_saved(const std::string &folder, uint64_t samples, const NoiseLevels &levels);
std::string describe_save_failure(const std::string &folder, const NoiseWriteReport &report, bool previous_kept);

std::string describe_playing(void);
std::string describe_stopping(void);
std::string describe_played(const std::string &folder, const PlaybackReport &report);
