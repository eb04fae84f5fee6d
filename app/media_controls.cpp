#include "media_controls.h"

#include "settings.h"
#include "levels.h"

#include <unistd.h>

#include <cmath>
#include <deque>

namespace {

const char OBJECT_PATH[] = "/org/mpris/MediaPlayer2";
const char ROOT_INTERFACE[] = "org.mpris.MediaPlayer2";
const char PLAYER_INTERFACE[] = "org.mpris.MediaPlayer2.Player";
const char BUS_NAME[] = "org.mpris.MediaPlayer2.pinknoise";
// The one track there is: the noise file. Without a file there is no
// track, and MPRIS has a path of its own to say so.
const char TRACK_PATH[] = PINKNOISE_OBJECT_PATH "/Track/0";
const char NO_TRACK_PATH[] = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

// Rate, LoopStatus, Shuffle and Volume are writable in the MPRIS interface,
// so they are declared so here. LoopStatus is Repeat and Volume the level;
// a write that would change the rate or shuffle is refused.
const char NODE_XML[] =
    "<node>"
    "  <interface name='org.mpris.MediaPlayer2'>"
    "    <method name='Raise'/>"
    "    <method name='Quit'/>"
    "    <property name='CanQuit' type='b' access='read'/>"
    "    <property name='CanRaise' type='b' access='read'/>"
    "    <property name='HasTrackList' type='b' access='read'/>"
    "    <property name='Identity' type='s' access='read'/>"
    "    <property name='DesktopEntry' type='s' access='read'/>"
    "    <property name='SupportedUriSchemes' type='as' access='read'/>"
    "    <property name='SupportedMimeTypes' type='as' access='read'/>"
    "  </interface>"
    "  <interface name='org.mpris.MediaPlayer2.Player'>"
    "    <method name='Next'/>"
    "    <method name='Previous'/>"
    "    <method name='Pause'/>"
    "    <method name='PlayPause'/>"
    "    <method name='Stop'/>"
    "    <method name='Play'/>"
    "    <method name='Seek'><arg name='Offset' type='x' direction='in'/></method>"
    "    <method name='SetPosition'>"
    "      <arg name='TrackId' type='o' direction='in'/>"
    "      <arg name='Position' type='x' direction='in'/>"
    "    </method>"
    "    <method name='OpenUri'><arg name='Uri' type='s' direction='in'/></method>"
    "    <signal name='Seeked'><arg name='Position' type='x'/></signal>"
    "    <property name='PlaybackStatus' type='s' access='read'/>"
    "    <property name='LoopStatus' type='s' access='readwrite'/>"
    "    <property name='Rate' type='d' access='readwrite'/>"
    "    <property name='Shuffle' type='b' access='readwrite'/>"
    "    <property name='Metadata' type='a{sv}' access='read'/>"
    "    <property name='Volume' type='d' access='readwrite'/>"
    "    <property name='Position' type='x' access='read'/>"
    "    <property name='MinimumRate' type='d' access='read'/>"
    "    <property name='MaximumRate' type='d' access='read'/>"
    "    <property name='CanGoNext' type='b' access='read'/>"
    "    <property name='CanGoPrevious' type='b' access='read'/>"
    "    <property name='CanPlay' type='b' access='read'/>"
    "    <property name='CanPause' type='b' access='read'/>"
    "    <property name='CanSeek' type='b' access='read'/>"
    "    <property name='CanControl' type='b' access='read'/>"
    "  </interface>"
    "</node>";

enum Action { ACTION_PLAY, ACTION_PAUSE, ACTION_PLAY_PAUSE, ACTION_STOP, ACTION_RAISE, ACTION_QUIT, ACTION_NEXT,
              ACTION_PREVIOUS };

// Everything PropertiesChanged announces, as it stood when last announced.
struct BusView {
    MediaState state;
    bool can_play = false;
    bool can_pause = false;
    bool repeat = false;
    double volume = 1.0;
    bool can_step = false;  // a layout's speakers: Next and Previous step through them
};

}  // namespace

