// The media controls as the desktop meets them: a private session bus of
// their own, Debian's playerctl and gdbus as the clients, and behind the
// actions a small player of the test's own that plays, holds and stops and
// knows where it is.
#include "media_controls.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support.h"

namespace {

// Microseconds, the unit of both g_get_monotonic_time() and MPRIS positions, so deadlines, track
// lengths and positions can be added and compared without converting: 100 * SECOND is a length of
// 100,000,000.
const int64_t SECOND = 1000000;
const char BUS_NAME[] = "org.mpris.MediaPlayer2.pinknoise";
const char PATH[] = "/org/mpris/MediaPlayer2";
const char ROOT[] = "org.mpris.MediaPlayer2";
const char PLAYER[] = "org.mpris.MediaPlayer2.Player";
const char TRACK[] = "/net/pinknoisegen/PinkNoise/Track/0";
// The tests expect this path as the track id once the player's url is empty, and TRACK while there
// is one.
const char NO_TRACK[] = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

// --- waiting, always within a bound ---

gboolean set_flag(gpointer data) {
    *static_cast<bool *>(data) = true;
    // Fires once: GLib destroys the timer when this returns, so iterate_until must not remove it
    // again after late has become true.
    return G_SOURCE_REMOVE;
}

// Runs the main loop until *done or the time is up; says whether *done.
bool iterate_until(const bool *done, int timeout_ms) {
    // The timer holds a pointer to this local, so it has to be gone before the function returns:
    // either it has fired and removed itself, or it is removed below.
    bool late = false;
    guint timer = g_timeout_add(timeout_ms, set_flag, &late);
    // Each turn may block, and the timer is what guarantees a wake-up when nothing else happens.
    // If *done is already true on entry, the loop is not turned at all.
    while (!*done && !late)
        g_main_context_iteration(nullptr, TRUE);
    if (!late)
        g_source_remove(timer);
    // Not !late: when the awaited event and the timer arrive in the same turn, the event counts.
    return *done;
}

// Lets whatever is ready run (a hook waiting in its idle source), without
// blocking.
void drain() {
    // The bound keeps a source that is ready again each time from holding the test here for ever.
    for (int i = 0; i < 1000 && g_main_context_pending(nullptr); i++)
        g_main_context_iteration(nullptr, FALSE);
}

// Waits on a flag that nothing sets, so the main loop runs for the whole time. Unlike a plain
// sleep, this lets D-Bus calls be answered and hooks run meanwhile; what is ready at the end is
// run too.
void spin(int ms) {
    bool never = false;
    iterate_until(&never, ms);
    drain();
}

// --- the private bus ---

struct PrivateBus {
    // 0 means that no daemon was started; stop_private_bus then has nothing to kill.
    GPid pid = 0;
    std::string dir;
    std::string address;
};

// Reads one line from fd within timeout_ms.
std::string read_line(int fd, int timeout_ms) {
    std::string line;
    // The timeout covers the whole line and not each read: 10000 ms becomes a deadline 10,000,000
    // µs ahead, and each poll gets only what is left of it.
    gint64 deadline = g_get_monotonic_time() + timeout_ms * 1000;
    while (line.empty() || line.back() != '\n') {
        // Whole milliseconds, rounded down, so less than 1 ms left counts as no time and ends the
        // wait. It also keeps a negative number from reaching poll, which would take it as no
        // limit.
        int left = static_cast<int>((deadline - g_get_monotonic_time()) / 1000);
        pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) != 1)
            break;
        char chunk[256];
        ssize_t got = read(fd, chunk, sizeof chunk);
        // End of file or an error. What has arrived so far is still returned, so a caller may get
        // a part of a line, or "" if there was nothing.
        if (got <= 0)
            break;
        line.append(chunk, static_cast<size_t>(got));
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

// The daemon goes with the test: a test killed at its time limit leaves no
// bus behind.
void die_with_parent(gpointer) {
    // Runs in the child between fork and exec. The setting outlives the exec, so the daemon itself
    // gets the signal.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
}

// A bus daemon of the session kind, but with no service directories: no
// client's call can start a real service (such as playerctl's own daemon)
// on it behind the test's back.
bool start_private_bus(PrivateBus *bus) {
    // Stored before anything can fail, so that stop_private_bus can remove the directory after a
    // start that went wrong halfway.
    bus->dir = make_temp_dir("media-controls-bus");
    std::string config = bus->dir + "/bus.conf";
    FILE *f = std::fopen(config.c_str(), "w");
    if (f == nullptr)
        return false;
    // With unix:dir= the daemon picks the socket's name inside the directory itself, so the
    // address is known only once it prints it. The policy lets any client own any name, which the
    // second copy's instance name needs as well as the plain one.
    std::fprintf(f,
                 "<busconfig><type>session</type><listen>unix:dir=%s</listen><auth>EXTERNAL</auth>"
                 "<policy context='default'><allow send_destination='*' eavesdrop='true'/>"
                 "<allow eavesdrop='true'/><allow own='*'/></policy></busconfig>\n",
                 bus->dir.c_str());
    std::fclose(f);
    std::string config_arg = "--config-file=" + config;
    // --nofork keeps the spawned pid the daemon's own, so that killing it ends the bus;
    // --print-address=1 sends the address to standard output, which is the pipe read below.
    const char *argv[] = {"dbus-daemon", config_arg.c_str(), "--nofork", "--print-address=1", nullptr};
    int out = -1;
    GError *error = nullptr;
    // G_SPAWN_DO_NOT_REAP_CHILD leaves the daemon as a direct child of the test, which the waitpid
    // in stop_private_bus depends on.
    if (!g_spawn_async_with_pipes(nullptr, const_cast<char **>(argv), nullptr,
                                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), die_with_parent,
                                  nullptr, &bus->pid, nullptr, &out, nullptr, &error)) {
        ADD_FAILURE() << "dbus-daemon: " << error->message;
        g_error_free(error);
        return false;
    }
    bus->address = read_line(out, 10000);
    close(out);
    // A daemon that printed nothing in time counts as a failure, but its pid stays in bus, so the
    // fixture's TearDown still ends it.
    return !bus->address.empty();
}

// Kills and then waits, so the daemon is gone and reaped before its directory is removed. Clearing
// the pid keeps a second call from signalling a process that has since been given the same number.
void stop_private_bus(PrivateBus *bus) {
    if (bus->pid > 0) {
        kill(bus->pid, SIGKILL);
        waitpid(bus->pid, nullptr, 0);
        g_spawn_close_pid(bus->pid);
        bus->pid = 0;
    }
    if (!bus->dir.empty())
        remove_tree(bus->dir);
}

// Opens a connection of its own at each call, where g_bus_get_sync would hand out one shared
// connection. The fixture needs that: the controls and the calling client must be two different
// peers on the bus. The caller owns the reference; on failure the test is marked failed and null
// comes back.
GDBusConnection *connect_to(const PrivateBus &bus) {
    GError *error = nullptr;
    GDBusConnection *connection = g_dbus_connection_new_for_address_sync(
        bus.address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection == nullptr) {
        ADD_FAILURE() << "connecting to " << bus.address << ": " << error->message;
        g_error_free(error);
    }
    return connection;
}

