// Holding off suspend while the noise plays, without ever waiting on the
// desktop: the request goes out asynchronously to the GNOME session
// manager, or to the desktop portal where there is none, and its answer is
// applied whenever it comes: kept while still wanted, given back at once
// if playback has ended meanwhile.
#pragma once

#include <gio/gio.h>

#include <cstdint>

struct Inhibit;

// On bus, for the application app_id. Never fails; without a session
// manager or portal the requests simply find no one.
Inhibit *start_inhibit(GDBusConnection *bus, const char *app_id);

// Whether suspend should be held off now. toplevel is the window's X id
// (0 elsewhere), reason the sentence the desktop may show.
void inhibit_want(Inhibit *inhibit, bool wanted, uint32_t toplevel, const char *reason);

// Whether an inhibit is held now (for tests and the console of a test).
bool inhibit_held(const Inhibit *inhibit);

// Gives back what is held and lets go; an answer still on its way is given
// back when it comes. Accepts null.
void stop_inhibit(Inhibit *inhibit);