struct MediaControls {
    GDBusConnection *bus = nullptr;
    std::string identity;
    std::string desktop_entry;
    MediaControlsHooks hooks;
    GActionGroup *actions = nullptr;
    GDBusNodeInfo *node = nullptr;
    guint root_id = 0;
    guint player_id = 0;
    guint owner_id = 0;
    bool tried_instance = false;
    std::string owned;      // the bus name held now
    BusView last_seen;      // as the last PropertiesChanged (or the start) left it
    GMainContext *context = nullptr;  // where the hooks run: the one that answers the calls
    GSource *idle = nullptr;          // runs pending actions; null when none wait
    std::deque<Action> pending;
    GSource *fallback = nullptr;      // about to own the instance name
    bool in_hook = false;   // a hook runs, and may stop the controls under us
    bool stopped = false;   // stop_media_controls came while a hook ran
};

namespace {

MediaState read_state(const MediaControls *c) {
    if (c->hooks.state == nullptr)
        return MediaState();
    return c->hooks.state(c->hooks.data);
}

bool enabled(const MediaControls *c, const char *action) {
    return c->actions != nullptr && g_action_group_has_action(c->actions, action) &&
           g_action_group_get_action_enabled(c->actions, action);
}

bool boolean_state(const MediaControls *c, const char *action) {
    GVariant *state = c->actions != nullptr ? g_action_group_get_action_state(c->actions, action) : nullptr;
    const bool value = state != nullptr && g_variant_is_of_type(state, G_VARIANT_TYPE_BOOLEAN) &&
                       g_variant_get_boolean(state);
    if (state != nullptr)
        g_variant_unref(state);
    return value;
}

// The level as a linear gain, 10^(dB/20), within the slider's range.
double volume_of(const MediaControls *c) {
    GVariant *state = c->actions != nullptr ? g_action_group_get_action_state(c->actions, "level") : nullptr;
    double db = LEVEL_MAX_DB;
    if (state != nullptr && g_variant_is_of_type(state, G_VARIANT_TYPE_DOUBLE))
        db = g_variant_get_double(state);
    if (state != nullptr)
        g_variant_unref(state);
    return linear_of_db(db);
}

double level_of_volume(double volume) {
    if (!(volume > 0.0))  // NaN, zero and below: the quietest there is
        return LEVEL_MIN_DB;
    const double db = 20.0 * std::log10(volume);
    return db < LEVEL_MIN_DB ? LEVEL_MIN_DB : db > LEVEL_MAX_DB ? LEVEL_MAX_DB : db;
}

const char *status_name(MediaStatus status) {
    switch (status) {
    case MEDIA_PLAYING:
        return "Playing";
    case MEDIA_PAUSED:
        return "Paused";
    case MEDIA_STOPPED:
        break;
    }
    return "Stopped";
}

GVariant *metadata(const MediaState &state) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    const char *track = state.url.empty() ? NO_TRACK_PATH : TRACK_PATH;
    g_variant_builder_add(&builder, "{sv}", "mpris:trackid", g_variant_new_object_path(track));
    if (state.length_us > 0)
        g_variant_builder_add(&builder, "{sv}", "mpris:length", g_variant_new_int64(state.length_us));
    if (!state.title.empty())
        g_variant_builder_add(&builder, "{sv}", "xesam:title", g_variant_new_string(state.title.c_str()));
    if (!state.url.empty())
        g_variant_builder_add(&builder, "{sv}", "xesam:url", g_variant_new_string(state.url.c_str()));
    return g_variant_builder_end(&builder);
}

// MPRIS means CanPlay and CanPause of the track, not of the moment: both
// stay true while it plays or is held, so that a client offers Play-Pause
// either way. The actions' enabled flags say what PLAY and a hold would do
// right now.
BusView read_view(const MediaControls *c) {
    BusView view;
    view.state = read_state(c);
    const bool play = enabled(c, "play");
    view.can_play = play || view.state.status != MEDIA_STOPPED;
    view.can_pause = enabled(c, "pause") || play || view.state.status != MEDIA_STOPPED;
    view.repeat = boolean_state(c, "repeat");
    view.volume = volume_of(c);
    view.can_step = enabled(c, "next-speaker");
    return view;
}