// --- the test's own player behind the hooks ---

struct TestPlayer {
    // There is no audio behind this: the position is worked out from the clock when asked for. The
    // tests set these fields by hand as well as through the hooks, and must then call
    // media_controls_changed themselves if a signal is wanted.
    MediaStatus status = MEDIA_STOPPED;
    int64_t held_us = 0;        // the position while not playing; where the current run began
    int64_t playing_since = 0;  // monotonic µs
    int64_t length_us = 100 * SECOND;
    std::string title = "Real_pink_noise.wav";
    std::string url = "file:///home/somebody/Music/Pink%20Noise/Real_pink_noise.wav";
    MediaControls *controls = nullptr;
    bool stop_controls_on_quit = false;
    std::vector<std::string> calls;  // the hooks, in the order they ran
    // Set by run_client for as long as its program runs. It stays 0 for calls from the test's own
    // connection, and record then has no process to wait for.
    GPid client = 0;                 // the client whose call may be in flight
    int ran_before_answer = 0;       // hooks that ran while their caller still waited
    int ran_in_delivery = 0;         // hooks that ran from the source GIO delivered a call from
    // Made at the first actions_for. Its callbacks hold the address of this player, so the player
    // must not move and must outlive the controls.
    GSimpleActionGroup *actions = nullptr;  // what the controls reach, as the application's actions
    bool layout = false;             // a surround layout is chosen: its speakers can be stepped
};

// An exited child that nobody has reaped keeps its /proc entry in state Z. That is the state a
// client is in while a hook blocks the main loop, since its child watch cannot run until the loop
// turns again.
bool process_has_ended(GPid pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE *f = std::fopen(path, "r");
    if (f == nullptr)
        return true;  // already reaped
    char text[512] = {0};
    size_t got = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[got] = '\0';
    // The name stands in brackets and may itself hold brackets or spaces, so the state is looked
    // for after the last ')': in "1234 (playerctl) Z 1" the text there starts with " Z".
    const char *end_of_name = std::strrchr(text, ')');
    return end_of_name != nullptr && end_of_name[1] == ' ' && end_of_name[2] == 'Z';
}

// Every hook makes two checks. It must not run from the source through
// which GIO hands a call to its handler (GIO names its sources "[gio, ...]"):
// that is inside the call, answered or not. And the client that asked must
// be able to end while the hook still runs, without the main loop turning
// once more (the client's exit is only reaped there): a hook run before the
// answer keeps it waiting until this gives up.
void record(TestPlayer *p, const char *hook) {
    p->calls.push_back(hook);
    // Null when no source is being dispatched. That case, and a source without a name, pass this
    // check.
    GSource *source = g_main_current_source();
    const char *source_name = source != nullptr ? g_source_get_name(source) : nullptr;
    if (source_name != nullptr && g_str_has_prefix(source_name, "[gio"))
        p->ran_in_delivery++;
    // A caller inside this process gives no exit to wait for, so waiting here would only block the
    // loop.
    if (p->client == 0)
        return;
    // Half of the 10 s run_client allows, so a hook that ran too early is counted here and
    // reported as that, before the client is taken for one that hangs.
    gint64 deadline = g_get_monotonic_time() + 5 * SECOND;
    while (!process_has_ended(p->client) && g_get_monotonic_time() < deadline)
        g_usleep(1000);
    // Asked once more because the client may have ended between the last look in the loop and the
    // deadline.
    if (!process_has_ended(p->client))
        p->ran_before_answer++;
}

// Example: held at 2,000,000 and playing for 300,000 µs gives 2,300,000. Nothing stops it at
// length_us, so a long run would go past the end of the track.
int64_t position_of(const TestPlayer *p) {
    if (p->status == MEDIA_PLAYING)
        return p->held_us + (g_get_monotonic_time() - p->playing_since);
    return p->held_us;
}

// Resuming keeps held_us and only restarts the clock; starting from stopped goes back to 0. The
// early return matters: setting playing_since again while playing would throw away the time since
// the last start.
void start_playing(TestPlayer *p) {
    if (p->status == MEDIA_PLAYING)
        return;
    if (p->status == MEDIA_STOPPED)
        p->held_us = 0;
    p->playing_since = g_get_monotonic_time();
    p->status = MEDIA_PLAYING;
}

void hold(TestPlayer *p) {
    if (p->status != MEDIA_PLAYING)
        return;
    // Must come before the status changes: position_of adds the running time only while the status
    // is MEDIA_PLAYING, so the other way round the position would fall back to where this run
    // began.
    p->held_us = position_of(p);
    p->status = MEDIA_PAUSED;
}

// The pattern for the hooks that change the status: record first, which may block until the client
// has ended, then move the player, then tell the controls so that they look at the new state.
// Called in another order, the controls would be told about a state that is not there yet.
void play_hook(void *data) {
    TestPlayer *p = static_cast<TestPlayer *>(data);
    record(p, "play");
    start_playing(p);
    media_controls_changed(p->controls);
}

void pause_hook(void *data) {
    TestPlayer *p = static_cast<TestPlayer *>(data);
    record(p, "pause");
    hold(p);
    media_controls_changed(p->controls);
}

// Only playing leads to a hold; both paused and stopped start playing, the first from the held
// position and the second from 0.
void play_pause_hook(void *data) {
    TestPlayer *p = static_cast<TestPlayer *>(data);
    record(p, "play_pause");
    if (p->status == MEDIA_PLAYING)
        hold(p);
    else
        start_playing(p);
    media_controls_changed(p->controls);
}

void stop_hook(void *data) {
    TestPlayer *p = static_cast<TestPlayer *>(data);
    record(p, "stop");
    p->status = MEDIA_STOPPED;
    p->held_us = 0;
    media_controls_changed(p->controls);
}

// Changes nothing in the player, so there is nothing to tell the controls.
void raise_hook(void *data) {
    record(static_cast<TestPlayer *>(data), "raise");
}

// As the program's window closing: the controls go away inside the hook.
void quit_hook(void *data) {
    TestPlayer *p = static_cast<TestPlayer *>(data);
    record(p, "quit");
    // The test that sets this ends the controls while one of their own actions is being run. The
    // pointer is cleared at once, so nothing here keeps using the ended controls; TearDown then
    // passes null.
    if (p->stop_controls_on_quit) {
        stop_media_controls(p->controls);
        p->controls = nullptr;
    }
}

// Needs p->actions to exist and the name to be in the table of actions_for, since the result is
// used without a check.
GSimpleAction *action_of(TestPlayer *p, const char *name) {
    return G_SIMPLE_ACTION(g_action_map_lookup_action(G_ACTION_MAP(p->actions), name));
}

