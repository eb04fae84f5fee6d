#include "settings.h"

#include "smpte.h"
#include "speakers.h"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>
#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The SMPTE reference plays its standard's samples at the default Level.
static_assert(LEVEL_DEFAULT_DB == SMPTE_UNITY_LEVEL_DB, "the SMPTE reference is made for the default Level");

static const char SCHEMA_ID[] = "net.pinknoisegen.PinkNoise";
static const char MOVED_KEY[] = "settings-ini-moved";

// The file of earlier releases. Its group and key names are theirs.
static const char OLD_GROUP[] = "playback";
static const char OLD_LEVEL_KEY[] = "level_db";
static const char OLD_REPEAT_KEY[] = "repeat";
static const char OLD_TIMER_KEY[] = "timer_minutes";
static const char OLD_NOISE_KEY[] = "noise";
static const char OLD_SPEAKERS_KEY[] = "speakers";
static const char OLD_BAND_KEY[] = "band";
// Far beyond any settings file: a larger one is not one.
static const gsize OLD_FILE_MAX_BYTES = 1 << 16;

// The D-Bus name dconf's writer answers under.
static const char DCONF_NAME[] = "ca.desrt.dconf";
static const int BUS_CALL_TIMEOUT_MS = 1000;

// --- what stands at a name ---

// A FIFO, a device or a folder at a settings file's name would block its
// reader, or is not a settings file at all: only a regular file (or
// nothing) is read.
static bool regular_or_nothing(const char *path)
{
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno != ENXIO;  // ENXIO: a socket, or a FIFO's other end
    struct stat st;
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    return regular;
}

// The whole of the file at path if it is a regular file, without
// following a link or waiting on a FIFO; null otherwise.
static gchar *read_regular_file(const char *path, gsize *length)
{
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    gchar *contents = nullptr;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<gsize>(st.st_size) <= OLD_FILE_MAX_BYTES) {
        contents = static_cast<gchar *>(g_malloc(OLD_FILE_MAX_BYTES + 1));
        gsize got = 0;
        for (;;) {
            const ssize_t n = read(fd, contents + got, OLD_FILE_MAX_BYTES - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<gsize>(n);
        }
        contents[got] = '\0';
        *length = got;
    }
    close(fd);
    return contents;
}

// --- the schema ---

// Beside the program (the build tree compiles it there), or under the
// prefix it is installed in, before the system's.
static GSettingsSchema *find_schema(void)
{
    GSettingsSchemaSource *system = g_settings_schema_source_get_default();
    gchar *program = g_file_read_link("/proc/self/exe", nullptr);
    GSettingsSchema *schema = nullptr;
    if (program != nullptr) {
        gchar *folder = g_path_get_dirname(program);
        gchar *prefixed = g_build_filename(folder, "..", "share", "glib-2.0", "schemas", nullptr);
        const gchar *const places[] = {folder, prefixed};
        for (const gchar *place : places) {
            gchar *compiled = g_build_filename(place, "gschemas.compiled", nullptr);
            const bool there = g_file_test(compiled, G_FILE_TEST_IS_REGULAR);
            g_free(compiled);
            if (!there)
                continue;
            GSettingsSchemaSource *source = g_settings_schema_source_new_from_directory(place, system, FALSE, nullptr);
            if (source != nullptr) {
                schema = g_settings_schema_source_lookup(source, SCHEMA_ID, FALSE);
                g_settings_schema_source_unref(source);
            }
            if (schema != nullptr)
                break;
        }
        g_free(prefixed);
        g_free(folder);
        g_free(program);
    }
    if (schema == nullptr && system != nullptr)
        schema = g_settings_schema_source_lookup(system, SCHEMA_ID, TRUE);
    return schema;
}

// --- the backend ---