const char *loop_status(bool repeat) {
    // The one track again and again: a playlist of one.
    return repeat ? "Playlist" : "None";
}

bool same_metadata(const MediaState &a, const MediaState &b) {
    return a.url == b.url && a.title == b.title && a.length_us == b.length_us;
}

void activate(MediaControls *c, const char *action) {
    if (c->actions != nullptr)
        g_action_group_activate_action(c->actions, action, nullptr);
}

void run_action(MediaControls *c, Action action) {
    switch (action) {
    case ACTION_PLAY:
        activate(c, "play");
        break;
    case ACTION_PAUSE:
        // Looked at now rather than when the call came: the state may have
        // moved on since, and Pause must never start anything.
        if (read_state(c).status == MEDIA_PLAYING && c->actions != nullptr)
            g_action_group_change_action_state(c->actions, "pause", g_variant_new_boolean(TRUE));
        break;
    case ACTION_PLAY_PAUSE:
        activate(c, "play-pause");
        break;
    case ACTION_STOP:
        activate(c, "stop");
        break;
    case ACTION_RAISE:
        activate(c, "raise");
        break;
    case ACTION_QUIT:
        activate(c, "quit");
        break;
    case ACTION_NEXT:
        if (enabled(c, "next-speaker"))
            activate(c, "next-speaker");
        break;
    case ACTION_PREVIOUS:
        if (enabled(c, "previous-speaker"))
            activate(c, "previous-speaker");
        break;
    }
}

void free_controls(MediaControls *c) {
    if (c->idle != nullptr) {
        g_source_destroy(c->idle);
        g_source_unref(c->idle);
    }
    g_main_context_unref(c->context);
    g_object_unref(c->bus);
    if (c->actions != nullptr)
        g_object_unref(c->actions);
    delete c;
}

// One action per turn of the main loop, so that what the first one set off
// (a window shown, a stream started) gets its turn before the next.
gboolean on_idle(gpointer data) {
    MediaControls *c = static_cast<MediaControls *>(data);
    Action action = c->pending.front();
    c->pending.pop_front();
    c->in_hook = true;
    run_action(c, action);
    c->in_hook = false;
    if (c->stopped) {
        // The source is being dispatched; returning REMOVE destroys it.
        g_source_unref(c->idle);
        c->idle = nullptr;
        free_controls(c);
        return G_SOURCE_REMOVE;
    }
    if (!c->pending.empty())
        return G_SOURCE_CONTINUE;
    g_source_unref(c->idle);
    c->idle = nullptr;
    return G_SOURCE_REMOVE;
}

// The caller has already been answered: a hook may take its time, run a
// nested loop or close the window without keeping a client waiting.
void schedule(MediaControls *c, Action action) {
    c->pending.push_back(action);
    if (c->idle != nullptr)
        return;
    c->idle = g_idle_source_new();
    g_source_set_name(c->idle, "pinknoise media controls action");
    g_source_set_callback(c->idle, on_idle, c, nullptr);
    g_source_attach(c->idle, c->context);
}

void root_method(GDBusConnection *, const char *, const char *, const char *, const char *method, GVariant *,
                 GDBusMethodInvocation *invocation, gpointer data) {
    MediaControls *c = static_cast<MediaControls *>(data);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (g_strcmp0(method, "Raise") == 0)
        schedule(c, ACTION_RAISE);
    else if (g_strcmp0(method, "Quit") == 0)
        schedule(c, ACTION_QUIT);
}

