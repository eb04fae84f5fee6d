// GLib's key file backend writes and syncs its whole file in each write,
// on the caller's thread. This backend stands in front of one: what is set
// reads back at once from memory, and a worker thread of its own writes it
// to the file, in the order it was set. Changes made to the file from
// outside (gsettings set) are followed as before.
#pragma once

#include <gio/gio.h>

// The key file at path, for the keys of schema. Null when its worker
// cannot start.
GSettingsBackend *key_file_writer_new(const char *path, GSettingsSchema *schema);

// Waits until what was set through settings is in its file, at most
// timeout_ms (without a bound when negative); true when it is. Settings
// kept elsewhere are true at once.
bool key_file_writer_wait(GSettings *settings, gint64 timeout_ms);