// What the application's one function does for its own actions: PLAY when
// there is a file and it is not already playing, a hold while it plays.
void set_flags(TestPlayer *p) {
    // With a file, stopped gives play on and pause off, playing gives play off and pause on, and
    // paused gives play on and pause off with the pause state true.
    g_simple_action_set_enabled(action_of(p, "play"), !p->url.empty() && p->status != MEDIA_PLAYING);
    g_simple_action_set_enabled(action_of(p, "pause"), p->status == MEDIA_PLAYING);
    // Sets the state directly, without asking for a change, so change_pause does not run and no
    // hook is recorded just because the flags were brought up to date.
    g_simple_action_set_state(action_of(p, "pause"), g_variant_new_boolean(p->status == MEDIA_PAUSED));
    g_simple_action_set_enabled(action_of(p, "next-speaker"), p->layout);
    g_simple_action_set_enabled(action_of(p, "previous-speaker"), p->layout);
}

// The tests also move the player by hand; the flags follow when the bus looks.
MediaState state_hook(void *data) {
    TestPlayer *p = static_cast<TestPlayer *>(data);
    // The flags are renewed together with the state, so whoever reads the actions after this call
    // sees them match the values returned.
    set_flags(p);
    MediaState s;
    s.status = p->status;
    s.length_us = p->length_us;
    s.position_us = position_of(p);
    s.url = p->url;
    s.title = p->title;
    return s;
}

// These only fit the signature GIO wants to the hooks. The data pointer is the TestPlayer given to
// g_action_map_add_action_entries.
void activate_play(GSimpleAction *, GVariant *, gpointer data) { play_hook(data); }
void activate_play_pause(GSimpleAction *, GVariant *, gpointer data) { play_pause_hook(data); }
void activate_stop(GSimpleAction *, GVariant *, gpointer data) { stop_hook(data); }
void activate_raise(GSimpleAction *, GVariant *, gpointer data) { raise_hook(data); }
void activate_quit(GSimpleAction *, GVariant *, gpointer data) { quit_hook(data); }
void activate_next_speaker(GSimpleAction *, GVariant *, gpointer data) {
    record(static_cast<TestPlayer *>(data), "next-speaker");
}
void activate_previous_speaker(GSimpleAction *, GVariant *, gpointer data) {
    record(static_cast<TestPlayer *>(data), "previous-speaker");
}

// Only a request for true is a hold; false does nothing, as resuming goes through play. The
// action's own state is not set here: set_flags derives it from the player's status at the next
// look.
void change_pause(GSimpleAction *, GVariant *value, gpointer data) {
    if (g_variant_get_boolean(value))
        pause_hook(data);
}

void change_repeat(GSimpleAction *action, GVariant *value, gpointer data) {
    record(static_cast<TestPlayer *>(data), g_variant_get_boolean(value) ? "repeat on" : "repeat off");
    // An action with a change handler keeps its old state unless the handler sets the new one.
    // Without this line LoopStatus would read back as before the write.
    g_simple_action_set_state(action, value);
}

void change_level(GSimpleAction *action, GVariant *value, gpointer data) {
    // The level is in decibels, and two decimals give the tests a fixed text to compare, such as
    // "level -20.00". record copies the text, so it can be freed right after.
    char *text = g_strdup_printf("level %.2f", g_variant_get_double(value));
    record(static_cast<TestPlayer *>(data), text);
    g_free(text);
    g_simple_action_set_state(action, value);
}

GActionGroup *actions_for(TestPlayer *p) {
    // The fields are name, activate handler, parameter type, first state and change handler.
    // "pause" and "repeat" are boolean states without a parameter; "level" has a double as its
    // state and takes one as its parameter.
    static const GActionEntry entries[] = {
        {"play", activate_play, nullptr, nullptr, nullptr, {0, 0, 0}},
        {"play-pause", activate_play_pause, nullptr, nullptr, nullptr, {0, 0, 0}},
        {"stop", activate_stop, nullptr, nullptr, nullptr, {0, 0, 0}},
        {"raise", activate_raise, nullptr, nullptr, nullptr, {0, 0, 0}},
        {"quit", activate_quit, nullptr, nullptr, nullptr, {0, 0, 0}},
        {"pause", nullptr, nullptr, "false", change_pause, {0, 0, 0}},
        {"repeat", nullptr, nullptr, "false", change_repeat, {0, 0, 0}},
        {"level", nullptr, "d", "0.0", change_level, {0, 0, 0}},
        {"next-speaker", activate_next_speaker, nullptr, nullptr, nullptr, {0, 0, 0}},
        {"previous-speaker", activate_previous_speaker, nullptr, nullptr, nullptr, {0, 0, 0}},
    };
    // One group for each player, however often this is called; later calls only renew the flags.
    // set_flags has to follow the adding of the entries, because it looks the actions up by name.
    if (p->actions == nullptr) {
        p->actions = g_simple_action_group_new();
        g_action_map_add_action_entries(G_ACTION_MAP(p->actions), entries, G_N_ELEMENTS(entries), p);
    }
    set_flags(p);
    return G_ACTION_GROUP(p->actions);
}

// Only the reading of state goes through the hooks. Commands reach the player through the action
// group instead.
MediaControlsHooks hooks_for(TestPlayer *p) {
    MediaControlsHooks h;
    h.state = state_hook;
    h.data = p;
    return h;
}

// --- clients as separate programs ---

struct ClientRun {
    bool ended = false;
    // The raw wait status, to be taken apart with WIFEXITED and WEXITSTATUS as exited_cleanly
    // does; it is not the exit code itself.
    int status = -1;
    std::string out;
    std::string err;
};

void on_client_exit(GPid, gint status, gpointer data) {
    ClientRun *run = static_cast<ClientRun *>(data);
    run->status = status;
    run->ended = true;
}

// Reads until every writer has closed its end, then closes fd, so the caller must not use it
// afterwards.
std::string read_all(int fd) {
    std::string text;
    char chunk[4096];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(got));
    close(fd);
    return text;
}