static bool bus_names(GDBusConnection *bus, const char *method, GVariant *parameters, bool want_list)
{
    GVariant *reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, parameters, nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, BUS_CALL_TIMEOUT_MS, nullptr,
                                                  nullptr);
    if (reply == nullptr)
        return false;
    bool found = false;
    if (want_list) {
        GVariantIter *names = nullptr;
        g_variant_get(reply, "(as)", &names);
        const gchar *name = nullptr;
        while (!found && g_variant_iter_next(names, "&s", &name))
            found = std::strcmp(name, DCONF_NAME) == 0;
        g_variant_iter_free(names);
    } else {
        gboolean has = FALSE;
        g_variant_get(reply, "(b)", &has);
        found = has;
    }
    g_variant_unref(reply);
    return found;
}

// dconf writes through its service on the session bus: without the
// service, what is set would be lost.
static bool dconf_answers(GDBusConnection *bus)
{
    return bus_names(bus, "NameHasOwner", g_variant_new("(s)", DCONF_NAME), false) ||
           bus_names(bus, "ListActivatableNames", nullptr, true);
}

// As sandboxed GNOME applications keep theirs: a key file in the
// program's own configuration folder. One that is not a regular file is
// left where it is, and this run's settings are not kept.
static GSettingsBackend *own_key_file(gchar **key_file)
{
    gchar *path = g_build_filename(g_get_user_config_dir(), "pinknoise", "keyfile", nullptr);
    if (!regular_or_nothing(path)) {
        g_free(path);
        return g_memory_settings_backend_new();
    }
    GSettingsBackend *backend = g_keyfile_settings_backend_new(path, "/", nullptr);
    *key_file = path;
    return backend;
}

// GSETTINGS_BACKEND, when set, is the user's choice, as for every GLib
// program (keyfile: GLib's own file). Otherwise dconf where it is
// installed and answers, else the program's own key file. GLib's key file
// is looked at before GLib opens it, so that what stands there cannot
// block.
// *key_file: the key file's name where the backend keeps one.
static GSettingsBackend *choose_backend(gchar **key_file)
{
    const gchar *chosen = g_getenv("GSETTINGS_BACKEND");
    gchar *glib_key_file = g_build_filename(g_get_user_config_dir(), "glib-2.0", "settings", "keyfile", nullptr);
    const bool glib_key_file_safe = regular_or_nothing(glib_key_file);
    const bool glib_key_file_chosen = chosen != nullptr && std::strcmp(chosen, "keyfile") == 0;
    if (glib_key_file_chosen && glib_key_file_safe)
        *key_file = glib_key_file;
    else
        g_free(glib_key_file);
    if (glib_key_file_chosen && !glib_key_file_safe)
        return g_memory_settings_backend_new();
    if (chosen != nullptr)
        return g_settings_backend_get_default();
    // Without a session bus dconf cannot write: its module is not even
    // loaded then.
    GDBusConnection *bus = glib_key_file_safe ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr) : nullptr;
    if (bus == nullptr)
        return own_key_file(key_file);
    GSettingsBackend *shared = g_settings_backend_get_default();
    const bool dconf = std::strcmp(G_OBJECT_TYPE_NAME(shared), "DConfSettingsBackend") == 0 && dconf_answers(bus);
    g_object_unref(bus);
    if (dconf)
        return shared;
    g_object_unref(shared);
    return own_key_file(key_file);
}

// --- settings.ini of earlier releases, read as they read it ---

static void move_level(GKeyFile *file, GSettings *settings)
{
    GError *error = nullptr;
    const double db = g_key_file_get_double(file, OLD_GROUP, OLD_LEVEL_KEY, &error);
    const bool readable = error == nullptr && std::isfinite(db);
    g_clear_error(&error);
    if (readable)
        g_settings_set_double(settings, SETTING_LEVEL,
                              db < LEVEL_MIN_DB ? LEVEL_MIN_DB : db > LEVEL_MAX_DB ? LEVEL_MAX_DB : db);
}

static void move_repeat(GKeyFile *file, GSettings *settings)
{
    GError *error = nullptr;
    const gboolean repeat = g_key_file_get_boolean(file, OLD_GROUP, OLD_REPEAT_KEY, &error);
    if (error == nullptr)
        g_settings_set_boolean(settings, SETTING_REPEAT, repeat);
    g_clear_error(&error);
}

