// Standard error without the audio library's own noise. PortAudio's ALSA
// layer prints "Expression '...' failed in 'src/hostapi/alsa/...'" for
// every call that fails when a device or the sound server goes away; the
// program's own console line already says what failed, and the library
// offers no way to silence them. So standard error goes through a pipe, and
// a thread of its own passes every other line on, whole and in order.
#pragma once

#include <cstddef>

// Whether a line (without its line feed) is one of the audio library's
// messages about its own failed expressions.
bool is_audio_library_chatter(const char *line, size_t length);

// Puts the filter in place on descriptor 2. Returns false, leaving standard
// error as it was, when the pipe or the thread cannot be had.
bool filter_standard_error(void);

// Puts descriptor 2 back and passes on what is still in the pipe, waiting
// at most timeout_ms for a standard error that does not drain.
void finish_standard_error(int timeout_ms);