// Runs argv on the private bus while the main loop answers its calls.
ClientRun run_client(const PrivateBus &bus, TestPlayer *player, const std::vector<std::string> &args) {
    ClientRun run;
    // Holds pointers into the strings of args and copies nothing; args must stay unchanged until
    // the program is started.
    std::vector<const char *> argv;
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    // g_environ_setenv takes over the list from g_get_environ and may return another one, so only
    // the returned list is freed. The test's own environment is left as it was.
    char **env = g_environ_setenv(g_get_environ(), "DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), TRUE);
    GPid pid = 0;
    int out = -1, err = -1;
    GError *error = nullptr;
    gboolean spawned = g_spawn_async_with_pipes(nullptr, const_cast<char **>(argv.data()), env,
                                                GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                                nullptr, nullptr, &pid, nullptr, &out, &err, &error);
    g_strfreev(env);
    if (!spawned) {
        ADD_FAILURE() << args[0] << ": " << error->message;
        g_error_free(error);
        return run;
    }
    // Set before the main loop turns again, so the first hook this client causes already knows
    // whom to wait for.
    if (player != nullptr)
        player->client = pid;
    // The watch reaps the child and writes into this local, which is why the function waits for
    // the exit even after it has had to kill the program.
    g_child_watch_add(pid, on_client_exit, &run);
    if (!iterate_until(&run.ended, 10000)) {
        ADD_FAILURE() << args[0] << " " << (args.size() > 1 ? args[1] : "") << " did not end within 10 s";
        kill(pid, SIGKILL);
        iterate_until(&run.ended, 5000);
    }
    // A hook may still be waiting in its idle source when the exit is seen. It runs here, while
    // player->client is still set, so it is checked like the others and the caller finds it in
    // calls.
    drain();
    if (player != nullptr)
        player->client = 0;
    g_spawn_close_pid(pid);
    // Read only after the exit, because a blocking read before it would stop the loop that must
    // answer the client. The output therefore has to fit in the pipe, which a few lines do.
    run.out = read_all(out);
    run.err = read_all(err);
    // Lets the tests compare with the bare text: "Playing\n" becomes "Playing".
    while (!run.out.empty() && run.out.back() == '\n')
        run.out.pop_back();
    return run;
}

// A client ended by a signal, or one that never started, does not pass either.
bool exited_cleanly(const ClientRun &run) {
    return run.ended && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
}

// --- calls from a connection of the test's own ---

struct Reply {
    bool done = false;
    // Owned by whoever gets the Reply, which must unref it; null when the call failed.
    GVariant *value = nullptr;
    std::string error;  // the D-Bus error name, "" on success
};

void on_reply(GObject *source, GAsyncResult *result, gpointer data) {
    Reply *reply = static_cast<Reply *>(data);
    GError *error = nullptr;
    reply->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (error != nullptr) {
        // Gives a name such as org.freedesktop.DBus.Error.InvalidArgs if the other side sent the
        // error. For one that arose on this side, such as a timeout, there is no such name and the
        // message is kept.
        char *name = g_dbus_error_get_remote_error(error);
        reply->error = name != nullptr ? name : error->message;
        g_free(name);
        g_error_free(error);
    }
    reply->done = true;
}

// Asynchronous, so that the main loop goes on answering the call.
Reply call(GDBusConnection *connection, const char *interface, const char *method, GVariant *args) {
    // on_reply writes into this local. The call gives up after 5 s and the wait lasts up to 10 s,
    // so the callback has its turn before the function returns.
    Reply reply;
    g_dbus_connection_call(connection, BUS_NAME, PATH, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                           nullptr, on_reply, &reply);
    if (!iterate_until(&reply.done, 10000))
        ADD_FAILURE() << method << " got no answer";
    // The answer comes before the action runs, so the hook may still be pending here. Running it
    // now lets a test look at player.calls as soon as call returns.
    drain();
    return reply;
}

// A property's value as GVariant prints it, or the error's name.
std::string get_property(GDBusConnection *connection, const char *interface, const char *name) {
    Reply reply = call(connection, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name));
    if (reply.value == nullptr)
        return reply.error;
    // Get answers with a variant inside a tuple; this takes out the inner value, which needs its
    // own unref.
    GVariant *inner = nullptr;
    g_variant_get(reply.value, "(v)", &inner);
    // TRUE prints the type where the text alone would leave it open, so a position reads "int64 0"
    // and an empty string list "@as []". The tests thereby check the D-Bus type as well as the
    // value.
    char *text = g_variant_print(inner, TRUE);
    std::string shown = text;
    g_free(text);
    g_variant_unref(inner);
    g_variant_unref(reply.value);
    return shown;
}

// Returns "" if the write was accepted, or else the error's name. A floating value is taken over
// by the message, so callers pass a fresh one and do not free it.
std::string set_property(GDBusConnection *connection, const char *interface, const char *name, GVariant *value) {
    Reply reply = call(connection, "org.freedesktop.DBus.Properties", "Set",
                       g_variant_new("(ssv)", interface, name, value));
    if (reply.value != nullptr)
        g_variant_unref(reply.value);
    return reply.error;
}

// A name is granted by an answer from the bus, which can only be handled while the loop turns,
// hence spin and not a sleep.
bool wait_for_name(const MediaControls *controls) {
    gint64 deadline = g_get_monotonic_time() + 10 * SECOND;
    while (media_controls_bus_name(controls).empty() && g_get_monotonic_time() < deadline)
        spin(10);
    return !media_controls_bus_name(controls).empty();
}

// With process id 4242 this is ".instance4242". Both copies in these tests live in one process, so
// the number is the test's own.
std::string instance_suffix() {
    return ".instance" + std::to_string(static_cast<long>(getpid()));
}

// --- the fixture: a bus, the program's connection, the controls on it ---

struct MediaControlsTest : ::testing::Test {
    PrivateBus bus;
    // Carries the controls. The calls come from client, a separate connection, so they pass
    // through the daemon as another program's would.
    GDBusConnection *connection = nullptr;
    GDBusConnection *client = nullptr;  // the test's own calls and signal watch
    TestPlayer player;

    void SetUp() override {
        // A failed ASSERT here skips the test's body, but TearDown still runs, which is why the
        // connections are checked for null there.
        ASSERT_TRUE(start_private_bus(&bus)) << "no private bus";
        connection = connect_to(bus);
        client = connect_to(bus);
        ASSERT_NE(connection, nullptr);
        ASSERT_NE(client, nullptr);
        player.controls = start_media_controls(connection, "Pink Noise Generator", "pinknoise", actions_for(&player),
                                               hooks_for(&player));
        ASSERT_NE(player.controls, nullptr);
        // A client calls the player by its name, so no test may start before the name is owned.
        ASSERT_TRUE(wait_for_name(player.controls));
        ASSERT_EQ(media_controls_bus_name(player.controls), BUS_NAME);
    }

    void TearDown() override {
        // Undone in the reverse order: the controls while their connection still exists, then what
        // they left ready in the loop, then the connections, and the bus last.
        stop_media_controls(player.controls);
        drain();
        if (client != nullptr)
            g_object_unref(client);
        if (connection != nullptr)
            g_object_unref(connection);
        stop_private_bus(&bus);
    }