void player_method(GDBusConnection *, const char *, const char *, const char *, const char *method, GVariant *,
                   GDBusMethodInvocation *invocation, gpointer data) {
    MediaControls *c = static_cast<MediaControls *>(data);
    if (g_strcmp0(method, "OpenUri") == 0) {
        // No URI scheme is supported: there is only the noise file.
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                                   "This player plays only its own noise file");
        return;
    }
    // Seek and SetPosition have no effect: there is one track, and CanSeek
    // is false. Next and Previous step a layout's speakers.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (g_strcmp0(method, "Play") == 0)
        schedule(c, ACTION_PLAY);
    else if (g_strcmp0(method, "Pause") == 0)
        schedule(c, ACTION_PAUSE);
    else if (g_strcmp0(method, "PlayPause") == 0)
        schedule(c, ACTION_PLAY_PAUSE);
    else if (g_strcmp0(method, "Stop") == 0)
        schedule(c, ACTION_STOP);
    else if (g_strcmp0(method, "Next") == 0)
        schedule(c, ACTION_NEXT);
    else if (g_strcmp0(method, "Previous") == 0)
        schedule(c, ACTION_PREVIOUS);
}

GVariant *no_strings() {
    return g_variant_new_strv(nullptr, 0);
}

GVariant *root_property(GDBusConnection *, const char *, const char *, const char *, const char *name, GError **error,
                        gpointer data) {
    MediaControls *c = static_cast<MediaControls *>(data);
    if (g_strcmp0(name, "CanQuit") == 0 || g_strcmp0(name, "CanRaise") == 0)
        return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "HasTrackList") == 0)
        return g_variant_new_boolean(FALSE);
    if (g_strcmp0(name, "Identity") == 0)
        return g_variant_new_string(c->identity.c_str());
    if (g_strcmp0(name, "DesktopEntry") == 0)
        return g_variant_new_string(c->desktop_entry.c_str());
    if (g_strcmp0(name, "SupportedUriSchemes") == 0 || g_strcmp0(name, "SupportedMimeTypes") == 0)
        return no_strings();
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
    return nullptr;
}

GVariant *player_property(GDBusConnection *, const char *, const char *, const char *, const char *name,
                          GError **error, gpointer data) {
    MediaControls *c = static_cast<MediaControls *>(data);
    if (g_strcmp0(name, "LoopStatus") == 0)
        return g_variant_new_string(loop_status(boolean_state(c, "repeat")));
    if (g_strcmp0(name, "Volume") == 0)
        return g_variant_new_double(volume_of(c));
    if (g_strcmp0(name, "Rate") == 0 || g_strcmp0(name, "MinimumRate") == 0 || g_strcmp0(name, "MaximumRate") == 0)
        return g_variant_new_double(1.0);
    if (g_strcmp0(name, "Shuffle") == 0 || g_strcmp0(name, "CanSeek") == 0)
        return g_variant_new_boolean(FALSE);
    if (g_strcmp0(name, "CanGoNext") == 0 || g_strcmp0(name, "CanGoPrevious") == 0)
        return g_variant_new_boolean(read_view(c).can_step);
    if (g_strcmp0(name, "CanControl") == 0)
        return g_variant_new_boolean(TRUE);
    // The rest follow playback: asked afresh every time, and Position above
    // all, which MPRIS never announces in PropertiesChanged.
    const BusView view = read_view(c);
    if (g_strcmp0(name, "PlaybackStatus") == 0)
        return g_variant_new_string(status_name(view.state.status));
    if (g_strcmp0(name, "Metadata") == 0)
        return metadata(view.state);
    if (g_strcmp0(name, "Position") == 0)
        return g_variant_new_int64(view.state.position_us);
    if (g_strcmp0(name, "CanPlay") == 0)
        return g_variant_new_boolean(view.can_play);
    if (g_strcmp0(name, "CanPause") == 0)
        return g_variant_new_boolean(view.can_pause);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
    return nullptr;
}