static void move_timer(GKeyFile *file, GSettings *settings)
{
    GError *error = nullptr;
    const gint64 minutes = g_key_file_get_int64(file, OLD_GROUP, OLD_TIMER_KEY, &error);
    const bool readable = error == nullptr;
    g_clear_error(&error);
    if (readable)
        g_settings_set_uint(settings, SETTING_TIMER,
                            minutes < 0 ? 0u
                                        : minutes > TIMER_MAX_MINUTES ? TIMER_MAX_MINUTES
                                                                      : static_cast<unsigned>(minutes));
}

// A name it cannot parse is not moved: the key keeps its default.
static void move_name(GKeyFile *file, const char *old_key, GSettings *settings, const char *key,
                      bool (*known)(const char *name))
{
    gchar *name = g_key_file_get_string(file, OLD_GROUP, old_key, nullptr);
    if (name != nullptr && known(name))
        g_settings_set_string(settings, key, name);
    g_free(name);
}

static bool known_noise(const char *name)
{
    NoiseColour colour;
    return parse_noise_colour(name, &colour);
}

static bool known_speakers(const char *name)
{
    NoiseSpeakers speakers;
    return parse_noise_speakers(name, &speakers);
}

static bool known_band(const char *name)
{
    NoiseBand band;
    return parse_noise_band(name, &band);
}

// Once: the old file is then left as it is. One that cannot be read now
// (a FIFO, a link, damage) is tried again at the next start.
static void move_old_settings(GSettings *settings)
{
    if (g_settings_get_boolean(settings, MOVED_KEY))
        return;
    gchar *path = g_build_filename(g_get_user_config_dir(), "pinknoise", "settings.ini", nullptr);
    gsize length = 0;
    gchar *contents = read_regular_file(path, &length);
    g_free(path);
    if (contents == nullptr)
        return;
    GKeyFile *file = g_key_file_new();
    // One write to the store for all of them.
    g_settings_delay(settings);
    if (g_key_file_load_from_data(file, contents, length, G_KEY_FILE_NONE, nullptr)) {
        move_level(file, settings);
        move_repeat(file, settings);
        move_timer(file, settings);
        move_name(file, OLD_NOISE_KEY, settings, SETTING_NOISE, known_noise);
        move_name(file, OLD_SPEAKERS_KEY, settings, SETTING_SPEAKERS, known_speakers);
        move_name(file, OLD_BAND_KEY, settings, SETTING_BAND, known_band);
    }
    g_settings_set_boolean(settings, MOVED_KEY, TRUE);
    g_settings_apply(settings);
    g_key_file_free(file);
    g_free(contents);
}

// A value GSettings does not take (out of range, of another type) reads
// as the default; in a key file it would stay as it was written until the
// key next changes. It is taken out, so that the file says what is read.
static void drop_unread_values(GSettings *settings, GSettingsSchema *schema, const char *key_file)
{
    gsize length = 0;
    gchar *contents = read_regular_file(key_file, &length);
    if (contents == nullptr)
        return;
    GKeyFile *file = g_key_file_new();
    gchar *group = nullptr;
    g_object_get(settings, "path", &group, nullptr);
    // The backend's group: the path without its slashes at either end.
    gchar *name = g_strndup(group + 1, std::strlen(group) - 2);
    gchar **keys = g_settings_schema_list_keys(schema);
    bool dropped = false;
    if (g_key_file_load_from_data(file, contents, length, G_KEY_FILE_NONE, nullptr)) {
        for (gchar **key = keys; *key != nullptr; ++key) {
            if (!g_key_file_has_key(file, name, *key, nullptr))
                continue;
            GVariant *value = g_settings_get_user_value(settings, *key);
            if (value != nullptr) {
                g_variant_unref(value);
                continue;
            }
            if (!dropped)
                g_settings_delay(settings);
            g_settings_reset(settings, *key);
            dropped = true;
        }
    }
    if (dropped)
        g_settings_apply(settings);
    g_strfreev(keys);
    g_free(name);
    g_free(group);
    g_key_file_free(file);
    g_free(contents);
}

