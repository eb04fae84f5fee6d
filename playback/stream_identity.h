// Who is playing, as the sound server's mixers show it: the application's
// name, icon, id and role, and the stream's own name, on PulseAudio and on
// PipeWire's Pulse server alike. PortAudio reaches them through ALSA's
// pulse plugin, which offers no way to name anything; libpulse under it
// takes the application's properties from the environment when it
// connects, and the stream's name from the plugin's call that makes the
// stream.
#pragma once

// identify_audio_streams (playback.h) puts the application's name, icon,
// id and media role into PULSE_PROP and PULSE_PROP_OVERRIDE, beside
// whatever the user already has there: a property the user names in
// either (or in PULSE_PROP_<key> or PULSE_PROP_OVERRIDE_<key>) keeps the
// user's value. It changes the environment, so it must run before any
// thread starts: setenv beside another thread's getenv is a data race.
// Calling it again changes nothing.
#include "playback.h"

// The name (media.name) the next streams get, for the noise they play.
// Any thread; call it before each stream is opened (Pa_OpenStream).
// A media.name the user set in the environment is used instead. The
// environment is not touched.
void name_audio_stream(const char *media_name);
