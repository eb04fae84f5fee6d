// The desktop's media controls: an MPRIS 2 player on the session bus
// (org.mpris.MediaPlayer2 and org.mpris.MediaPlayer2.Player), so that media
// keys, the top bar's player, the lock screen and playerctl reach the
// program. Every method call is answered at once; the action it asks for
// runs afterwards from the main loop: the application's own actions, which
// the window's buttons use too, and whose enabled flags are CanPlay and
// CanPause.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <string>

enum MediaStatus { MEDIA_STOPPED, MEDIA_PLAYING, MEDIA_PAUSED };

// What the bus shows of playback, read through the hook; what may be done
// is read from the actions.
struct MediaState {
    MediaStatus status = MEDIA_STOPPED;
    int64_t length_us = 0;    // the track's length, 0 when unknown or endless
    int64_t position_us = 0;  // within the current pass
    std::string url;          // file:// URL of the noise file, "" when there is none
    std::string title;        // "Real_pink_noise.wav"
};

// The state is read from what the program already knows (no file is
// opened for it), with the position as it stands.
struct MediaControlsHooks {
    MediaState (*state)(void *data) = nullptr;
    void *data = nullptr;
};

// The actions the controls reach, in the group they are given:
//   play (from stopped: as PLAY; from paused: resume; during STOP: after it),
//   pause (boolean state; Pause sets it), play-pause, stop, raise, quit,
//   repeat (boolean state: LoopStatus), level (dB, double state: Volume).

struct MediaControls;

// Exports the player on bus and owns org.mpris.MediaPlayer2.pinknoise, or
// org.mpris.MediaPlayer2.pinknoise.instance<pid> when another copy has it.
// identity is the window's title; desktop_entry the entry's name without
// ".desktop". Returns null (and says nothing) when the objects cannot be
// exported; the program then goes on without media controls.
MediaControls *start_media_controls(GDBusConnection *bus, const char *identity, const char *desktop_entry,
                                    GActionGroup *actions, const MediaControlsHooks &hooks);

// Reads the state and the actions again and emits PropertiesChanged for
// what differs from what the bus last saw. Call it after every change of
// the program's state.
void media_controls_changed(MediaControls *controls);

// The bus name it owns now, or "" (for tests and the console of a test).
std::string media_controls_bus_name(const MediaControls *controls);

// Unexports the objects and releases the name. Accepts null.
void stop_media_controls(MediaControls *controls);