GSettings *open_settings(void)
{
    GSettingsSchema *schema = find_schema();
    if (schema == nullptr)
        return nullptr;
    gchar *key_file = nullptr;
    GSettingsBackend *backend = choose_backend(&key_file);
    GSettings *settings = g_settings_new_full(schema, backend, nullptr);
    g_object_unref(backend);
    if (key_file != nullptr)
        drop_unread_values(settings, schema, key_file);
    g_free(key_file);
    g_settings_schema_unref(schema);
    move_old_settings(settings);
    return settings;
}

// --- reading ---

bool slope_allowed(double db)
{
    return std::fabs(db) <= SLOPE_LIMIT_DB && db * 2 == std::round(db * 2);
}

bool drift_allowed(double db)
{
    return db >= 0 && db <= DRIFT_LIMIT_DB;
}

Settings read_settings(GSettings *settings)
{
    Settings kept;
    if (settings == nullptr)
        return kept;
    // GSettings gives the default for a value of the wrong type or out of
    // the schema's range; these checks hold whatever the schema says.
    const double db = g_settings_get_double(settings, SETTING_LEVEL);
    if (std::isfinite(db) && db >= LEVEL_MIN_DB && db <= LEVEL_MAX_DB)
        kept.level_db = db;
    kept.repeat = g_settings_get_boolean(settings, SETTING_REPEAT);
    const unsigned minutes = g_settings_get_uint(settings, SETTING_TIMER);
    if (minutes <= TIMER_MAX_MINUTES)
        kept.timer_minutes = minutes;
    const unsigned turn = g_settings_get_uint(settings, SETTING_TURN);
    if (turn >= TURN_MIN_SECONDS && turn <= TURN_MAX_SECONDS)
        kept.turn_seconds = turn;
    gchar *noise = g_settings_get_string(settings, SETTING_NOISE);
    gchar *speakers = g_settings_get_string(settings, SETTING_SPEAKERS);
    gchar *band = g_settings_get_string(settings, SETTING_BAND);
    GVariant *noise_set = g_settings_get_user_value(settings, SETTING_NOISE);
    kept.noise_kept = parse_noise_colour(noise, &kept.choice.noise) && noise_set != nullptr;
    parse_noise_speakers(speakers, &kept.choice.speakers);
    gchar *speaker = g_settings_get_string(settings, SETTING_SPEAKER);
    if (speaker[0] != '\0')
        parse_speaker_choice(speaker, &kept.choice);
    fit_speaker_to_layout(&kept.choice);
    g_free(speaker);
    parse_noise_band(band, &kept.choice.band);
    const double slope = g_settings_get_double(settings, SETTING_SLOPE);
    if (slope_allowed(slope))
        kept.slope_db = slope;
    GVariant *shape = g_settings_get_value(settings, SETTING_SHAPE);
    gsize count = 0;
    const double *gains = static_cast<const double *>(g_variant_get_fixed_array(shape, &count, sizeof(double)));
    if (shape_gains_allowed(gains, static_cast<int>(count)))
        std::copy(gains, gains + SHAPE_BANDS, kept.shape_db);
    g_variant_unref(shape);
    const double drift = g_settings_get_double(settings, SETTING_DRIFT);
    if (drift_allowed(drift))
        kept.drift_db = drift;
    if (noise_set != nullptr)
        g_variant_unref(noise_set);
    g_free(band);
    g_free(speakers);
    g_free(noise);
    return kept;
}

Settings load_settings(void)
{
    GSettings *settings = open_settings();
    const Settings kept = read_settings(settings);
    if (settings != nullptr)
        g_object_unref(settings);
    return kept;
}

void keep_setting(GSettings *settings, const char *key, GVariant *value)
{
    g_variant_ref_sink(value);
    if (settings != nullptr) {
        // A kept value that reads as its default (one damaged, out of range)
        // is replaced too.
        GVariant *now = g_settings_get_user_value(settings, key);
        if (now == nullptr || !g_variant_equal(now, value))
            g_settings_set_value(settings, key, value);
        if (now != nullptr)
            g_variant_unref(now);
    }
    g_variant_unref(value);
}
