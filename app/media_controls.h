// The desktop's media controls: an MPRIS 2 player on the session bus
// (org.mpris.MediaPlayer2 and org.mpris.MediaPlayer2.Player), so that media
// keys, the top bar's player, the lock screen and playerctl reach the
// program. Every method call is answered at once; the action it asks for
// runs afterwards from the main loop, through the same hooks the window's
// buttons use.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <string>

enum MediaStatus { MEDIA_STOPPED, MEDIA_PLAYING, MEDIA_PAUSED };

// What the bus shows, read through the hooks whenever it may have changed.
struct MediaState {
    MediaStatus status = MEDIA_STOPPED;
    bool can_play = false;    // PLAY would start (or resume) now
    bool can_pause = false;   // something plays that Pause would hold
    bool can_stop = false;    // STOP would end something
    int64_t length_us = 0;    // the noise file's length, 0 when unknown
    int64_t position_us = 0;  // within the current pass
    std::string url;          // file:// URL of the noise file, "" when there is none
    std::string title;        // "Real_pink_noise.wav"
};

// The actions, run on the main thread from an idle source after the call
// has been answered. data is MediaControlsHooks::data.
struct MediaControlsHooks {
    void (*play)(void *data) = nullptr;        // from stopped: as PLAY; from paused: resume
    void (*pause)(void *data) = nullptr;       // hold a playing playback
    void (*play_pause)(void *data) = nullptr;
    void (*stop)(void *data) = nullptr;        // as STOP
    void (*raise)(void *data) = nullptr;       // present the window
    void (*quit)(void *data) = nullptr;        // close the window
    MediaState (*state)(void *data) = nullptr;
    void *data = nullptr;
};

struct MediaControls;

// Exports the player on bus and owns org.mpris.MediaPlayer2.pinknoise, or
// org.mpris.MediaPlayer2.pinknoise.instance<pid> when another copy has it.
// identity is the window's title; desktop_entry the entry's name without
// ".desktop". Returns null (and says nothing) when the objects cannot be
// exported; the program then goes on without media controls.
MediaControls *start_media_controls(GDBusConnection *bus, const char *identity, const char *desktop_entry,
                                    const MediaControlsHooks &hooks);

// Reads the state again and emits PropertiesChanged for what differs from
// what the bus last saw. Call it whenever playback starts, pauses, resumes
// or ends, and when the noise file changes.
void media_controls_changed(MediaControls *controls);

// The bus name it owns now, or "" (for tests and the console of a test).
std::string media_controls_bus_name(const MediaControls *controls);

// Unexports the objects and releases the name. Accepts null.
void stop_media_controls(MediaControls *controls);