// LoopStatus turns Repeat on ("Track" or "Playlist": there is one track)
// and off ("None"); Volume sets the level. A write of the value already
// shown is harmless and succeeds; one that asks for another rate or for
// shuffle is refused, since the player has neither to offer.
gboolean set_player_property(GDBusConnection *connection, const char *sender, const char *path,
                             const char *interface, const char *name, GVariant *value, GError **error,
                             gpointer data) {
    MediaControls *c = static_cast<MediaControls *>(data);
    if (g_strcmp0(name, "LoopStatus") == 0 && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        const char *loop = g_variant_get_string(value, nullptr);
        const bool none = g_strcmp0(loop, "None") == 0;
        if (none || g_strcmp0(loop, "Track") == 0 || g_strcmp0(loop, "Playlist") == 0) {
            if (c->actions != nullptr)
                g_action_group_change_action_state(c->actions, "repeat", g_variant_new_boolean(!none));
            return TRUE;
        }
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "LoopStatus is None, Track or Playlist");
        return FALSE;
    }
    if (g_strcmp0(name, "Volume") == 0 && g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) {
        if (c->actions != nullptr)
            g_action_group_change_action_state(c->actions, "level",
                                               g_variant_new_double(level_of_volume(g_variant_get_double(value))));
        return TRUE;
    }
    GVariant *shown = player_property(connection, sender, path, interface, name, nullptr, data);
    bool same = shown != nullptr && g_variant_equal(shown, value);
    if (shown != nullptr)
        g_variant_unref(g_variant_ref_sink(shown));
    if (same)
        return TRUE;
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED, "%s cannot be changed in this player", name);
    return FALSE;
}

const GDBusInterfaceVTable ROOT_VTABLE = {root_method, root_property, nullptr, {nullptr}};
const GDBusInterfaceVTable PLAYER_VTABLE = {player_method, player_property, set_player_property, {nullptr}};

void on_name_lost(GDBusConnection *, const char *, gpointer data);

void on_name_acquired(GDBusConnection *, const char *name, gpointer data) {
    static_cast<MediaControls *>(data)->owned = name;
}

gboolean own_instance_name(gpointer data) {
    MediaControls *c = static_cast<MediaControls *>(data);
    g_source_unref(c->fallback);
    c->fallback = nullptr;
    g_bus_unown_name(c->owner_id);
    char *instance = g_strdup_printf("%s.instance%ld", BUS_NAME, static_cast<long>(getpid()));
    c->owner_id = g_bus_own_name_on_connection(c->bus, instance, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_name_acquired,
                                               on_name_lost, c, nullptr);
    g_free(instance);
    return G_SOURCE_REMOVE;
}

// Another copy already plays under the plain name: this one takes a name of
// its own, as MPRIS has a second instance do, so both stay reachable. Not
// from inside this handler: GIO calls it before it has noted that the name
// was never ours, and giving it up here would ask the bus to release a name
// another copy holds.
void on_name_lost(GDBusConnection *, const char *, gpointer data) {
    MediaControls *c = static_cast<MediaControls *>(data);
    c->owned.clear();
    if (c->tried_instance)
        return;
    c->tried_instance = true;
    c->fallback = g_idle_source_new();
    g_source_set_name(c->fallback, "pinknoise media controls instance name");
    g_source_set_callback(c->fallback, own_instance_name, c, nullptr);
    g_source_attach(c->fallback, c->context);
}

void unexport(MediaControls *c) {
    if (c->fallback != nullptr) {
        g_source_destroy(c->fallback);
        g_source_unref(c->fallback);
        c->fallback = nullptr;
    }
    if (c->owner_id != 0)
        g_bus_unown_name(c->owner_id);
    c->owner_id = 0;
    if (c->root_id != 0)
        g_dbus_connection_unregister_object(c->bus, c->root_id);
    if (c->player_id != 0)
        g_dbus_connection_unregister_object(c->bus, c->player_id);
    c->root_id = c->player_id = 0;
    if (c->node != nullptr)
        g_dbus_node_info_unref(c->node);
    c->node = nullptr;
    c->owned.clear();
}

}  // namespace

