#include "settings.h"

#include <glib.h>

#include <cmath>

static const char GROUP[] = "playback";
static const char KEY[] = "level_db";

// ~/.config/pinknoise/settings.ini, or wherever XDG_CONFIG_HOME says.
static gchar *settings_path(void)
{
    return g_build_filename(g_get_user_config_dir(), "pinknoise", "settings.ini", nullptr);
}

double load_level_db(void)
{
    gchar *path = settings_path();
    GKeyFile *file = g_key_file_new();
    GError *error = nullptr;
    double db = 0.0;
    if (g_key_file_load_from_file(file, path, G_KEY_FILE_NONE, &error))
        db = g_key_file_get_double(file, GROUP, KEY, &error);
    if (error != nullptr || !std::isfinite(db) || db < LEVEL_MIN_DB || db > LEVEL_MAX_DB)
        db = 0.0;
    g_clear_error(&error);
    g_key_file_free(file);
    g_free(path);
    return db;
}

bool save_level_db(double db)
{
    gchar *path = settings_path();
    gchar *folder = g_path_get_dirname(path);
    GKeyFile *file = g_key_file_new();
    g_key_file_set_double(file, GROUP, KEY, db);
    bool saved = g_mkdir_with_parents(folder, 0700) == 0 && g_key_file_save_to_file(file, path, nullptr);
    g_key_file_free(file);
    g_free(folder);
    g_free(path);
    return saved;
}