    // Passes the fixture's player, so every hook that playerctl causes is checked against the
    // client's exit.
    ClientRun playerctl(const std::vector<std::string> &args) {
        std::vector<std::string> argv = {"playerctl"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_client(bus, &player, argv);
    }

    std::string status() {
        ClientRun run = playerctl({"-p", "pinknoise", "status"});
        EXPECT_TRUE(exited_cleanly(run)) << run.err;
        return run.out;
    }

    // playerctl prints seconds with six decimals, where the bus carries microseconds: 42500000 is
    // printed as 42.500000.
    double position_seconds() {
        ClientRun run = playerctl({"-p", "pinknoise", "position"});
        EXPECT_TRUE(exited_cleanly(run)) << run.err;
        return std::strtod(run.out.c_str(), nullptr);
    }
};

TEST_F(MediaControlsTest, PlayerctlListsThePlayerAsPinknoise)
{
    ClientRun run = playerctl({"-l"});
    ASSERT_TRUE(exited_cleanly(run)) << run.err;
    EXPECT_EQ(run.out, "pinknoise");
}

TEST_F(MediaControlsTest, StatusFollowsEachStep)
{
    // The rows depend on each other: each starts in the status the one before it left. The second
    // "play" thus tests resuming, and the "play-pause" after "stop" a start from stopped.
    const struct {
        const char *command;
        const char *hook;
        MediaStatus status;
        const char *shown;
    } steps[] = {
        {"play", "play", MEDIA_PLAYING, "Playing"},
        {"pause", "pause", MEDIA_PAUSED, "Paused"},
        {"play", "play", MEDIA_PLAYING, "Playing"},  // resumes
        {"play-pause", "play_pause", MEDIA_PAUSED, "Paused"},
        {"play-pause", "play_pause", MEDIA_PLAYING, "Playing"},
        {"stop", "stop", MEDIA_STOPPED, "Stopped"},
        {"play-pause", "play_pause", MEDIA_PLAYING, "Playing"},  // from stopped, as a media key does
        {"stop", "stop", MEDIA_STOPPED, "Stopped"},
    };
    EXPECT_EQ(status(), "Stopped");
    for (const auto &step : steps) {
        size_t before = player.calls.size();
        ClientRun run = playerctl({"-p", "pinknoise", step.command});
        ASSERT_TRUE(exited_cleanly(run)) << step.command << ": " << run.err;
        // Exactly one more call: a hook that ran twice, or not at all, fails here and not in some
        // later step.
        ASSERT_EQ(player.calls.size(), before + 1) << step.command;
        EXPECT_EQ(player.calls.back(), step.hook);
        EXPECT_EQ(player.status, step.status) << step.command;
        EXPECT_EQ(status(), step.shown) << "after " << step.command;
    }
    EXPECT_EQ(player.ran_before_answer, 0);
    EXPECT_EQ(player.ran_in_delivery, 0);
}

TEST_F(MediaControlsTest, PauseHoldsThePositionAndPlayResumesFromIt)
{
    ASSERT_TRUE(exited_cleanly(playerctl({"-p", "pinknoise", "play"})));
    // The hook has run by the time run_client returns, so the clock is already going and at least
    // these 300 ms are counted.
    spin(300);
    ASSERT_TRUE(exited_cleanly(playerctl({"-p", "pinknoise", "pause"})));
    double held = position_seconds();
    EXPECT_GE(held, 0.3);
    // A wide upper bound, because starting the clients takes time as well and a busy machine may
    // be slow; only the lower bound is tight.
    EXPECT_LT(held, 5.0);
    spin(300);
    // Exact, because a held position is a stored number and no longer depends on the clock.
    EXPECT_DOUBLE_EQ(position_seconds(), held);
    ASSERT_TRUE(exited_cleanly(playerctl({"-p", "pinknoise", "play"})));
    spin(300);
    double resumed = position_seconds();
    EXPECT_GE(resumed, held + 0.3);
    EXPECT_LT(resumed, held + 5.0);
    EXPECT_EQ(player.ran_before_answer, 0);
    EXPECT_EQ(player.ran_in_delivery, 0);
}

TEST_F(MediaControlsTest, PlayerctlReadsMetadataAndPosition)
{
    // Set by hand and not through a hook, so the controls have to be told.
    player.status = MEDIA_PAUSED;
    player.held_us = 42500000;
    media_controls_changed(player.controls);
    const struct {
        std::vector<std::string> args;
        std::string shown;
    } cases[] = {
        {{"metadata", "mpris:length"}, "100000000"},
        {{"metadata", "xesam:title"}, "Real_pink_noise.wav"},
        {{"metadata", "xesam:url"}, player.url},
        {{"metadata", "mpris:trackid"}, std::string("'") + TRACK + "'"},
        {{"position"}, "42.500000"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"-p", "pinknoise"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ClientRun run = playerctl(args);
        ASSERT_TRUE(exited_cleanly(run)) << c.args[0] << ": " << run.err;
        EXPECT_EQ(run.out, c.shown) << c.args.back();
    }
}

TEST_F(MediaControlsTest, EveryPropertyReadsAsTheMprisInterfaceHasIt)
{
    // The expected texts include the type where it matters: Position must be an int64 and the
    // rates doubles, so "1.0" and not "1".
    const struct {
        const char *interface;
        const char *name;
        const char *shown;
    } cases[] = {
        {ROOT, "CanQuit", "true"},
        {ROOT, "CanRaise", "true"},
        {ROOT, "HasTrackList", "false"},
        {ROOT, "Identity", "'Pink Noise Generator'"},
        {ROOT, "DesktopEntry", "'pinknoise'"},
        {ROOT, "SupportedUriSchemes", "@as []"},
        {ROOT, "SupportedMimeTypes", "@as []"},
        // Optional in MPRIS and left out: the window has no full screen.
        {ROOT, "Fullscreen", "org.freedesktop.DBus.Error.InvalidArgs"},
        {PLAYER, "PlaybackStatus", "'Stopped'"},
        {PLAYER, "LoopStatus", "'None'"},
        {PLAYER, "Rate", "1.0"},
        {PLAYER, "MinimumRate", "1.0"},
        {PLAYER, "MaximumRate", "1.0"},
        {PLAYER, "Shuffle", "false"},
        {PLAYER, "Volume", "1.0"},
        {PLAYER, "Position", "int64 0"},
        {PLAYER, "CanGoNext", "false"},
        {PLAYER, "CanGoPrevious", "false"},
        {PLAYER, "CanPlay", "true"},
        {PLAYER, "CanPause", "true"},
        {PLAYER, "CanSeek", "false"},
        {PLAYER, "CanControl", "true"},
        {PLAYER, "Metadata",
         "{'mpris:trackid': <objectpath '/net/pinknoisegen/PinkNoise/Track/0'>, 'mpris:length': <int64 100000000>, "
         "'xesam:title': <'Real_pink_noise.wav'>, "
         "'xesam:url': <'file:///home/somebody/Music/Pink%20Noise/Real_pink_noise.wav'>}"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(get_property(client, c.interface, c.name), c.shown) << c.name;
}

TEST_F(MediaControlsTest, WithoutAFileThereIsNoTrack)
{
    // Without a url the track id changes and xesam:url goes, but the title stays. mpris:length
    // goes because the length is 0 too: a length left over without a url is still sent, as a step
    // of the PropertiesChanged test shows.
    player.url.clear();
    player.length_us = 0;
    EXPECT_EQ(get_property(client, PLAYER, "Metadata"),
              std::string("{'mpris:trackid': <objectpath '") + NO_TRACK + "'>, 'xesam:title': <'Real_pink_noise.wav'>}");
    EXPECT_EQ(get_property(client, PLAYER, "CanPlay"), "false");
    EXPECT_EQ(get_property(client, PLAYER, "CanPause"), "false");
}

// The hooks tell what PLAY and a hold would do now; MPRIS wants both true
// for as long as there is a track, playing or held.
TEST_F(MediaControlsTest, CanPlayAndCanPauseDescribeTheTrackNotTheMoment)
{
    // In the stopped and paused rows with a file the "pause" action is disabled, and in the
    // playing row "play" is, yet the properties must stay true.
    const struct {
        MediaStatus status;
        bool has_file;
        const char *can_play;
        const char *can_pause;
    } cases[] = {
        {MEDIA_STOPPED, false, "false", "false"},
        {MEDIA_STOPPED, true, "true", "true"},
        {MEDIA_PLAYING, true, "true", "true"},
        {MEDIA_PAUSED, true, "true", "true"},
    };
    for (const auto &c : cases) {
        player.status = c.status;
        player.url = c.has_file ? "file:///tmp/Real_pink_noise.wav" : "";
        EXPECT_EQ(get_property(client, PLAYER, "CanPlay"), c.can_play) << c.status << c.has_file;
        EXPECT_EQ(get_property(client, PLAYER, "CanPause"), c.can_pause) << c.status << c.has_file;
    }
}

TEST_F(MediaControlsTest, PositionIsReadAfreshAtEveryGet)
{
    player.status = MEDIA_PAUSED;
    // Nothing is announced between these, so a value remembered from an earlier look would fail. 1
    // and 99999999 would show a position rounded to milliseconds or seconds.
    const int64_t positions[] = {0, 1, 1500000, 99999999};
    for (int64_t at : positions) {
        player.held_us = at;
        EXPECT_EQ(get_property(client, PLAYER, "Position"), "int64 " + std::to_string(at));
    }
}

TEST_F(MediaControlsTest, CallsWithoutEffectLeaveThePlayerAlone)
{
    const struct {
        const char *method;
        // Functions and not ready values, because a floating GVariant is used up by the call it is
        // given to; each row makes its own when it runs.
        GVariant *(*args)();
        const char *error;
    } cases[] = {
        {"Next", [] { return static_cast<GVariant *>(nullptr); }, ""},
        {"Previous", [] { return static_cast<GVariant *>(nullptr); }, ""},
        {"Seek", [] { return g_variant_new("(x)", int64_t(5 * SECOND)); }, ""},
        {"SetPosition", [] { return g_variant_new("(ox)", TRACK, int64_t(5 * SECOND)); }, ""},
        {"Pause", [] { return static_cast<GVariant *>(nullptr); }, ""},  // nothing plays
        {"OpenUri", [] { return g_variant_new("(s)", "file:///tmp/other.wav"); },
         "org.freedesktop.DBus.Error.NotSupported"},
    };
    for (const auto &c : cases) {
        Reply reply = call(client, PLAYER, c.method, c.args());
        EXPECT_EQ(reply.error, c.error) << c.method;
        if (reply.value != nullptr)
            g_variant_unref(reply.value);
    }
    // front() is evaluated only when the check fails, and then there is at least one call to name.
    EXPECT_TRUE(player.calls.empty()) << player.calls.front();
    EXPECT_EQ(player.status, MEDIA_STOPPED);
    EXPECT_EQ(get_property(client, PLAYER, "Position"), "int64 0");
}

// With a surround layout Next and Previous step its speakers through the
// application's actions, and CanGoNext and CanGoPrevious say so; without
// one they are false and the calls do nothing.
TEST_F(MediaControlsTest, NextAndPreviousStepALayoutsSpeakers)
{
    // Both values run on the same controls, so the second pass also shows that taking the layout
    // away turns the properties back to false. The calls are cleared so that each pass compares
    // only its own.
    for (const bool layout : {true, false}) {
        SCOPED_TRACE(layout ? "a layout" : "no layout");
        player.layout = layout;
        player.calls.clear();
        EXPECT_EQ(get_property(client, PLAYER, "CanGoNext"), layout ? "true" : "false");
        EXPECT_EQ(get_property(client, PLAYER, "CanGoPrevious"), layout ? "true" : "false");
        for (const char *method : {"Next", "Previous", "Next"}) {
            Reply reply = call(client, PLAYER, method, nullptr);
            EXPECT_EQ(reply.error, "") << method;
            if (reply.value != nullptr)
                g_variant_unref(reply.value);
        }
        const std::vector<std::string> expected =
            layout ? std::vector<std::string>{"next-speaker", "previous-speaker", "next-speaker"}
                   : std::vector<std::string>{};
        EXPECT_EQ(player.calls, expected);
    }
}

// LoopStatus is Repeat and Volume the level (10^(dB/20), within the
// slider's range), both through the actions; the rate and shuffle are not
// there to be changed.
TEST_F(MediaControlsTest, LoopStatusAndVolumeReachTheActionsOtherWritesAreRefused)
{
    const char *refused = "org.freedesktop.DBus.Error.NotSupported";
    // Order matters: "Sometimes" is refused and must leave the 'Playlist' of the row above. For
    // the volume, 0.1 is 20 * log10(0.1) = -20 dB. 2.0 would be about +6 dB and is held at 0,
    // which reads back as 1.0; 0.0 and -1.0 end at -60 dB, which reads back as 10^-3 = 0.001.
    const struct {
        const char *name;
        GVariant *(*value)();
        const char *error;
        const char *call;       // what reached the actions, or ""
        const char *property;   // then read back
        const char *shown;
    } cases[] = {
        {"LoopStatus", [] { return g_variant_new_string("Track"); }, "", "repeat on", "LoopStatus", "'Playlist'"},
        {"LoopStatus", [] { return g_variant_new_string("None"); }, "", "repeat off", "LoopStatus", "'None'"},
        {"LoopStatus", [] { return g_variant_new_string("Playlist"); }, "", "repeat on", "LoopStatus", "'Playlist'"},
        {"LoopStatus", [] { return g_variant_new_string("Sometimes"); }, "org.freedesktop.DBus.Error.InvalidArgs", "",
         "LoopStatus", "'Playlist'"},
        {"Volume", [] { return g_variant_new_double(0.1); }, "", "level -20.00", "Volume", "0.10000000000000001"},
        {"Volume", [] { return g_variant_new_double(1.0); }, "", "level 0.00", "Volume", "1.0"},
        {"Volume", [] { return g_variant_new_double(2.0); }, "", "level 0.00", "Volume", "1.0"},
        {"Volume", [] { return g_variant_new_double(0.0); }, "", "level -60.00", "Volume", "0.001"},
        {"Volume", [] { return g_variant_new_double(-1.0); }, "", "level -60.00", "Volume", "0.001"},
        {"Rate", [] { return g_variant_new_double(1.0); }, "", "", "Rate", "1.0"},
        {"Rate", [] { return g_variant_new_double(2.0); }, refused, "", "Rate", "1.0"},
        {"Shuffle", [] { return g_variant_new_boolean(TRUE); }, refused, "", "Shuffle", "false"},
        {"PlaybackStatus", [] { return g_variant_new_string("Playing"); }, "org.freedesktop.DBus.Error.InvalidArgs",
         "", "PlaybackStatus", "'Stopped'"},
    };
    for (const auto &c : cases) {
        const size_t before = player.calls.size();
        EXPECT_EQ(set_property(client, PLAYER, c.name, c.value()), c.error) << c.name;
        // An empty text means that the write must not reach the actions at all, so the number of
        // calls has to stay the same.
        if (c.call[0] != '\0') {
            ASSERT_EQ(player.calls.size(), before + 1) << c.name;
            EXPECT_EQ(player.calls.back(), c.call);
        } else {
            EXPECT_EQ(player.calls.size(), before) << c.name;
        }
        EXPECT_EQ(get_property(client, PLAYER, c.property), c.shown) << c.name;
    }
}

TEST_F(MediaControlsTest, EachMethodReachesItsHookOnlyAfterTheCallerHasItsAnswer)
{
    // from is a status in which the action is enabled: Pause needs a playing track, while Play
    // needs one that is stopped or held.
    const struct {
        const char *method;
        MediaStatus from;
        const char *hook;
    } cases[] = {
        {"org.mpris.MediaPlayer2.Player.Play", MEDIA_STOPPED, "play"},
        {"org.mpris.MediaPlayer2.Player.Play", MEDIA_PAUSED, "play"},
        {"org.mpris.MediaPlayer2.Player.Pause", MEDIA_PLAYING, "pause"},
        {"org.mpris.MediaPlayer2.Player.PlayPause", MEDIA_PLAYING, "play_pause"},
        {"org.mpris.MediaPlayer2.Player.PlayPause", MEDIA_STOPPED, "play_pause"},
        {"org.mpris.MediaPlayer2.Player.Stop", MEDIA_PLAYING, "stop"},
        {"org.mpris.MediaPlayer2.Raise", MEDIA_STOPPED, "raise"},
        {"org.mpris.MediaPlayer2.Quit", MEDIA_PLAYING, "quit"},
    };
    for (const auto &c : cases) {
        player.status = c.from;
        // For the rows that start out playing: the status is set by hand, so the run needs a
        // beginning too, or the position would be counted from the start of the monotonic clock.
        player.playing_since = g_get_monotonic_time();
        media_controls_changed(player.controls);
        size_t before = player.calls.size();
        ClientRun run = run_client(bus, &player,
                                   {"gdbus", "call", "--session", "--dest", BUS_NAME, "--object-path", PATH,
                                    "--method", c.method});
        ASSERT_TRUE(exited_cleanly(run)) << c.method << ": " << run.err;
        // gdbus prints the empty answer as "()" and then exits. That exit is what record waits for
        // in the hook, so it proves that the answer had already been delivered.
        EXPECT_EQ(run.out, "()");
        ASSERT_EQ(player.calls.size(), before + 1) << c.method;
        EXPECT_EQ(player.calls.back(), c.hook);
    }
    EXPECT_EQ(player.ran_before_answer, 0);
    EXPECT_EQ(player.ran_in_delivery, 0);
}

TEST_F(MediaControlsTest, QuitThatStopsTheControlsInsideItsHook)
{
    player.stop_controls_on_quit = true;
    // Two calls close together: the second one's action must be dropped
    // with the controls, not run on them.
    Reply quit = {};
    Reply play = {};
    // Sent without waiting in between, on one connection, so they arrive in this order and Play is
    // on its way before Quit's hook ends the controls.
    g_dbus_connection_call(client, BUS_NAME, PATH, ROOT, "Quit", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                           nullptr, on_reply, &quit);
    g_dbus_connection_call(client, BUS_NAME, PATH, PLAYER, "Play", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                           nullptr, on_reply, &play);
    ASSERT_TRUE(iterate_until(&quit.done, 10000));
    // Done only means that the call is over, with an answer or an error; which of the two Play
    // gets is left open.
    ASSERT_TRUE(iterate_until(&play.done, 10000));
    // Gives a Play action that had wrongly survived the time to run, so that it would show in the
    // count below.
    spin(100);
    ASSERT_EQ(player.calls.size(), 1u);
    EXPECT_EQ(player.calls[0], "quit");
    EXPECT_EQ(player.controls, nullptr);
    // The exit status is not checked: what matters is that no player is listed any more.
    ClientRun run = playerctl({"-l"});
    EXPECT_EQ(run.out, "");
}

TEST_F(MediaControlsTest, ASecondCopyTakesAnInstanceName)
{
    // A connection of its own, as one connection cannot carry two players at the same path.
    GDBusConnection *second_connection = connect_to(bus);
    ASSERT_NE(second_connection, nullptr);
    TestPlayer second;
    second.controls = start_media_controls(second_connection, "Pink Noise Generator", "pinknoise", actions_for(&second),
                                           hooks_for(&second));
    ASSERT_NE(second.controls, nullptr);
    EXPECT_TRUE(wait_for_name(second.controls));
    EXPECT_EQ(media_controls_bus_name(second.controls), BUS_NAME + instance_suffix());
    EXPECT_EQ(media_controls_bus_name(player.controls), BUS_NAME);

    ClientRun list = playerctl({"-l"});
    EXPECT_TRUE(exited_cleanly(list)) << list.err;
    std::vector<std::string> names;
    gchar **lines = g_strsplit(list.out.c_str(), "\n", -1);
    for (gchar **l = lines; *l != nullptr; l++)
        names.push_back(*l);
    g_strfreev(lines);
    // The order in which the names are listed is not part of what is tested.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"pinknoise", "pinknoise" + instance_suffix()}));

    second.status = MEDIA_PAUSED;
    // Given second and not the fixture's player, so that the client is tied to the player it asks.
    ClientRun status = run_client(bus, &second, {"playerctl", "-p", "pinknoise" + instance_suffix(), "status"});
    EXPECT_TRUE(exited_cleanly(status)) << status.err;
    EXPECT_EQ(status.out, "Paused");

    // second is a local, so its controls must end, and what they left in the loop must run, before
    // it goes out of scope.
    stop_media_controls(second.controls);
    drain();
    g_object_unref(second_connection);
}

TEST_F(MediaControlsTest, TheSameConnectionCannotExportTwoPlayers)
{
    TestPlayer second;
    // The path is already taken on this connection, so the second start must give null; the same
    // goes for a start without any connection.
    EXPECT_EQ(start_media_controls(connection, "Pink Noise Generator", "pinknoise", actions_for(&second),
                                           hooks_for(&second)), nullptr);
    EXPECT_EQ(start_media_controls(nullptr, "Pink Noise Generator", "pinknoise", actions_for(&second),
                                           hooks_for(&second)), nullptr);
    // The first one is untouched.
    EXPECT_EQ(status(), "Stopped");
}

// --- PropertiesChanged ---

struct Watched {
    // Each signal adds one entry here and one to invalidated, so the same index in both belongs to
    // the same signal.
    std::vector<std::string> changes;  // each signal's changed properties, as GVariant prints them
    std::vector<std::string> invalidated;
};

void on_properties_changed(GDBusConnection *, const char *, const char *, const char *, const char *,
                           GVariant *args, gpointer data) {
    Watched *w = static_cast<Watched *>(data);
    // The signal's arguments are the interface name, the changed properties and the invalidated
    // names, at 0, 1 and 2. Each child comes with a reference of its own.
    GVariant *changed = g_variant_get_child_value(args, 1);
    GVariant *invalidated = g_variant_get_child_value(args, 2);
    char *text = g_variant_print(changed, FALSE);
    w->changes.push_back(text);
    g_free(text);
    text = g_variant_print(invalidated, FALSE);
    w->invalidated.push_back(text);
    g_free(text);
    g_variant_unref(changed);
    g_variant_unref(invalidated);
}

TEST_F(MediaControlsTest, PropertiesChangedCarriesWhatChangedAndNeverThePosition)
{
    Watched watched;
    // Any sender is accepted, but only this path and, as the first argument, the player interface;
    // changes of the root interface would not be seen here.
    guint id = g_dbus_connection_signal_subscribe(client, nullptr, "org.freedesktop.DBus.Properties",
                                                  "PropertiesChanged", PATH, PLAYER, G_DBUS_SIGNAL_FLAGS_NONE,
                                                  on_properties_changed, &watched, nullptr);
    // Once the bus has answered this, it has the watch's match rule too.
    GVariant *id_reply = g_dbus_connection_call_sync(client, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                     "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                     G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_NE(id_reply, nullptr);
    g_variant_unref(id_reply);

    // Each step builds on the player the earlier ones left. start_playing follows a position set
    // while stopped, so it begins at 0 again, and the length of 60 s stays in the metadata of the
    // later steps.
    const struct {
        void (*change)(TestPlayer *);
        const char *emitted;  // "" for nothing
    } steps[] = {
        {[](TestPlayer *) {}, ""},
        {[](TestPlayer *p) { p->held_us = 7 * SECOND; }, ""},  // the position alone
        {[](TestPlayer *p) { start_playing(p); }, "{'PlaybackStatus': <'Playing'>}"},
        {[](TestPlayer *p) { hold(p); }, "{'PlaybackStatus': <'Paused'>}"},
        {[](TestPlayer *p) { p->length_us = 60 * SECOND; },
         "{'Metadata': <{'mpris:trackid': <objectpath '/net/pinknoisegen/PinkNoise/Track/0'>, "
         "'mpris:length': <int64 60000000>, 'xesam:title': <'Real_pink_noise.wav'>, "
         "'xesam:url': <'file:///home/somebody/Music/Pink%20Noise/Real_pink_noise.wav'>}>}"},
        {[](TestPlayer *p) {
             // Two changes before one announcement: they must arrive together in a single signal,
             // along with the two flags that follow from the missing file.
             p->status = MEDIA_STOPPED;
             p->url.clear();
         },
         "{'PlaybackStatus': <'Stopped'>, 'Metadata': <{'mpris:trackid': "
         "<objectpath '/org/mpris/MediaPlayer2/TrackList/NoTrack'>, 'mpris:length': <int64 60000000>, "
         "'xesam:title': <'Real_pink_noise.wav'>}>, 'CanPlay': <false>, 'CanPause': <false>}"},
        {[](TestPlayer *p) { p->url = "file:///tmp/Real_pink_noise.wav"; },
         "{'Metadata': <{'mpris:trackid': <objectpath '/net/pinknoisegen/PinkNoise/Track/0'>, "
         "'mpris:length': <int64 60000000>, 'xesam:title': <'Real_pink_noise.wav'>, "
         "'xesam:url': <'file:///tmp/Real_pink_noise.wav'>}>, 'CanPlay': <true>, 'CanPause': <true>}"},
    };
    // A step that emits nothing is seen to do so by the next step's signal
    // arriving first: signals keep their order on the bus.
    std::vector<std::string> expected;
    for (const auto &step : steps) {
        step.change(&player);
        media_controls_changed(player.controls);
        media_controls_changed(player.controls);  // nothing new the second time
        if (*step.emitted == '\0')
            continue;
        expected.push_back(step.emitted);
        gint64 deadline = g_get_monotonic_time() + 5 * SECOND;
        // Waits for the number of signals and not for a fixed time. One signal too many, from a
        // quiet step or the second announcement, shifts the list and shows up in the comparison at
        // the end.
        while (watched.changes.size() < expected.size() && g_get_monotonic_time() < deadline)
            spin(10);
        ASSERT_EQ(watched.changes.size(), expected.size()) << step.emitted;
    }
    // Time for a surplus signal from the last step, which no later step would bring to light.
    spin(100);
    EXPECT_EQ(watched.changes, expected);
    for (const std::string &inv : watched.invalidated)
        EXPECT_EQ(inv, "[]");
    // The callback writes into watched, a local, so the watch has to end with the test.
    g_dbus_connection_signal_unsubscribe(client, id);
}

TEST_F(MediaControlsTest, PlayerctlFollowsTheStatusAsItChanges)
{
    // playerctl -F prints the status as it is, then each change it is told
    // of; it never ends by itself, so it is stopped once it has printed.
    char **env = g_environ_setenv(g_get_environ(), "DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), TRUE);
    const char *argv[] = {"playerctl", "-p", "pinknoise", "-F", "status", nullptr};
    GPid pid = 0;
    int out = -1;
    ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, const_cast<char **>(argv), env,
                                         GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                     G_SPAWN_STDERR_TO_DEV_NULL),
                                         nullptr, nullptr, &pid, nullptr, &out, nullptr, nullptr));
    g_strfreev(env);
    // The same thread must read this pipe and answer playerctl over the bus. A blocking read would
    // stop the loop, and playerctl would wait for an answer that cannot come.
    fcntl(out, F_SETFL, fcntl(out, F_GETFL) | O_NONBLOCK);
    std::string seen;
    // count is the total number of lines since the start, not of new ones. Running out of time is
    // no failure here; the comparison at the end shows what is missing.
    auto wait_for_lines = [&](size_t count) {
        gint64 deadline = g_get_monotonic_time() + 5 * SECOND;
        while (std::count(seen.begin(), seen.end(), '\n') < static_cast<long>(count) &&
               g_get_monotonic_time() < deadline) {
            spin(10);
            char chunk[256];
            ssize_t got;
            while ((got = read(out, chunk, sizeof chunk)) > 0)
                seen.append(chunk, static_cast<size_t>(got));
        }
    };
    // The first line has to be there before the player moves, or playerctl might find it already
    // playing and never print "Stopped". Waiting for each later line likewise keeps the changes
    // apart.
    wait_for_lines(1);
    start_playing(&player);
    media_controls_changed(player.controls);
    wait_for_lines(2);
    hold(&player);
    media_controls_changed(player.controls);
    wait_for_lines(3);
    kill(pid, SIGKILL);
    // No child watch was added for this one, so it is reaped by hand.
    waitpid(pid, nullptr, 0);
    g_spawn_close_pid(pid);
    close(out);
    EXPECT_EQ(seen, "Stopped\nPlaying\nPaused\n");
}

}  // namespace