MediaControls *start_media_controls(GDBusConnection *bus, const char *identity, const char *desktop_entry,
                                    GActionGroup *actions, const MediaControlsHooks &hooks) {
    if (bus == nullptr)
        return nullptr;
    MediaControls *c = new MediaControls;
    c->bus = G_DBUS_CONNECTION(g_object_ref(bus));
    c->identity = identity != nullptr ? identity : "";
    c->desktop_entry = desktop_entry != nullptr ? desktop_entry : "";
    c->hooks = hooks;
    c->actions = actions != nullptr ? G_ACTION_GROUP(g_object_ref(actions)) : nullptr;
    c->context = g_main_context_ref_thread_default();
    c->node = g_dbus_node_info_new_for_xml(NODE_XML, nullptr);
    if (c->node != nullptr) {
        c->root_id = g_dbus_connection_register_object(bus, OBJECT_PATH, c->node->interfaces[0], &ROOT_VTABLE, c,
                                                       nullptr, nullptr);
        c->player_id = g_dbus_connection_register_object(bus, OBJECT_PATH, c->node->interfaces[1], &PLAYER_VTABLE,
                                                         c, nullptr, nullptr);
    }
    if (c->root_id == 0 || c->player_id == 0) {
        unexport(c);
        free_controls(c);
        return nullptr;
    }
    c->last_seen = read_view(c);
    // Only now that the objects answer: a client that sees the name appear
    // asks them at once.
    c->owner_id = g_bus_own_name_on_connection(bus, BUS_NAME, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_name_acquired,
                                               on_name_lost, c, nullptr);
    return c;
}

void media_controls_changed(MediaControls *controls) {
    if (controls == nullptr || controls->stopped)
        return;
    const BusView now = read_view(controls);
    const BusView &was = controls->last_seen;
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE_VARDICT);
    bool any = false;
    if (now.state.status != was.state.status) {
        g_variant_builder_add(&changed, "{sv}", "PlaybackStatus",
                              g_variant_new_string(status_name(now.state.status)));
        any = true;
    }
    if (!same_metadata(now.state, was.state)) {
        g_variant_builder_add(&changed, "{sv}", "Metadata", metadata(now.state));
        any = true;
    }
    if (now.can_play != was.can_play) {
        g_variant_builder_add(&changed, "{sv}", "CanPlay", g_variant_new_boolean(now.can_play));
        any = true;
    }
    if (now.can_pause != was.can_pause) {
        g_variant_builder_add(&changed, "{sv}", "CanPause", g_variant_new_boolean(now.can_pause));
        any = true;
    }
    if (now.repeat != was.repeat) {
        g_variant_builder_add(&changed, "{sv}", "LoopStatus", g_variant_new_string(loop_status(now.repeat)));
        any = true;
    }
    if (now.volume != was.volume) {
        g_variant_builder_add(&changed, "{sv}", "Volume", g_variant_new_double(now.volume));
        any = true;
    }
    if (now.can_step != was.can_step) {
        g_variant_builder_add(&changed, "{sv}", "CanGoNext", g_variant_new_boolean(now.can_step));
        g_variant_builder_add(&changed, "{sv}", "CanGoPrevious", g_variant_new_boolean(now.can_step));
        any = true;
    }
    controls->last_seen = now;
    if (!any) {
        g_variant_builder_clear(&changed);
        return;
    }
    GVariant *args = g_variant_new("(s@a{sv}@as)", PLAYER_INTERFACE, g_variant_builder_end(&changed), no_strings());
    g_dbus_connection_emit_signal(controls->bus, nullptr, OBJECT_PATH, "org.freedesktop.DBus.Properties",
                                  "PropertiesChanged", args, nullptr);
}

std::string media_controls_bus_name(const MediaControls *controls) {
    return controls == nullptr ? std::string() : controls->owned;
}

void stop_media_controls(MediaControls *controls) {
    if (controls == nullptr || controls->stopped)
        return;
    unexport(controls);
    controls->pending.clear();
    if (controls->in_hook) {
        // The hook that called us returns into on_idle, which frees.
        controls->stopped = true;
        return;
    }
    free_controls(controls);
}
