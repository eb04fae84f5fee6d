#include "folder.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cstring>

static bool enter_made_folder(const gchar *path)
{
    return g_mkdir_with_parents(path, 0755) == 0 && g_chdir(path) == 0;
}

// The music folder the user's settings name, or ~/Music. GLib finds home
// in the password database when HOME is unset.
static gchar *music_folder(void)
{
    const gchar *music = g_get_user_special_dir(G_USER_DIRECTORY_MUSIC);
    // Without a configured music folder GLib answers with home itself.
    if (music != nullptr && std::strcmp(music, g_get_home_dir()) != 0)
        return g_strdup(music);
    return g_build_filename(g_get_home_dir(), "Music", nullptr);
}

void enter_desktop_folder(void)
{
    gchar *music = music_folder();
    gchar *ours = g_build_filename(music, "Pink Noise", nullptr);
    gchar *fallback = g_build_filename(g_get_user_data_dir(), "pinknoise", nullptr);
    if (!enter_made_folder(ours))
        enter_made_folder(fallback);
    g_free(fallback);
    g_free(ours);
    g_free(music);
}
