// The audio libraries are loaded on first use (audio_libraries.cpp).
#pragma once

#include <cstdint>

// Loads PortAudio and the libraries under it now, so that the first PLAY
// does not wait for them. Safe from any thread, and again.
void load_audio_libraries(void);

// Tries again to load any of them that could not be loaded before (it may
// have been installed since). Any thread.
void reload_failed_audio_libraries(void);

// The rate of the sound server's default sink (PulseAudio, or PipeWire's
// Pulse server), asked within timeout_ms; 0 where no server answers.
// Starts no server. Any thread.
uint32_t default_sink_rate(int timeout_ms);
