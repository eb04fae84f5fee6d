#include "settings.h"

#include "speakers.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cmath>
#include <unistd.h>

// The group and key names are what earlier releases wrote: renaming one
// would lose every user's setting.
static const char GROUP[] = "playback";
static const char LEVEL_KEY[] = "level_db";
static const char REPEAT_KEY[] = "repeat";
static const char TIMER_KEY[] = "timer_minutes";
static const char NOISE_KEY[] = "noise";
static const char SPEAKERS_KEY[] = "speakers";
static const char BAND_KEY[] = "band";
static const char SPEAKER_KEY[] = "speaker";
static const char TURN_KEY[] = "turn_seconds";

// ~/.config/pinknoise/settings.ini, or wherever XDG_CONFIG_HOME says.
static gchar *settings_path(void)
{
    return g_build_filename(g_get_user_config_dir(), "pinknoise", "settings.ini", nullptr);
}

static double read_level(GKeyFile *file)
{
    GError *error = nullptr;
    double db = g_key_file_get_double(file, GROUP, LEVEL_KEY, &error);
    const bool readable = error == nullptr && std::isfinite(db);
    g_clear_error(&error);
    if (!readable)
        return LEVEL_DEFAULT_DB;
    return db < LEVEL_MIN_DB ? LEVEL_MIN_DB : db > LEVEL_MAX_DB ? LEVEL_MAX_DB : db;
}

static bool read_repeat(GKeyFile *file)
{
    GError *error = nullptr;
    const gboolean repeat = g_key_file_get_boolean(file, GROUP, REPEAT_KEY, &error);
    const bool readable = error == nullptr;
    g_clear_error(&error);
    return readable && repeat;
}

static unsigned read_turn(GKeyFile *file)
{
    GError *error = nullptr;
    const gint64 seconds = g_key_file_get_int64(file, GROUP, TURN_KEY, &error);
    const bool readable = error == nullptr;
    g_clear_error(&error);
    if (!readable)
        return TURN_DEFAULT_SECONDS;
    return seconds < TURN_MIN_SECONDS   ? TURN_MIN_SECONDS
           : seconds > TURN_MAX_SECONDS ? TURN_MAX_SECONDS
                                        : static_cast<unsigned>(seconds);
}

static unsigned read_timer(GKeyFile *file)
{
    GError *error = nullptr;
    const gint64 minutes = g_key_file_get_int64(file, GROUP, TIMER_KEY, &error);
    const bool readable = error == nullptr;
    g_clear_error(&error);
    if (!readable || minutes < 0)
        return 0;
    return minutes > TIMER_MAX_MINUTES ? TIMER_MAX_MINUTES : static_cast<unsigned>(minutes);
}

// A name this release does not know (a later one's, or damage) gives the default.
static NoiseChoice read_choice(GKeyFile *file, bool *noise_kept)
{
    NoiseChoice choice;
    gchar *noise = g_key_file_get_string(file, GROUP, NOISE_KEY, nullptr);
    gchar *speakers = g_key_file_get_string(file, GROUP, SPEAKERS_KEY, nullptr);
    gchar *band = g_key_file_get_string(file, GROUP, BAND_KEY, nullptr);
    *noise_kept = noise != nullptr && parse_noise_colour(noise, &choice.noise);
    if (speakers != nullptr)
        parse_noise_speakers(speakers, &choice.speakers);
    gchar *speaker = g_key_file_get_string(file, GROUP, SPEAKER_KEY, nullptr);
    if (speaker != nullptr)
        parse_speaker_choice(speaker, &choice);
    fit_speaker_to_layout(&choice);
    g_free(speaker);
    if (band != nullptr)
        parse_noise_band(band, &choice.band);
    g_free(noise);
    g_free(speakers);
    g_free(band);
    return choice;
}

Settings load_settings(void)
{
    Settings settings;
    gchar *path = settings_path();
    GKeyFile *file = g_key_file_new();
    if (g_key_file_load_from_file(file, path, G_KEY_FILE_NONE, nullptr)) {
        settings.level_db = read_level(file);
        settings.repeat = read_repeat(file);
        settings.timer_minutes = read_timer(file);
        settings.turn_seconds = read_turn(file);
        settings.choice = read_choice(file, &settings.noise_kept);
    }
    g_key_file_free(file);
    g_free(path);
    return settings;
}

// Whole or not at all, but never synced: this runs on the main thread, and
// on a slow disk GLib's own replace (two syncs) held the window up after
// every change of the level. A file lost to a power cut only brings
// back the defaults. The temporary name is the process's own, since copies
// of the program may keep their settings at the same moment.
static bool replace_file(const gchar *path, const gchar *contents, gsize length)
{
    gchar *temporary = g_strdup_printf("%s.%ld.new", path, static_cast<long>(getpid()));
    const bool replaced = g_file_set_contents_full(temporary, contents, static_cast<gssize>(length),
                                                   G_FILE_SET_CONTENTS_NONE, 0666, nullptr) &&
                          g_rename(temporary, path) == 0;
    if (!replaced)
        g_unlink(temporary);
    g_free(temporary);
    return replaced;
}

bool save_settings(const Settings &settings)
{
    gchar *path = settings_path();
    gchar *folder = g_path_get_dirname(path);
    GKeyFile *file = g_key_file_new();
    g_key_file_set_double(file, GROUP, LEVEL_KEY, settings.level_db);
    g_key_file_set_boolean(file, GROUP, REPEAT_KEY, settings.repeat);
    g_key_file_set_int64(file, GROUP, TIMER_KEY, settings.timer_minutes);
    g_key_file_set_string(file, GROUP, NOISE_KEY, noise_colour_name(settings.choice.noise));
    g_key_file_set_string(file, GROUP, SPEAKERS_KEY, noise_speakers_name(settings.choice.speakers));
    g_key_file_set_string(file, GROUP, BAND_KEY, noise_band_name(settings.choice.band));
    if (speaker_choice_word(settings.choice) != nullptr)
        g_key_file_set_string(file, GROUP, SPEAKER_KEY, speaker_choice_word(settings.choice));
    g_key_file_set_int64(file, GROUP, TURN_KEY, settings.turn_seconds);
    gsize length = 0;
    gchar *contents = g_key_file_to_data(file, &length, nullptr);
    const bool saved = g_mkdir_with_parents(folder, 0700) == 0 && replace_file(path, contents, length);
    g_free(contents);
    g_key_file_free(file);
    g_free(folder);
    g_free(path);
    return saved;
}
