#include "stream_identity.h"

#include <glib.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Fixed for the process's life; written into the environment once.
struct IdentityProperty {
    const char *key;
    const char *value;
    // The plugin names the client itself ("ALSA plug-in [pinknoise]"), and
    // only PULSE_PROP_OVERRIDE replaces what a client sets; the other keys
    // the plugin leaves unset, so PULSE_PROP is enough for them.
    bool override;
};

// The window's title, which is the same in every language; the icon and
// the id are those of the desktop entry.
const IdentityProperty IDENTITY[] = {
    {"application.name", "Pink Noise Generator", true},
    {"application.icon_name", PINKNOISE_APP_ID, false},
    {"application.id", PINKNOISE_APP_ID, false},
    {"media.role", "music", false},
};

// The stream's name, for the plugin's next stream. Set by the worker that
// plays, read in the plugin's call on that worker, but a worker from an
// earlier playback may still be on its way out of the audio library.
struct StreamName {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    gchar *ours = nullptr;     // from name_audio_stream, or null
    gchar *users = nullptr;    // the user's media.name from the environment, or null
};

StreamName stream_name;

}  // namespace

// The user's properties in one variable as libpulse reads them, or null
// when it is unset or does not parse (libpulse then ignores all of it).
static pa_proplist *user_properties(const char *variable)
{
    const char *text = std::getenv(variable);
    return text != nullptr ? pa_proplist_from_string(text) : nullptr;
}

static const char *single_property(const char *prefix, const char *key)
{
    const std::string variable = std::string(prefix) + key;
    return std::getenv(variable.c_str());
}

// libpulse applies the single-key variables first, then PULSE_PROP without
// replacing, then PULSE_PROP_OVERRIDE replacing: the user's strongest
// media.name is the one it would end with.
static gchar *users_media_name(pa_proplist *props, pa_proplist *overrides)
{
    const char *name = overrides != nullptr ? pa_proplist_gets(overrides, PA_PROP_MEDIA_NAME) : nullptr;
    if (name == nullptr)
        name = single_property("PULSE_PROP_OVERRIDE_", PA_PROP_MEDIA_NAME);
    if (name == nullptr)
        name = single_property("PULSE_PROP_", PA_PROP_MEDIA_NAME);
    if (name == nullptr && props != nullptr)
        name = pa_proplist_gets(props, PA_PROP_MEDIA_NAME);
    return name != nullptr && g_utf8_validate(name, -1, nullptr) ? g_strdup(name) : nullptr;
}

static bool user_names(const char *key, pa_proplist *props, pa_proplist *overrides)
{
    return (props != nullptr && pa_proplist_contains(props, key) == 1) ||
           (overrides != nullptr && pa_proplist_contains(overrides, key) == 1) ||
           single_property("PULSE_PROP_", key) != nullptr || single_property("PULSE_PROP_OVERRIDE_", key) != nullptr;
}

// Ours after the user's own text, which stays as the user wrote it. A
// variable that is set but does not parse is left alone: libpulse ignores
// it whole, and anything added to it would be ignored with it.
static void add_properties(const char *variable, bool parses, bool override, pa_proplist *props,
                           pa_proplist *overrides)
{
    const char *current = std::getenv(variable);
    if (current != nullptr && !parses)
        return;
    std::string text = current != nullptr ? current : "";
    const std::string before = text;
    for (const IdentityProperty &property : IDENTITY) {
        if (property.override != override || user_names(property.key, props, overrides))
            continue;
        if (!text.empty())
            text += ' ';
        // None of our values holds a quote or a backslash.
        text += std::string(property.key) + "=\"" + property.value + "\"";
    }
    if (text != before)
        setenv(variable, text.c_str(), 1);
}

void identify_audio_streams(void)
{
    pa_proplist *props = user_properties("PULSE_PROP");
    pa_proplist *overrides = user_properties("PULSE_PROP_OVERRIDE");
    gchar *users = users_media_name(props, overrides);
    pthread_mutex_lock(&stream_name.lock);
    g_free(stream_name.users);
    stream_name.users = users;
    pthread_mutex_unlock(&stream_name.lock);
    // Parsed before either is written: each decision is made on the
    // user's own values alone.
    add_properties("PULSE_PROP_OVERRIDE", overrides != nullptr, true, props, overrides);
    add_properties("PULSE_PROP", props != nullptr, false, props, overrides);
    if (overrides != nullptr)
        pa_proplist_free(overrides);
    if (props != nullptr)
        pa_proplist_free(props);
}

// Why not the environment for the name too: it changes with every
// playback, on the worker, while the main thread, GLib's and the audio
// library's own threads may read the environment at any moment (setenv
// can move the whole array under a reader); and libpulse takes only the
// client's properties from it, never a stream's. So the name goes to the
// one call that names the stream, under a lock of its own.
void name_audio_stream(const char *media_name)
{
    gchar *copy = media_name != nullptr && g_utf8_validate(media_name, -1, nullptr) ? g_strdup(media_name) : nullptr;
    pthread_mutex_lock(&stream_name.lock);
    g_free(stream_name.ours);
    stream_name.ours = copy;
    pthread_mutex_unlock(&stream_name.lock);
}

// ALSA's pulse plugin makes its playback stream with pa_stream_new and a
// fixed name ("ALSA Playback"), which is what every mixer would show. The
// program exports its own pa_stream_new (the link option is the playback
// library's), so the plugin, loaded later, binds to this one, which makes
// the same stream under the noise's name. Any other libpulse client in the
// process binds to it too: its streams keep the names it gives them.
extern "C" pa_stream *pa_stream_new(pa_context *context, const char *name, const pa_sample_spec *sample_spec,
                                    const pa_channel_map *map)
{
    static const char PLUGIN_STREAM_NAME[] = "ALSA Playback";
    pthread_mutex_lock(&stream_name.lock);
    const char *chosen = name;
    if (name != nullptr && std::strcmp(name, PLUGIN_STREAM_NAME) == 0)
        chosen = stream_name.users != nullptr ? stream_name.users
                 : stream_name.ours != nullptr ? stream_name.ours
                                               : name;
    pa_stream *stream = pa_stream_new_with_proplist(context, chosen, sample_spec, map, nullptr);
    pthread_mutex_unlock(&stream_name.lock);
    return stream;
}
