// Every sentence the window shows, made from an outcome and what came with
// it, in the user's language. Plain sentences: no codes, no console
// prefixes. Folders are given as the system names them (bytes) and shown
// as the user's file names are shown.
#pragma once

#include "levels.h"
#include "noise.h"
#include "playback.h"
#include "portrait.h"
#include "render.h"
#include "tables.h"

#include <cstdint>
#include <string>

// "m:ss" for a number of frames at a rate.
std::string format_clock(uint64_t frames, uint32_t rate);

// "m:ss", or "h:mm:ss" from an hour on, for long spans (timers, all passes).
std::string format_duration(uint64_t frames, uint32_t rate);

// "m:ss / m:ss", the position and the length.
std::string format_position(uint64_t played, uint64_t total, uint32_t rate);

// The position as the window shows it: the time, and the pass when Repeat
// is on or has been, and whether it is paused.
std::string describe_position(const PlaybackProgress &progress);

// At start: what stands at the noise file's name.
std::string describe_start(const std::string &folder, const NoiseFileProbe &probe);

std::string describe_saving(void);
std::string describe_saved(const std::string &folder, uint64_t samples, const NoiseLevels &levels);
std::string describe_save_failure(const std::string &folder, const NoiseWriteReport &report, bool previous_kept);

// What plays, as the window names it: "Brown, endless, speaker check,
// 500 Hz – 2 kHz, wide stereo"; describe_where is the band and speakers
// alone (", …", or "" for full range on both).
std::string describe_noise(const NoiseChoice &choice);
std::string describe_where(const NoiseChoice &choice);
// A band as the Band box lists it, in the user's words and numbers: "Full
// range", "1.25 kHz third-octave"; and the sub-list a series of bands is
// listed in: "Octave bands", "Third-octave bands".
std::string describe_band(const BandRow &row);
std::string describe_band_series(int fraction);

std::string describe_playing(const NoiseChoice &choice);
// Why suspend is held off, as the desktop may show it: the noise named.
std::string describe_inhibit_reason(const NoiseChoice &choice);

// What the spectrum picture shows, for a screen reader: "Brown, endless:
// −6.02 dB per octave from 25 Hz to 16 kHz, within 0.3 dB".
std::string describe_spectrum(const NoisePortrait &portrait);
// The octaves' gains that are not 0, in order: "+6 dB at 31.5 Hz, −3 dB at
// 1 kHz"; "flat" when none is.
std::string describe_shape(const double *gains_db);
std::string describe_paused(const PlaybackProgress &progress);
std::string describe_stopping(void);
std::string describe_not_answering(void);
std::string describe_played(const std::string &folder, const PlaybackReport &report);

// Save As: under way, done (where, how long, its levels) or not done.
std::string describe_exporting(const ExportRequest &request);
std::string describe_exported(const ExportRequest &request, const ExportReport &report);

// What the level makes of the file's levels: "Heard at -20.0 dBFS RMS
// (-17.0 dB AES), peaks -5.7 dBFS", and what clips when something would.
std::string describe_heard(const NoiseLevels &levels, double level_db);

// The sleep timer's time left, "29:58 left", or "" without a timer.
std::string describe_timer_left(int64_t frames_left, uint32_t rate);
