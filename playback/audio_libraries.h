// The audio libraries are loaded on first use (audio_libraries.cpp).
#pragma once

// Loads PortAudio and the libraries under it now, so that the first PLAY
// does not wait for them. Safe from any thread, and again.
void load_audio_libraries(void);
