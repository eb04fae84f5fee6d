// The audio libraries are loaded on first use (audio_libraries.cpp).
#pragma once

#include "playback.h"  // load_audio_libraries

#include <cstdint>

// Tries again to load any of them that could not be loaded before (it may
// have been installed since). Any thread.
void reload_failed_audio_libraries(void);

// The rate of the sound server's default sink (PulseAudio, or PipeWire's
// Pulse server), asked within timeout_ms; 0 where no server answers.
// Starts no server. Any thread.
uint32_t default_sink_rate(int timeout_ms);
